// --undo run as a user runs it: each command that changes an archive writes
// the patch that takes its change back out, and applying that patch gives
// the former entries back with their stored bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "command/UndoPatch.h"
#include "tests/ArchiveProbe.h"
#include "tests/PackageBuilder.h"
#include "tests/ToolRunner.h"

namespace quern {
namespace {

namespace fs = std::filesystem;
using testing::StoredTable;
using testing::Noise;
using testing::TempDir;
using testing::ToolCopy;
using testing::ToolResult;

class UndoTest : public ::testing::Test {
 public:
  ToolResult Run(const std::vector<std::string>& arguments) const { return tool_.Run(arguments); }
  std::string Path(const std::string& name) const { return dir_ / name; }
  void Write(const std::string& name, const std::string& text) const {
    testing::WriteFile(Path(name), text);
  }
  void Succeed(const std::vector<std::string>& arguments) const {
    const ToolResult result = Run(arguments);
    ASSERT_EQ(result.exit_code, 0) << arguments[0] << ": " << result.standard_error;
  }
  // x.lod with a text, a packed and a raw entry and a picture, each of whose
  // names a change below touches; src.lod, what copy copies from.
  void MakeArchives() const {
    Write("a.txt", "the first a\n");
    Write("b.bin", Noise(3000, 1));
    Write("c.dat", Noise(200, 2));
    testing::WriteFile(Path("stone.bmp"), testing::ReadFile(QUERN_SAMPLES_DIR "/stone.bmp"));
    Succeed({"add", "-q", "--no-backup", "x.lod", "a.txt", "b.bin", "c.dat", "stone.bmp"});
    Write("b.bin", Noise(2000, 3));
    Write("new.txt", "a new entry\n");
    Succeed({"add", "-q", "--no-backup", "src.lod", "b.bin", "new.txt"});
  }

  TempDir dir_;
  ToolCopy tool_{dir_, "quernpack"};
};

// Each command, run with --undo, then the undo applied: the archive holds
// the entries it held before, stored bytes and all, and a second apply
// finds nothing to do.
TEST_F(UndoTest, ApplyingTheUndoGivesTheFormerEntriesBack) {
  const struct {
    const char* what;
    std::function<void(UndoTest&)> before;  // made before the snapshot
    std::vector<std::string> change;        // --undo u.lod goes after
  } kCases[] = {
      {"add", {}, {"add", "x.lod", "a.txt", "new.txt", "stone.bmp"}},
      {"remove", {}, {"remove", "x.lod", "b.bin", "stone.pcx"}},
      {"rename", {}, {"rename", "x.lod", "c.dat", "d.dat"}},
      {"rename over another", {}, {"rename", "--force", "x.lod", "c.dat", "a.txt"}},
      {"copy", {}, {"copy", "src.lod", "x.lod"}},
      {"restore",
       [](UndoTest& test) { test.Succeed({"remove", "x.lod", "b.bin", "a.txt"}); },
       {"restore", "x.lod"}},
      {"apply",
       [](UndoTest& test) {
         fs::copy_file(test.Path("x.lod"), test.Path("new.lod"));
         test.Succeed({"copy", "src.lod", "new.lod"});
         test.Succeed({"remove", "new.lod", "c.dat"});
         test.Succeed({"diff", "x.lod", "new.lod", "--patch", "p.lod"});
       },
       {"apply", "x.lod", "p.lod"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_.Path());
    fs::create_directories(dir_.Path());
    tool_ = ToolCopy(dir_, "quernpack");
    MakeArchives();
    if (c.before) c.before(*this);
    // Something stored in the archive's own name, to show the change was made.
    Write("a.txt", "the second a\n");
    const auto before = StoredTable(Path("x.lod"));
    std::vector<std::string> change = c.change;
    change.insert(change.end(), {"--undo", "u.lod"});
    const ToolResult changed = Run(change);
    ASSERT_EQ(changed.exit_code, 0) << changed.standard_error;
    ASSERT_NE(StoredTable(Path("x.lod")), before);
    const ToolResult undone = Run({"apply", "x.lod", "u.lod", "--no-backup"});
    ASSERT_EQ(undone.exit_code, 0) << undone.standard_error;
    EXPECT_EQ(StoredTable(Path("x.lod")), before);
    EXPECT_EQ(Run({"check", "x.lod"}).exit_code, 0);
    const ToolResult again = Run({"apply", "x.lod", "u.lod"});
    EXPECT_EQ(again.exit_code, 0) << again.standard_error;
    EXPECT_EQ(StoredTable(Path("x.lod")), before);
  }
}

// The undo of a change is refused, as any patch is, once the archive has
// changed since in what the undo would put back; then nothing is changed.
TEST_F(UndoTest, AnUndoIsRefusedWhereTheArchiveChangedSince) {
  MakeArchives();
  Write("a.txt", "the second a\n");
  Succeed({"add", "-q", "x.lod", "a.txt", "--undo", "u.lod"});
  Write("a.txt", "the third a\n");
  Succeed({"add", "-q", "x.lod", "a.txt"});
  const auto changed = StoredTable(Path("x.lod"));
  const ToolResult refused = Run({"apply", "x.lod", "u.lod"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.standard_error.find("a.txt"), std::string::npos) << refused.standard_error;
  EXPECT_EQ(StoredTable(Path("x.lod")), changed);
}

// The undo file is made new: a file at its path stays as it is, and so does
// the archive. --undo beside --dry-run, and with object packages, which
// another archive may take, is refused before anything is done.
TEST_F(UndoTest, AnUndoThatCannotBeWrittenChangesNothing) {
  MakeArchives();
  Write("u.lod", "someone's file");
  Write("a.txt", "the second a\n");
  Succeed({"diff", "x.lod", "src.lod", "--patch", "p.lod"});
  const testing::Bytes archive = testing::ReadFile(Path("x.lod"));
  const struct {
    std::vector<std::string> arguments;
    int exit_code;
    const char* said;
  } kRefusals[] = {
      {{"add", "x.lod", "a.txt", "--undo", "u.lod"}, 1, messages::kUndoExists},
      {{"remove", "x.lod", "a.txt", "--undo", "u.lod"}, 1, messages::kUndoExists},
      {{"apply", "x.lod", "p.lod", "--undo", "u.lod"}, 1, messages::kUndoExists},
      {{"apply", "x.lod", "p.lod", "--dry-run", "--undo", "v.lod"}, 2, "--dry-run"},
      {{"add", "x.lod", "a.txt", "Tree.obj", "--undo", "v.lod"}, 2,
       messages::kUndoWithPackages},
  };
  testing::WriteFile(Path("Tree.obj"), testing::PackageSpec().Build());
  for (const auto& refusal : kRefusals) {
    SCOPED_TRACE(refusal.arguments[0]);
    const ToolResult result = Run(refusal.arguments);
    EXPECT_EQ(result.exit_code, refusal.exit_code);
    EXPECT_NE(result.standard_error.find(refusal.said), std::string::npos)
        << result.standard_error;
    EXPECT_EQ(testing::ReadFile(Path("x.lod")), archive);
    EXPECT_EQ(testing::ReadFile(Path("u.lod")), testing::ToBytes("someone's file"));
    EXPECT_FALSE(fs::exists(Path("v.lod")));
  }
}

}  // namespace
}  // namespace quern
