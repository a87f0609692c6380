// Object packages given to the tool as a user gives them: the three entries,
// where they land, and the object list beside the tool.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lod/LOD.h"
#include "objects/ObjectList.h"
#include "objects/ObjectPackage.h"
#include "platform/Os.h"
#include "tests/ArchiveProbe.h"
#include "tests/PackageBuilder.h"
#include "tests/ToolRunner.h"
#include "tool/ObjectListUpdate.h"

namespace quern {
namespace {

using testing::Bytes;
using testing::PackageSpec;
using testing::TempDir;
using testing::ToBytes;
using testing::ToolCopy;
using testing::ToolResult;

// These three match what a default PackageSpec packs: kDef its .def part, kMask its .msk part and
// kObjectLine its .txt part. If the builder's defaults change, these have to change with them.
const Bytes kDef = ToBytes("def contents, def contents, def contents");
const Bytes kMask = ToBytes("mask bytes\x01\x02");
const std::string kObjectLine = "Tree.def 0 0 1\r\n";

// The contents of an archive's entry, or nothing when it has none.
std::optional<Bytes> Entry(const std::string& archive, const std::string& name) {
  const auto entry = testing::ReadEntry(archive, name);
  return entry ? std::optional<Bytes>(entry->contents) : std::nullopt;
}

// Entry names with their contents.
using EntryTexts = std::vector<std::pair<std::string, std::string>>;

// A new archive at path holding the entries.
void MakeArchive(const std::string& path, const EntryTexts& entries) {
  // The path is set before CreateNew, which takes none of its own. An empty list gives an archive
  // without entries, enough where a test needs it only to be there.
  TLOD lod;
  lod.FileName = path;
  lod.CreateNew();
  for (const auto& [name, text] : entries) lod.Add(ToBytes(text), name);
}

std::string Text(const std::optional<Bytes>& bytes) {
  return bytes ? std::string(bytes->begin(), bytes->end()) : "<none>";
}

class ObjectPackageArgumentTest : public ::testing::Test {
 protected:
  // Puts a default package in dir_ before each test's body. A test that makes another TempDir has
  // to write its own a.obj there.
  ObjectPackageArgumentTest() { testing::WriteFile(dir_ / "a.obj", PackageSpec().Build()); }

  std::string Lod(const std::string& name) const { return dir_ / (name + ".lod"); }
  std::string LooseList() const { return dir_ / kObjectListName; }
  void WriteLooseList(const std::string& text) const { testing::WriteFile(LooseList(), text); }
  std::string ReadLooseList() const {
    return std::filesystem::exists(LooseList()) ? Text(testing::ReadFile(LooseList())) : "<none>";
  }

  // One package part becomes two entries: the .msk data is stored as both Tree.msk and Tree.msg.
  void ExpectObjectIn(const std::string& archive) const {
    EXPECT_EQ(Entry(archive, "Tree.def"), kDef);
    EXPECT_EQ(Entry(archive, "Tree.msk"), kMask);
    EXPECT_EQ(Entry(archive, "Tree.msg"), kMask);
  }
  void ExpectNoObjectIn(const std::string& archive) const {
    for (const char* name : {"Tree.def", "Tree.msk", "Tree.msg"}) {
      EXPECT_EQ(Entry(archive, name), std::nullopt) << name;
    }
  }

  TempDir dir_;
};

TEST_F(ObjectPackageArgumentTest, AToolOnH3bitmapStoresTheObjectInH3spriteBesideIt) {
  ToolCopy tool(dir_, "h3bitmap");
  MakeArchive(Lod("h3sprite"), {});
  WriteLooseList("1\r\nOld 1\r\n");
  const ToolResult result = tool.Run({"/Silent", "a.obj"});
  EXPECT_EQ(result.standard_error, "");
  EXPECT_EQ(result.exit_code, 0);
  ExpectObjectIn(Lod("h3sprite"));
  ExpectNoObjectIn(Lod("h3bitmap"));
  // The count rises from 1 to 2 and the object's line goes after the old one.
  EXPECT_EQ(ReadLooseList(), "2\r\nOld 1\r\n" + kObjectLine);
}

// add of a package to an h3bitmap.lod that is not there yet stores the
// object into h3sprite.lod beside it, as the tool does, and makes no
// h3bitmap.lod: nothing was stored into it.
TEST_F(ObjectPackageArgumentTest, AddToAMissingH3bitmapStoresInH3spriteAndMakesNoArchive) {
  // This copy is not named after an archive, so the change of target must come from the archive
  // named in the arguments.
  ToolCopy tool(dir_, "quernpack");
  MakeArchive(Lod("h3sprite"), {});
  WriteLooseList("1\r\nOld 1\r\n");
  const ToolResult result = tool.Run({"add", "h3bitmap.lod", "a.obj"});
  EXPECT_EQ(result.exit_code, 0) << result.standard_error;
  ExpectObjectIn(Lod("h3sprite"));
  EXPECT_FALSE(std::filesystem::exists(Lod("h3bitmap")));
  EXPECT_EQ(ReadLooseList(), "2\r\nOld 1\r\n" + kObjectLine);
}

TEST_F(ObjectPackageArgumentTest, OnlyAToolOnH3bitmapWithH3spriteBesideItStoresElsewhere) {
  struct Case {
    const char* tool;
    bool h3sprite_there;
    bool into_h3sprite;
  };
  // The rows in turn: h3sprite.lod is missing, so the object stays in the tool's own archive; the
  // tool's name matches in another letter case; a tool of another name ignores the h3sprite.lod
  // beside it.
  const Case cases[] = {
      {"h3bitmap", false, false},
      {"H3BitMap", true, true},
      {"mytool", true, false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    ToolCopy tool(dir, c.tool);
    testing::WriteFile(dir / "a.obj", PackageSpec().Build());
    testing::WriteFile(dir / kObjectListName, std::string("0\r\n"));
    if (c.h3sprite_there) MakeArchive(dir / "h3sprite.lod", {});
    const ToolResult result = tool.Run({"/Silent", "a.obj"});
    EXPECT_EQ(result.exit_code, 0) << c.tool << result.standard_error;
    const std::string into = c.into_h3sprite ? dir / "h3sprite.lod" : tool.Archive();
    EXPECT_EQ(Entry(into, "Tree.msg"), kMask) << c.tool;
  }
}

TEST_F(ObjectPackageArgumentTest, TheExtensionIsAPackagesInAnyLetterCase) {
  ToolCopy tool(dir_, "mytool");
  WriteLooseList("1\r\nOld 1\r\n");
  for (const char* file : {"b.OBJ", "c.Obj"}) {
    testing::WriteFile(dir_ / file, PackageSpec().Build());
    const ToolResult result = tool.Run({"/Silent", file});
    EXPECT_EQ(result.exit_code, 0) << file << result.standard_error;
    // A file not taken for a package would become an entry under its own name, such as b.OBJ.
    EXPECT_EQ(Entry(tool.Archive(), file), std::nullopt) << file << " stored as a plain file";
  }
  ExpectObjectIn(tool.Archive());
  // Both packages carry the same line and it is added twice, so the count goes from 1 to 3: a line
  // already in the list is not merged.
  EXPECT_EQ(ReadLooseList(), "3\r\nOld 1\r\n" + kObjectLine + kObjectLine);
}

TEST_F(ObjectPackageArgumentTest, TheListIsTakenLooseThenFromTheOwnArchiveThenFromH3bitmap) {
  struct Case {
    const char* tool;
    bool loose;
    bool in_own;
    bool in_h3bitmap;
    std::string used;
  };
  const Case cases[] = {
      {"h3sprite", true, true, true, "loose"},
      {"h3sprite", false, true, true, "own"},
      {"h3sprite", false, false, true, "h3bitmap"},
      // The object went into h3sprite.lod; the list still comes from the
      // tool's own archive.
      {"h3bitmap", false, true, false, "own"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    ToolCopy tool(dir, c.tool);
    testing::WriteFile(dir / "a.obj", PackageSpec().Build());
    // Each list holds one line naming the place it was put, so the line left in the result tells
    // which list was taken.
    const auto list = [](const std::string& source) { return "1\r\n" + source + "\r\n"; };
    if (c.loose) testing::WriteFile(dir / kObjectListName, list("loose"));
    const EntryTexts own = c.in_own ? EntryTexts{{kObjectListName, list("own")}} : EntryTexts{};
    MakeArchive(tool.Archive(), own);
    const std::string other =
        dir / (std::string(c.tool) == "h3bitmap" ? "h3sprite.lod" : "h3bitmap.lod");
    // In the last row the other archive is h3sprite.lod, which receives the object but whose list
    // must be passed over. If it were read, "decoy" would show up in the result.
    const std::string other_list = list(c.in_h3bitmap ? "h3bitmap" : "decoy");
    MakeArchive(other, {{kObjectListName, other_list}});

    const ToolResult result = tool.Run({"/Silent", "a.obj"});
    EXPECT_EQ(result.exit_code, 0) << c.used << result.standard_error;
    // Wherever the list came from, the updated one is written loose: "1\r\nown\r\n" ends as
    // "2\r\nown\r\nTree.def 0 0 1\r\n".
    EXPECT_EQ(Text(testing::ReadFile(dir / kObjectListName)),
              "2\r\n" + c.used + "\r\n" + kObjectLine)
        << c.tool << " " << c.used;
    // The archives' lists stay as they were.
    EXPECT_EQ(Text(Entry(tool.Archive(), kObjectListName)), c.in_own ? list("own") : "<none>");
    EXPECT_EQ(Text(Entry(other, kObjectListName)), other_list);
  }
}

TEST_F(ObjectPackageArgumentTest, WithoutAListTheRunFailsAndKeepsTheEntries) {
  ToolCopy tool(dir_, "h3bitmap");
  const ToolResult result = tool.Run({"/Silent", "a.obj"});
  EXPECT_EQ(result.raw_standard_error, std::string(messages::kCantFindObjectList) + os::LineEnd());
  EXPECT_EQ(result.exit_code, 1);
  ExpectObjectIn(tool.Archive());
  EXPECT_EQ(ReadLooseList(), "<none>");
}

TEST_F(ObjectPackageArgumentTest, ReplacedEntriesAreBackedUpFirstUnlessNoBackup) {
  ToolCopy tool(dir_, "h3bitmap");
  // The old entry is spelt tree.DEF while the package brings Tree.def, so the replacement has to
  // match across letter case. There is no old Tree.msk, hence no backup of one below.
  MakeArchive(Lod("h3sprite"), {{"tree.DEF", "old def"}, {"Tree.msg", "old msg"}});
  WriteLooseList("0");
  ASSERT_EQ(tool.Run({"/Silent", "a.obj"}).exit_code, 0);
  ExpectObjectIn(Lod("h3sprite"));
  const std::string backups = Lod("h3sprite") + " Backup/";
  // Backups are named as the entries being stored.
  EXPECT_EQ(Text(testing::ReadFile(backups + "Tree.def")), "old def");
  EXPECT_EQ(Text(testing::ReadFile(backups + "Tree.msg")), "old msg");
  EXPECT_FALSE(std::filesystem::exists(backups + "Tree.msk"));
  // The backup folder goes beside the archive that was written to, not the one the tool is named
  // for.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "h3bitmap.lod Backup"));

  TempDir other;
  ToolCopy plain(other, "h3bitmap");
  testing::WriteFile(other / "a.obj", PackageSpec().Build());
  MakeArchive(other / "h3bitmap.lod", {{"Tree.def", "old def"}});
  testing::WriteFile(other / kObjectListName, std::string("0"));
  ASSERT_EQ(plain.Run({"/Silent", "/NoBackup", "a.obj"}).exit_code, 0);
  EXPECT_EQ(Entry(other / "h3bitmap.lod", "Tree.def"), kDef);
  EXPECT_FALSE(std::filesystem::exists(other / "h3bitmap.lod Backup"));
}

TEST_F(ObjectPackageArgumentTest, AHostilePackageStoresNothing) {
  ToolCopy tool(dir_, "h3bitmap");
  WriteLooseList("0");
  PackageSpec spec;
  // Just the .txt size is wrong; the .def and .msk parts could be unpacked. An archive left
  // without the Tree entries therefore shows that the whole package is read before anything is
  // stored.
  spec.txt.stated_size = INT32_MAX;
  testing::WriteFile(dir_ / "a.obj", spec.Build());
  const ToolResult result = tool.Run({"/Silent", "a.obj"});
  EXPECT_EQ(result.exit_code, 1);
  // A 32-bit build refuses the size before it unpacks anything.
  const std::string failure =
      kAddressSpaceIs32Bit
          ? Format(messages::kTooLargeForBuild, {Format(messages::kPartSubject, {".txt"}),
                                                 "2147483647", std::to_string(kMaxMemorySize)})
          : Format(messages::kPartTooShort, {".txt", "2147483647"});
  EXPECT_EQ(result.standard_error.rfind(failure + " at ", 0), 0u) << result.standard_error;
  ExpectNoObjectIn(tool.Archive());
  EXPECT_EQ(ReadLooseList(), "0");
}

TEST_F(ObjectPackageArgumentTest, ABadCountLineKeepsTheEntriesAndTheList) {
  ToolCopy tool(dir_, "h3bitmap");
  // The space after the 7 spoils the number. The failure comes when the list is updated, after the
  // entries are stored, so they stay and the list keeps its bytes.
  WriteLooseList("7 \r\n");
  const ToolResult result = tool.Run({"/Silent", "a.obj"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.standard_error.rfind("'7 ' is not a valid integer value at ", 0), 0u)
      << result.standard_error;
  ExpectObjectIn(tool.Archive());
  EXPECT_EQ(ReadLooseList(), "7 \r\n");
}

}  // namespace
}  // namespace quern
