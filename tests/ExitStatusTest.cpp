// The exit status of every command, as scripts rely on it: 0 done (nothing
// to do is done), 1 a file or entry could not be handled, 2 usage or trouble
// (no archive to work on); diff alone answers 1 for "they differ".
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "lod/LOD.h"
#include "tests/ToolRunner.h"

namespace quern {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::ToolCopy;
using testing::ToolResult;

struct Case {
  const char* what;
  std::vector<std::string> arguments;
  int exit_code;
};

class ExitStatusTest : public ::testing::TestWithParam<Case> {
 protected:
  // A folder where every case finds what it needs: a.lod with two entries;
  // b.lod with one of them changed; p.lod, the patch from a.lod to b.lod;
  // other.lod, which the patch does not fit; notes.txt, a file to store;
  // text.lod, a file that is no archive.
  void SetUp() override {
    MakeArchive("a.lod", {{"a.txt", "first"}, {"b.txt", "second"}});
    MakeArchive("b.lod", {{"a.txt", "first"}, {"b.txt", "changed"}});
    MakeArchive("other.lod", {{"b.txt", "something else"}});
    testing::WriteFile(dir_ / "notes.txt", std::string("notes"));
    testing::WriteFile(dir_ / "text.lod", std::string(200, 't'));
    fs::create_directory(dir_ / "out");
    ASSERT_EQ(tool_.Run({"diff", "a.lod", "b.lod", "--patch", "p.lod"}).exit_code, 0);
  }

  void MakeArchive(const std::string& name,
                   const std::vector<std::pair<std::string, std::string>>& entries) const {
    TLOD lod;
    lod.FileName = dir_ / name;
    lod.CreateNew();
    for (const auto& [entry, text] : entries) lod.Add(testing::ToBytes(text), entry);
  }

  TempDir dir_;
  ToolCopy tool_{dir_, "quernpack"};
};

TEST_P(ExitStatusTest, FollowsTheTable) {
  const Case& c = GetParam();
  const ToolResult result = tool_.Run(c.arguments);
  EXPECT_EQ(result.exit_code, c.exit_code)
      << result.standard_output << result.standard_error;
}

const Case kCases[] = {
    // Done.
    {"list", {"list", "a.lod"}, 0},
    {"list_json", {"list", "--json", "a.lod"}, 0},
    {"extract", {"extract", "a.lod", "-C", "out"}, 0},
    {"add", {"add", "a.lod", "notes.txt"}, 0},
    {"add_new_archive", {"add", "new.lod", "notes.txt"}, 0},
    {"remove", {"remove", "a.lod", "a.txt"}, 0},
    {"check", {"check", "a.lod"}, 0},
    {"compact", {"compact", "a.lod"}, 0},
    {"rename", {"rename", "a.lod", "a.txt", "c.txt"}, 0},
    {"copy", {"copy", "a.lod", "new.lod"}, 0},
    {"restore_without_backups", {"restore", "a.lod"}, 0},
    {"diff_same", {"diff", "a.lod", "a.lod"}, 0},
    {"diff_patch_written", {"diff", "a.lod", "b.lod", "--patch", "q.lod"}, 0},
    {"apply", {"apply", "a.lod", "p.lod"}, 0},
    {"apply_nothing_to_do", {"apply", "b.lod", "p.lod"}, 0},
    {"apply_dry_run", {"apply", "--dry-run", "a.lod", "p.lod"}, 0},
    {"show", {"show", "p.lod"}, 0},
    // A file or entry that could not be handled.
    {"extract_no_match", {"extract", "a.lod", "zz*", "-C", "out"}, 1},
    {"add_missing_file", {"add", "a.lod", "missing.txt"}, 1},
    {"remove_no_match", {"remove", "a.lod", "zz*"}, 1},
    {"rename_missing_entry", {"rename", "a.lod", "zz.txt", "c.txt"}, 1},
    {"rename_onto_an_entry", {"rename", "a.lod", "a.txt", "b.txt"}, 1},
    {"copy_no_match", {"copy", "a.lod", "new.lod", "zz*"}, 1},
    {"apply_refused", {"apply", "other.lod", "p.lod"}, 1},
    {"diff_differ", {"diff", "a.lod", "b.lod"}, 1},
    // No archive to work on: the same for every command.
    {"list_missing", {"list", "none.lod"}, 2},
    {"list_json_missing", {"list", "--json", "none.lod"}, 2},
    {"extract_missing", {"extract", "none.lod"}, 2},
    {"remove_missing", {"remove", "none.lod", "a.txt"}, 2},
    {"check_missing", {"check", "none.lod"}, 2},
    {"check_json_missing", {"check", "--json", "none.lod"}, 2},
    {"compact_missing", {"compact", "none.lod"}, 2},
    {"rename_missing", {"rename", "none.lod", "a.txt", "c.txt"}, 2},
    {"copy_missing", {"copy", "none.lod", "new.lod"}, 2},
    {"restore_missing", {"restore", "none.lod"}, 2},
    {"diff_missing", {"diff", "none.lod", "a.lod"}, 2},
    {"apply_missing", {"apply", "none.lod", "p.lod"}, 2},
    {"apply_missing_patch", {"apply", "a.lod", "none.lod"}, 2},
    {"list_not_an_archive", {"list", "text.lod"}, 2},
    {"check_not_an_archive", {"check", "text.lod"}, 2},
    {"diff_not_an_archive", {"diff", "text.lod", "a.lod"}, 2},
    {"apply_not_an_archive", {"apply", "a.lod", "text.lod"}, 2},
    {"copy_into_not_an_archive", {"copy", "a.lod", "text.lod"}, 2},
    {"show_missing", {"show", "none.lod"}, 2},
    {"show_not_an_archive", {"show", "text.lod"}, 2},
    {"show_not_a_patch", {"show", "a.lod"}, 2},
    // Usage.
    {"nothing", {}, 2},
    {"unknown_command", {"lst", "a.lod"}, 2},
    {"no_archive_named", {"list"}, 2},
    {"unknown_option", {"list", "a.lod", "--bogus"}, 2},
};

INSTANTIATE_TEST_SUITE_P(Commands, ExitStatusTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.what);
                         });

}  // namespace
}  // namespace quern
