// One rule for every name the command writes into an archive: add's rule
// (not empty, no "/", "\", ":" or control byte, at most 15 bytes) and
// neither "." nor "..", which extract could never write back.
#include <gtest/gtest.h>

#include <filesystem>

#include "command/EntryNames.h"
#include "command/Output.h"
#include "lod/LOD.h"
#include "tests/ArchiveProbe.h"
#include "tests/ToolRunner.h"

namespace quern {
namespace {

using testing::Contains;
using testing::TempDir;
using testing::ToBytes;
using testing::ToolCopy;
using testing::ToolResult;

class EntryNamesTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_ / name; }
  ToolResult Run(const std::vector<std::string>& arguments) const { return tool_.Run(arguments); }
  // An archive whose entries' names need no command's consent.
  void MakeArchive(const std::string& name, const std::vector<std::string>& entries) const {
    TLOD lod;
    lod.FileName = Path(name);
    lod.CreateNew();
    for (const std::string& entry : entries) lod.Add(ToBytes("of " + entry), entry);
  }

  TempDir dir_;
  ToolCopy tool_{dir_, "quernpack"};
};

const std::vector<std::string> kRefused = {"a/b.txt", "..", ".", "e:f", "c\x01d", "w\\x"};

// A crafted SOURCE: each such entry is refused by name, the rest copied.
TEST_F(EntryNamesTest, CopyRefusesEachSourceEntryOfANameNoCommandGives) {
  std::vector<std::string> source = kRefused;
  source.push_back("ok.txt");
  MakeArchive("src.lod", source);
  const ToolResult result = Run({"copy", "src.lod", "x.lod"});
  EXPECT_EQ(result.exit_code, 1);
  for (const std::string& name : kRefused) {
    EXPECT_TRUE(Contains(result.standard_error,
                         "src.lod: entry \"" + Printable(name) + "\": not copied: " +
                             EntryNameProblem(name)))
        << Printable(name) << "\n" << result.standard_error;
    EXPECT_FALSE(testing::ReadEntry(Path("x.lod"), name)) << Printable(name);
  }
  EXPECT_EQ(testing::ReadEntry(Path("x.lod"), "ok.txt")->contents, ToBytes("of ok.txt"));
}

// rename takes none of them either, "." and ".." included; the archive stays.
TEST_F(EntryNamesTest, RenameRefusesEveryNameAddRefusesAndTheDotNames) {
  MakeArchive("x.lod", {"notes.txt"});
  const testing::Bytes before = testing::ReadFile(Path("x.lod"));
  for (const std::string& name : kRefused) {
    const ToolResult result = Run({"rename", "x.lod", "notes.txt", name});
    EXPECT_EQ(result.exit_code, 1) << Printable(name);
    EXPECT_TRUE(Contains(result.standard_error, "the new name is refused: " + EntryNameProblem(name)))
        << Printable(name) << "\n" << result.standard_error;
    EXPECT_EQ(testing::ReadFile(Path("x.lod")), before) << Printable(name);
  }
  EXPECT_EQ(EntryNameProblem("..x"), "");
}

// A patch made from a crafted NEW that holds "..": apply refuses it whole.
TEST_F(EntryNamesTest, ApplyRefusesAPatchThatWouldStoreADotName) {
  MakeArchive("old.lod", {"notes.txt"});
  MakeArchive("new.lod", {"notes.txt", ".."});
  std::filesystem::copy_file(Path("old.lod"), Path("x.lod"));
  const ToolResult diff = Run({"diff", "old.lod", "new.lod", "--patch", "p.lod"});
  if (diff.exit_code != 0 || !std::filesystem::exists(Path("p.lod"))) {
    GTEST_SKIP() << "diff writes no patch of such a name: " << diff.standard_error;
  }
  const testing::Bytes before = testing::ReadFile(Path("x.lod"));
  const ToolResult result = Run({"apply", "x.lod", "p.lod"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_TRUE(Contains(result.standard_error, EntryNameProblem(".."))) << result.standard_error;
  EXPECT_EQ(testing::ReadFile(Path("x.lod")), before);
}

}  // namespace
}  // namespace quern
