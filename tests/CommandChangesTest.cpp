// The commands that carry changes between archives, run as a user runs them:
// rename, copy and restore.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>
#include <set>

#include "command/Command.h"
#include "command/CommandTools.h"
#include "command/EntryNames.h"
#include "command/FilesToStore.h"
#include "command/TargetArchive.h"

#ifndef _WIN32
#include <unistd.h>
#endif

#include "lod/LOD.h"
#include "platform/Os.h"
#include "tests/ArchiveProbe.h"
#include "tests/ToolRunner.h"

namespace quern {
namespace {

using testing::Bytes;
using testing::TempDir;
using testing::ToolCopy;
using testing::ToolResult;

using testing::Contains;

Bytes Noise(std::size_t length, unsigned seed) {
  std::mt19937 random(seed);
  Bytes bytes(length);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random() % 5);
  return bytes;
}

// Every record and its stored bytes, in table order.
struct Table {
  std::vector<std::string> names;
  std::vector<std::tuple<std::int32_t, std::int32_t, std::int32_t>> sizes;  // size, packed, type
  std::vector<TByteDynArray> stored;
  bool operator==(const Table&) const = default;
};

Table ReadTable(const std::string& path) {
  TLOD lod = testing::OpenArchive(path);
  Table table;
  for (std::int32_t i = 0; i < lod.Header.Count; ++i) {
    const TLodEntry& entry = lod.Entries[static_cast<std::size_t>(i)];
    table.names.push_back(entry.NameText());
    table.sizes.emplace_back(entry.Size, entry.PackedSize, entry.FileType);
    table.stored.push_back(lod.ReadStored(i));
  }
  return table;
}

class CommandChangesTest : public ::testing::Test {
 protected:
  ToolResult Run(const std::vector<std::string>& arguments) const { return tool_.Run(arguments); }
  std::string Path(const std::string& name) const { return dir_ / name; }
  // An archive of a few entries: raw, packed, a picture-typed one.
  void MakeArchive(const std::string& name) const {
    TLOD lod;
    lod.FileName = Path(name);
    lod.CreateNew();
    lod.Add(Noise(3000, 1), "big.def");
    lod.Add(TByteDynArray{'h', 'i'}, "tiny.txt");
    lod.AddData(Noise(500, 2), "odd.pal", 96);
    lod.Add(Noise(40, 3), "Mixed.Case");
  }

  // The names in the scratch folder, the tool's own left out.
  std::set<std::string> Files() const {
    std::set<std::string> names;
    for (const auto& file : std::filesystem::directory_iterator(dir_.Path())) {
      names.insert(file.path().filename().string());
    }
    names.erase(std::string("quernpack") + testing::kExecutableSuffix);
    return names;
  }

  TempDir dir_;
  ToolCopy tool_{dir_, "quernpack"};
};

TEST_F(CommandChangesTest, CopyOfEveryEntryGivesTheSameTable) {
  MakeArchive("a.lod");
  const ToolResult copied = Run({"copy", Path("a.lod"), Path("new.lod")});
  ASSERT_EQ(copied.exit_code, 0) << copied.standard_error;
  EXPECT_EQ(ReadTable(Path("new.lod")), ReadTable(Path("a.lod")));
  EXPECT_TRUE(Contains(copied.standard_output, "copied big.def")) << copied.standard_output;
  EXPECT_EQ(Run({"check", Path("new.lod")}).exit_code, 0);
}

TEST_F(CommandChangesTest, CopyMergesBacksUpWhatItReplacesAndCanKeepWhatIsThere) {
  MakeArchive("a.lod");
  TLOD target;
  target.FileName = Path("b.lod");
  target.CreateNew();
  target.Add(TByteDynArray(100, 'o'), "big.def");
  target.Add(TByteDynArray(100, 'k'), "own.txt");
  target.Add(TByteDynArray(50, 'o'), "tiny.txt");

  const ToolResult kept = Run({"copy", Path("a.lod"), Path("b.lod"), "*.def", "--keep-existing"});
  EXPECT_EQ(kept.exit_code, 0) << kept.standard_error;
  EXPECT_EQ(testing::ReadEntry(Path("b.lod"), "big.def")->contents, Bytes(100, 'o'));

  const ToolResult merged = Run({"copy", Path("a.lod"), Path("b.lod"), "*.def", "T*"});
  EXPECT_EQ(merged.exit_code, 0) << merged.standard_error;
  EXPECT_EQ(testing::ReadEntry(Path("b.lod"), "big.def")->contents, Noise(3000, 1));
  EXPECT_EQ(testing::ReadEntry(Path("b.lod"), "tiny.txt")->contents, Bytes({'h', 'i'}));
  EXPECT_TRUE(testing::ReadEntry(Path("b.lod"), "own.txt"));
  EXPECT_FALSE(testing::ReadEntry(Path("b.lod"), "odd.pal"));
  EXPECT_EQ(testing::ReadFile(Path("b.lod Backup/big.def")), Bytes(100, 'o'));
  EXPECT_EQ(testing::ReadFile(Path("b.lod Backup/tiny.txt")), Bytes(50, 'o'));
}

TEST_F(CommandChangesTest, CopyRefusesItsOwnArchiveAPatternThatMatchesNothingAndAFolder) {
  MakeArchive("a.lod");
  const Bytes before = testing::ReadFile(Path("a.lod"));
#ifndef _WIN32  // symbolic links
  std::filesystem::create_symlink(Path("a.lod"), Path("link.lod"));
  const ToolResult itself = Run({"copy", Path("a.lod"), Path("link.lod")});
  EXPECT_EQ(itself.exit_code, 1);
  EXPECT_TRUE(Contains(itself.standard_error, "a.lod: is the target too")) << itself.standard_error;
#endif
  const ToolResult nothing = Run({"copy", Path("a.lod"), Path("c.lod"), "zz*"});
  EXPECT_EQ(nothing.exit_code, 1);
  EXPECT_TRUE(Contains(nothing.standard_error, "no entry matches \"zz*\""));
  std::filesystem::create_directory(Path("dir.lod"));
  EXPECT_EQ(Run({"copy", Path("a.lod"), Path("dir.lod")}).exit_code, 2);
  EXPECT_EQ(testing::ReadFile(Path("a.lod")), before);
}

#ifndef _WIN32
// A write to TARGET that fails (here past the file-size limit of the run)
// fails the whole copy, said once and about TARGET, which keeps what it held:
// it is no fault of the entry being copied, and the next would fail too.
TEST_F(CommandChangesTest, ACopyThatCannotWriteTheTargetStopsAndSaysSoOnce) {
  {
    TLOD source;
    source.FileName = Path("a.lod");
    source.CreateNew();
    std::mt19937 random(5);
    for (int i = 0; i < 8; ++i) {
      Bytes noise(400000);
      for (auto& b : noise) b = static_cast<std::uint8_t>(random());
      source.Add(noise, "e" + std::to_string(i) + ".bin");
    }
  }
  MakeArchive("b.lod");
  const Bytes before = testing::ReadFile(Path("b.lod"));
  // The limit (in blocks of 512 or 1,024 bytes, as the shell counts) lets
  // TARGET grow by an entry or two but not by all, so that a write fails
  // while an entry is stored; a write past it fails instead of ending the
  // run.
  std::vector<std::string> command = {"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 1200; exec \"$@\"",
                                      "sh"};
  for (const std::string& part : testing::ToolCommand(tool_.Path())) command.push_back(part);
  for (const char* part : {"copy", "a.lod", "b.lod"}) command.push_back(part);
  const ToolResult result = testing::RunCommand(command, dir_.Path());
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(std::count(result.standard_error.begin(), result.standard_error.end(), '\n'), 1)
      << result.standard_error;
  EXPECT_TRUE(result.standard_error.starts_with("quernpack: b.lod: ")) << result.standard_error;
  EXPECT_FALSE(Contains(result.standard_error, "entry")) << result.standard_error;
  EXPECT_EQ(result.standard_output, "0 stored, 0 replaced, 0 unchanged, 1 failed\n");
  EXPECT_EQ(testing::ReadFile(Path("b.lod")), before);
}
#endif

// A new name that differs only in the case of its letters is the entry's own.
TEST_F(CommandChangesTest, RenameChangesTheCaseOfANamesLetters) {
  MakeArchive("a.lod");
  Table before = ReadTable(Path("a.lod"));
  const ToolResult renamed = Run({"rename", Path("a.lod"), "tiny.txt", "TINY.TXT"});
  EXPECT_EQ(renamed.exit_code, 0) << renamed.standard_error;
  EXPECT_EQ(renamed.standard_output, "renamed tiny.txt to TINY.TXT\n");
  before.names.back() = "TINY.TXT";
  EXPECT_EQ(ReadTable(Path("a.lod")), before);
  EXPECT_FALSE(std::filesystem::exists(Path("a.lod Backup")));
}

TEST_F(CommandChangesTest, RenameKeepsTheEntryAndGuardsTheNewName) {
  MakeArchive("a.lod");
  const Table before = ReadTable(Path("a.lod"));
  ASSERT_EQ(before.names,
            (std::vector<std::string>{"big.def", "Mixed.Case", "odd.pal", "tiny.txt"}));
  const ToolResult renamed = Run({"rename", Path("a.lod"), "BIG.DEF", "a.def"});
  ASSERT_EQ(renamed.exit_code, 0) << renamed.standard_error;
  EXPECT_EQ(renamed.standard_output, "renamed big.def to a.def\n");
  Table after = ReadTable(Path("a.lod"));
  EXPECT_EQ(after.names, (std::vector<std::string>{"a.def", "Mixed.Case", "odd.pal", "tiny.txt"}));
  after.names.front() = "big.def";
  EXPECT_EQ(after, before);

  const Bytes unchanged = testing::ReadFile(Path("a.lod"));
  for (const std::vector<std::string>& refused : std::vector<std::vector<std::string>>{
           {"a.def", "tiny.txt"},           // taken, no --force
           {"none.txt", "b.txt"},           // no such entry
           {"a.def", "sixteen-bytes.xx"},   // too long
           {"a.def", "a/b.def"},            // holds "/"
           {"a.def", std::string("a\nb")},  // a control byte
       }) {
    std::vector<std::string> arguments = {"rename", Path("a.lod")};
    arguments.insert(arguments.end(), refused.begin(), refused.end());
    const ToolResult result = Run(arguments);
    EXPECT_EQ(result.exit_code, 1) << refused[1];
    EXPECT_FALSE(result.standard_error.empty());
  }
  EXPECT_EQ(testing::ReadFile(Path("a.lod")), unchanged);

  const ToolResult forced = Run({"rename", Path("a.lod"), "a.def", "tiny.txt", "--force"});
  EXPECT_EQ(forced.exit_code, 0) << forced.standard_error;
  EXPECT_EQ(testing::ReadEntry(Path("a.lod"), "tiny.txt")->contents, Noise(3000, 1));
  EXPECT_EQ(testing::ReadFile(Path("a.lod Backup/tiny.txt")), Bytes({'h', 'i'}));

  // The first backup of a name stays, and the line says the replaced entry
  // has none; a name Windows cannot have is stored with a warning.
  const ToolResult again = Run({"rename", Path("a.lod"), "odd.pal", "tiny.txt", "--force"});
  EXPECT_EQ(again.standard_output,
            "renamed odd.pal to tiny.txt; replaced tiny.txt; not backed up: an older backup of it "
            "is kept\n");
  const ToolResult device = Run({"rename", Path("a.lod"), "tiny.txt", "CON.txt"});
  EXPECT_EQ(device.exit_code, 0);
  EXPECT_TRUE(Contains(device.standard_error, "CON.txt: warning: its name is a reserved device"))
      << device.standard_error;
}

// extract writes a picture entry as a picture file and any other entry as its
// bytes: a new name whose extension says otherwise is renamed with a warning.
TEST_F(CommandChangesTest, RenameWarnsWhereTheNewExtensionAndTheTypeDisagree) {
  MakeArchive("a.lod");
  {
    TLOD lod;
    lod.FileName = Path("a.lod");
    lod.Open();
    lod.AddData(Noise(60, 4), "sky.pcx", 16);
  }
  const struct {
    std::string from, to, warning;
  } kRenames[] = {
      {"sky.pcx", "sky.txt", "warning: entry \"sky.txt\" is a picture"},
      {"sky.txt", "sky.bmp", ""},
      {"sky.bmp", "Sky.PCX", ""},
      {"tiny.txt", "tiny.pcx", "warning: entry \"tiny.pcx\" is no picture"},
      {"tiny.pcx", "tiny.bmp", ""},
      {"tiny.bmp", "tiny.dat", ""},
  };
  for (const auto& r : kRenames) {
    SCOPED_TRACE(r.from + " -> " + r.to);
    const ToolResult result = Run({"rename", "a.lod", r.from, r.to});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.standard_output, "renamed " + r.from + " to " + r.to + "\n");
    if (r.warning.empty()) {
      EXPECT_EQ(result.standard_error, "");
    } else {
      EXPECT_TRUE(result.standard_error.starts_with("quernpack: a.lod: " + r.warning))
          << result.standard_error;
      EXPECT_EQ(std::count(result.standard_error.begin(), result.standard_error.end(), '\n'), 1);
    }
    EXPECT_TRUE(testing::ReadEntry(Path("a.lod"), r.to));
  }
}

TEST_F(CommandChangesTest, RestoreTakesAChangeBackOut) {
  MakeArchive("a.lod");
  const std::string notes = Path("tiny.txt");
  testing::WriteFile(notes, std::string("changed"));
  testing::WriteFile(Path("big.def"), Noise(10, 7));
  ASSERT_EQ(Run({"add", Path("a.lod"), notes, Path("big.def")}).exit_code, 0);
  ASSERT_EQ(Run({"remove", Path("a.lod"), "odd.pal"}).exit_code, 0);

  const ToolResult one = Run({"restore", Path("a.lod"), "TINY.*"});
  EXPECT_EQ(one.exit_code, 0) << one.standard_error;
  EXPECT_EQ(testing::ReadEntry(Path("a.lod"), "tiny.txt")->contents, Bytes({'h', 'i'}));
  EXPECT_EQ(testing::ReadEntry(Path("a.lod"), "big.def")->contents, Noise(10, 7));

  const ToolResult all = Run({"restore", Path("a.lod")});
  EXPECT_EQ(all.exit_code, 0) << all.standard_error;
  for (const auto& [name, contents] : std::vector<std::pair<std::string, Bytes>>{
           {"big.def", Noise(3000, 1)}, {"tiny.txt", {'h', 'i'}}, {"odd.pal", Noise(500, 2)}}) {
    EXPECT_EQ(testing::ReadEntry(Path("a.lod"), name)->contents, contents) << name;
  }
  EXPECT_EQ(testing::ReadEntry(Path("a.lod"), "odd.pal")->record.FileType, 96);
  const ToolResult none = Run({"restore", Path("a.lod"), "zz*"});
  EXPECT_EQ(none.exit_code, 1);
}

#ifndef _WIN32
// A backup folder beside an archive in a shared folder may be another user's:
// restore puts back only files of this user's or of the archive's owner.
TEST_F(CommandChangesTest, RestorePutsBackNoFileOfAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  MakeArchive("a.lod");
  std::filesystem::create_directory(Path("a.lod Backup"));
  testing::WriteFile(Path("a.lod Backup/planted.txt"), std::string("planted"));
  ASSERT_EQ(chown(Path("a.lod Backup/planted.txt").c_str(), 12345, 12345), 0);
  testing::WriteFile(Path("a.lod Backup/tiny.txt"), std::string("ours"));
  const ToolResult result = Run({"restore", Path("a.lod")});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_TRUE(Contains(result.standard_error, "planted.txt: not restored: it belongs to a user"))
      << result.standard_error;
  EXPECT_FALSE(testing::ReadEntry(Path("a.lod"), "planted.txt"));
  EXPECT_EQ(testing::ReadEntry(Path("a.lod"), "tiny.txt")->contents, testing::ToBytes("ours"));
}
#endif

// A backup folder may be another user's (made first in a shared folder):
// a link put there must not have restore read the file it leads to into the
// archive, be it a plain backup or a picture's BMP file.
TEST_F(CommandChangesTest, RestoreReadsNoBackupThroughALink) {
#ifdef _WIN32
  GTEST_SKIP() << "needs symbolic links";
#endif
  MakeArchive("a.lod");
  testing::WriteFile(Path("secret"), std::string("not for the archive"));
  std::filesystem::create_directories(Path("a.lod Backup"));
  testing::WriteFile(Path("a.lod Backup/kept.txt"), std::string("kept"));
  std::filesystem::create_symlink(Path("secret"), Path("a.lod Backup/new.txt"));
  std::filesystem::create_symlink(Path("secret"), Path("a.lod Backup/sky.bmp"));
  const Table before = ReadTable(Path("a.lod"));

  const ToolResult result = Run({"restore", Path("a.lod"), "new.txt", "sky.bmp"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(ReadTable(Path("a.lod")), before);
  for (const char* name : {"new.txt", "sky.bmp"}) {
    EXPECT_TRUE(Contains(
        result.standard_error,
        std::string("a.lod Backup/") + name + ": not restored: " + messages::kRestoreBackupIsLink))
        << result.standard_error;
  }
  const ToolResult rest = Run({"restore", Path("a.lod"), "kept.txt"});
  EXPECT_EQ(rest.exit_code, 0) << rest.standard_error;
  EXPECT_EQ(testing::ReadEntry(Path("a.lod"), "kept.txt")->contents, Bytes({'k', 'e', 'p', 't'}));
}

// A link where the backup folder goes (put there by another user in a shared
// folder) used to have backups written into the folder it leads to, and
// restore read that folder's files into the archive.
TEST_F(CommandChangesTest, ABackupFolderThatIsALinkIsNeitherWrittenNorRead) {
#ifdef _WIN32
  GTEST_SKIP() << "needs symbolic links";
#endif
  MakeArchive("a.lod");
  std::filesystem::create_directories(Path("private"));
  testing::WriteFile(Path("private/key.txt"), std::string("private"));
  std::filesystem::create_directory_symlink(Path("private"), Path("a.lod Backup"));
  const Table before = ReadTable(Path("a.lod"));
  const std::string said = Format(messages::kBackupFolderIsLink, {Path("a.lod Backup")});

  const ToolResult removed = Run({"remove", Path("a.lod"), "tiny.txt"});
  EXPECT_EQ(removed.exit_code, 1);
  EXPECT_TRUE(Contains(removed.standard_error, said)) << removed.standard_error;
  const ToolResult restored = Run({"restore", Path("a.lod")});
  EXPECT_EQ(restored.exit_code, 1);
  EXPECT_TRUE(Contains(restored.standard_error, said)) << restored.standard_error;
  EXPECT_EQ(ReadTable(Path("a.lod")), before);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Path("private")),
                          std::filesystem::directory_iterator()),
            1);
}

// What is not a folder at the backup folder's place is named for what it is,
// and nothing goes into or comes out of it.
TEST_F(CommandChangesTest, ABackupFolderThatIsNoFolderIsNamedForWhatItIs) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
    const char* message;
  };
  const Case cases[] = {
      {"an ordinary file",
       [](const std::string& at) { testing::WriteFile(at, std::string("notes")); },
       messages::kBackupFolderNotAFolder},
#ifndef _WIN32
      {"a dangling link",
       [&](const std::string& at) { std::filesystem::create_symlink(Path("nowhere"), at); },
       messages::kBackupFolderIsLink},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(Path("a.lod Backup"));
    MakeArchive("a.lod");
    c.make(Path("a.lod Backup"));
    const Table before = ReadTable(Path("a.lod"));
    const std::string said = Format(c.message, {Path("a.lod Backup")});
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"remove", Path("a.lod"), "tiny.txt"},
          std::vector<std::string>{"restore", Path("a.lod")}}) {
      const ToolResult result = Run(command);
      EXPECT_EQ(result.exit_code, 1) << command[0];
      EXPECT_TRUE(Contains(result.standard_error, said)) << result.standard_error;
    }
    EXPECT_EQ(ReadTable(Path("a.lod")), before);
    EXPECT_FALSE(std::filesystem::is_directory(Path("a.lod Backup")));
  }
}

// A backup file that cannot be restored is named with the reason add gives,
// not the archive's own texts ("File name length must not exceed 15
// symbols (LOD, line 461)", "Stream read error").
TEST_F(CommandChangesTest, RestoreSaysWhyABackupCannotBeRestoredAsAddWould) {
  MakeArchive("a.lod");
  std::filesystem::create_directories(Path("a.lod Backup"));
  testing::WriteFile(Path("a.lod Backup/a-very-long-name.txt"), std::string("long"));
  testing::WriteFile(Path("a.lod Backup/short.bmp"), std::string("BM"));
  const Table before = ReadTable(Path("a.lod"));
  const ToolResult result = Run({"restore", Path("a.lod")});
  EXPECT_EQ(result.exit_code, 1);
  for (const std::string& said :
       {"a-very-long-name.txt: not restored: " +
            Format(messages::kEntryNameTooLong, {"a-very-long-name.txt", "20"}),
        "short.bmp: not restored: " + std::string(messages::kBmpTooShort)}) {
    EXPECT_TRUE(Contains(result.standard_error,
                         std::string("a.lod Backup") + os::PathDelimiter() + said + "\n"))
        << result.standard_error;
  }
  EXPECT_EQ(ReadTable(Path("a.lod")), before);
}

// Each change ends with one line of counts, and says when it made the
// archive; without backups, each line says whether the entry was added or
// replaced, which a backup note says otherwise. -q says nothing but failures.
TEST_F(CommandChangesTest, ChangesSayWhatTheyDidAndEndWithTheCounts) {
  MakeArchive("a.lod");
  testing::WriteFile(Path("tiny.txt"), std::string("new"));
  testing::WriteFile(Path("n.txt"), std::string("n"));
  std::filesystem::create_directories(Path("other"));
  testing::WriteFile(Path("other/n.txt"), std::string("m"));
  struct Case {
    std::vector<std::string> arguments;
    std::string output;
  };
  const Case kCases[] = {
      {{"add", "new.lod", "n.txt"},
       "created new.lod\nn.txt: stored n.txt (type 2, 1 bytes, 1 stored)\n"
       "1 stored, 0 replaced, 0 unchanged, 0 failed\n"},
      {{"add", "--no-backup", "new.lod", "other/n.txt", "tiny.txt", "none.txt"},
       "other/n.txt: replaced n.txt (type 2, 1 bytes, 1 stored)\n"
       "tiny.txt: added tiny.txt (type 2, 3 bytes, 3 stored)\n"
       "1 stored, 1 replaced, 0 unchanged, 1 failed\n"},
      {{"add", "-q", "x.lod", "n.txt"}, ""},
      {{"copy", "a.lod", "b.lod", "tiny.txt"},
       "created b.lod\ncopied tiny.txt\n1 stored, 0 replaced, 0 unchanged, 0 failed\n"},
      {{"copy", "--no-backup", "new.lod", "b.lod"},
       "added n.txt\nreplaced tiny.txt\n1 stored, 1 replaced, 0 unchanged, 0 failed\n"},
      {{"copy", "--keep-existing", "a.lod", "b.lod", "tiny.txt", "big.def"},
       "copied big.def\nkept tiny.txt as b.lod has it\n"
       "1 stored, 0 replaced, 1 unchanged, 0 failed\n"},
      {{"copy", "-q", "a.lod", "c.lod"}, ""},
      {{"add", "a.lod", "tiny.txt"},
       "tiny.txt: stored tiny.txt (type 2, 3 bytes, 3 stored), backup " +
           Path("a.lod Backup") + os::PathDelimiter() + "tiny.txt" +
           "\n0 stored, 1 replaced, 0 unchanged, 0 failed\n"},
      {{"restore", "a.lod"},
       "restored tiny.txt from " + Path("a.lod Backup") + os::PathDelimiter() + "tiny.txt" +
           "; not backed up: an older backup of it is kept\n"
           "0 stored, 1 replaced, 0 unchanged, 0 failed\n"},
      {{"restore", "-q", "a.lod"}, ""},
  };
  for (const Case& c : kCases) {
    std::string command;
    for (const std::string& argument : c.arguments) command += argument + " ";
    SCOPED_TRACE(command);
    const ToolResult result = Run(c.arguments);
    EXPECT_EQ(result.standard_output, c.output) << result.standard_error;
  }
  EXPECT_FALSE(std::filesystem::exists(Path("new.lod Backup")));
  EXPECT_TRUE(testing::ReadEntry(Path("x.lod"), "n.txt"));
  EXPECT_TRUE(testing::ReadEntry(Path("c.lod"), "big.def"));

  // apply counts the changes it made and those it found made already.
  ASSERT_EQ(Run({"diff", "-q", "a.lod", "b.lod", "--patch", "p.lod"}).exit_code, 0);
  std::filesystem::copy_file(Path("a.lod"), Path("d.lod"));
  const ToolResult applied = Run({"apply", "--no-backup", "a.lod", "p.lod"});
  EXPECT_EQ(applied.exit_code, 0) << applied.standard_error;
  EXPECT_EQ(applied.standard_output,
            "removed Mixed.Case\nadded n.txt\nremoved odd.pal\nreplaced tiny.txt\n"
            "1 stored, 1 replaced, 0 renamed, 2 removed, 0 unchanged\n");
  const ToolResult again = Run({"apply", "a.lod", "p.lod"});
  EXPECT_EQ(again.standard_output,
            "a.lod: the patch is applied already; nothing to change\n"
            "0 stored, 0 replaced, 0 renamed, 0 removed, 4 unchanged\n");
  const ToolResult quiet = Run({"apply", "-q", "d.lod", "p.lod"});
  EXPECT_EQ(quiet.exit_code, 0) << quiet.standard_error;
  EXPECT_EQ(quiet.standard_output, "");
  EXPECT_EQ(ReadTable(Path("d.lod")), ReadTable(Path("a.lod")));
}

TEST_F(CommandChangesTest, AddTakesTheFilesOfAFolderInNameOrder) {
  std::filesystem::create_directories(Path("art/sub"));
  testing::WriteFile(Path("art/b.txt"), std::string("b"));
  testing::WriteFile(Path("art/a.txt"), std::string("a"));
  testing::WriteFile(Path("art/sub/c.txt"), std::string("c"));
#ifndef _WIN32  // symbolic links
  std::filesystem::create_directory_symlink(Path("art"), Path("art/sub/loop"));
#endif
  const ToolResult flat = Run({"add", Path("x.lod"), Path("art")});
  ASSERT_EQ(flat.exit_code, 0) << flat.standard_error;
  EXPECT_LT(flat.standard_output.find("a.txt: stored"), flat.standard_output.find("b.txt: stored"))
      << flat.standard_output;
  EXPECT_FALSE(testing::ReadEntry(Path("x.lod"), "c.txt"));
  const ToolResult deep = Run({"add", Path("x.lod"), Path("art"), "-r", "-q"});
  ASSERT_EQ(deep.exit_code, 0) << deep.standard_error;
  EXPECT_EQ(testing::ReadEntry(Path("x.lod"), "c.txt")->contents, Bytes{'c'});
  EXPECT_EQ(testing::OpenArchive(Path("x.lod")).Header.Count, 3);  // the link was not followed
}

// An archive is made only when something is stored into it: a run that
// stored nothing used to leave a new, empty archive of 320,092 bytes.
TEST_F(CommandChangesTest, AnAddOrACopyThatStoresNothingMakesNoArchive) {
  MakeArchive("src.lod");
  // Every entry fails: a foreign record whose name fills all 16 bytes.
  Bytes foreign = testing::ReadFile(Path("src.lod"));
  for (int record = 0; record < 4; ++record) {
    for (int i = 0; i < 16; ++i) foreign[92 + 32 * record + i] = static_cast<std::uint8_t>('a' + i);
  }
  testing::WriteFile(Path("long.lod"), foreign);
  testing::WriteFile(Path("bad.bmp"), std::string("BM not a picture"));
  std::filesystem::create_directory(Path("empty"));
  const std::set<std::string> before = Files();
  const std::vector<std::string> kRuns[] = {
      {"add", "x.lod", "nosuch.txt"},          {"add", "x.lod", "bad.bmp"},
      {"add", "x.lod", "empty", "nosuch.txt"}, {"copy", "src.lod", "x.lod", "nosuch.txt"},
      {"copy", "long.lod", "x.lod"},
  };
  for (const std::vector<std::string>& run : kRuns) {
    SCOPED_TRACE(run[0] + " " + run.back());
    const ToolResult result = Run(run);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.standard_error, "");
    EXPECT_EQ(Files(), before);
  }
  testing::WriteFile(Path("good.txt"), std::string("good"));
  const ToolResult mixed = Run({"add", "x.lod", "nosuch.txt", "good.txt"});
  EXPECT_EQ(mixed.exit_code, 1);
  EXPECT_EQ(testing::ReadEntry(Path("x.lod"), "good.txt")->contents, testing::ToBytes("good"));
}

// A file that appears where the new archive goes, while it is being built, is
// never replaced; the run says so and leaves no file of its own.
TEST_F(CommandChangesTest, ANewArchiveNeverReplacesAFileMadeMeanwhile) {
  MakeArchive("src.lod");
  const std::string target = Path("x.lod");
  struct Planter : os::FileWatcher {
    std::string target;
    bool planted = false;
    bool Allow(const os::FileChange& change) override {
      if (change.kind == os::FileChange::Kind::kMove && change.to == target && !planted) {
        planted = true;
        testing::WriteFile(target, std::string("made meanwhile"));
      }
      return true;
    }
  } planter;
  planter.target = os::FullPathName(target);
  os::FileWatcher* const previous = os::WatchFileChanges(&planter);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const int status = RunCommand({"copy", Path("src.lod"), target});
  const std::string error = ::testing::internal::GetCapturedStderr();
  const std::string output = ::testing::internal::GetCapturedStdout();
  os::WatchFileChanges(previous);
  EXPECT_TRUE(planter.planted);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(error, "quernpack: " + target + ": " + messages::kNewArchiveTaken + "\n");
  EXPECT_EQ(output, "");
  EXPECT_EQ(testing::ReadFile(target), testing::ToBytes("made meanwhile"));
  EXPECT_EQ(Files(), (std::set<std::string>{"src.lod", "x.lod"}));
}

// The archive given as a file to store used to be read while the run held
// it: 30 seconds' wait for its own lock, then a bare system error.
TEST_F(CommandChangesTest, AddRefusesTheArchiveItselfByNameAndStoresTheRest) {
  testing::WriteFile(Path("a.txt"), std::string("a"));
  testing::WriteFile(Path("b.txt"), std::string("b"));
  ASSERT_EQ(Run({"add", "-q", "pack.lod", "a.txt"}).exit_code, 0);
  std::filesystem::create_hard_link(Path("pack.lod"), Path("second.lod"));
  const ToolResult result =
      Run({"add", "-q", "pack.lod", "a.txt", "pack.lod", "second.lod", "b.txt"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.standard_error, std::string("quernpack: pack.lod: ") +
                                       messages::kAddArchiveItself +
                                       "\nquernpack: second.lod: " + messages::kAddArchiveItself +
                                       "\nquernpack: pack.lod: 2 of 4 files not stored\n");
  EXPECT_EQ(testing::ReadEntry(Path("pack.lod"), "b.txt")->contents, testing::ToBytes("b"));
  EXPECT_FALSE(testing::ReadEntry(Path("pack.lod"), "pack.lod"));
  EXPECT_FALSE(testing::ReadEntry(Path("pack.lod"), "second.lod"));
}

// Two files of one batch that would be one entry used to be stored in turn,
// the first backed up as an older version of the second just after it was
// stored. The batch is refused, naming both, before anything is stored.
TEST_F(CommandChangesTest, AddRefusesABatchInWhichTwoFilesWouldBeOneEntry) {
  std::filesystem::create_directories(Path("art"));
  std::filesystem::create_directories(Path("quests/sub"));
  testing::WriteFile(Path("art/sky.bmp"), std::string("BM"));
  testing::WriteFile(Path("art/sky.pcx"), std::string("pcx"));
  testing::WriteFile(Path("quests/quest.txt"), std::string("one"));
  testing::WriteFile(Path("quests/sub/QUEST.TXT"), std::string("two"));
  testing::WriteFile(Path("a.txt"), std::string("a"));
  ASSERT_EQ(Run({"add", "-q", "old.lod", "a.txt"}).exit_code, 0);
  const Bytes old = testing::ReadFile(Path("old.lod"));
  const struct {
    std::vector<std::string> files;
    const char* first;
    const char* second;
    const char* entry;
  } kBatches[] = {
      {{"art/sky.bmp", "art/sky.pcx"}, "art/sky.bmp", "art/sky.pcx", "sky.pcx"},
      {{"art"}, "art/sky.bmp", "art/sky.pcx", "sky.pcx"},
      {{"-r", "quests"}, "quests/quest.txt", "quests/sub/QUEST.TXT", "QUEST.TXT"},
  };
  for (const auto& [files, first, second, entry] : kBatches) {
    for (const char* archive : {"new.lod", "old.lod"}) {
      SCOPED_TRACE(files.back() + " into " + archive);
      std::vector<std::string> arguments = {"add", archive, "a.txt"};
      arguments.insert(arguments.end(), files.begin(), files.end());
      const ToolResult result = Run(arguments);
      EXPECT_EQ(result.exit_code, 1);
      // Paths found in a folder are shown with the system's delimiter.
      std::string said = result.standard_error;
      std::replace(said.begin(), said.end(), os::PathDelimiter(), '/');
      EXPECT_EQ(said, std::string("quernpack: ") + archive + ": " +
                          Format(messages::kAddSameEntry, {first, second, entry}) + "\n");
      EXPECT_EQ(result.standard_output, "");
      EXPECT_FALSE(std::filesystem::exists(Path("new.lod")));
      EXPECT_EQ(testing::ReadFile(Path("old.lod")), old);
    }
  }
}

#ifndef _WIN32
// Inside a folder that add reads, a symbolic link may lead anywhere (to a
// private file, say): it is left out, with a line saying so, unless
// --follow-links is given. A file named as an argument is read through its
// link; a folder reached through a link is never gone into.
TEST_F(CommandChangesTest, AddLeavesOutLinksInsideFoldersUnlessFollowed) {
  namespace fs = std::filesystem;
  fs::create_directories(Path("art"));
  fs::create_directories(Path("other"));
  testing::WriteFile(Path("art/a.txt"), std::string("a"));
  testing::WriteFile(Path("other/o.txt"), std::string("o"));
  testing::WriteFile(Path("private.txt"), std::string("private"));
  fs::create_symlink(Path("private.txt"), Path("art/secret.txt"));
  fs::create_symlink(Path("other"), Path("art/linked"));
  fs::create_symlink(Path("private.txt"), Path("named.txt"));
  const ToolResult left_out = Run({"add", "-q", "-r", "x.lod", "art", "named.txt"});
  EXPECT_EQ(left_out.exit_code, 0) << left_out.standard_error;
  EXPECT_EQ(left_out.standard_error,
            std::string("quernpack: art/linked: ") + messages::kLinkLeftOut +
                "\nquernpack: art/secret.txt: " + messages::kLinkLeftOut + "\n");
  EXPECT_EQ(testing::OpenArchive(Path("x.lod")).Header.Count, 2);
  EXPECT_EQ(testing::ReadEntry(Path("x.lod"), "named.txt")->contents, testing::ToBytes("private"));
  const ToolResult followed = Run({"add", "-q", "-r", "--follow-links", "y.lod", "art"});
  EXPECT_EQ(followed.exit_code, 0) << followed.standard_error;
  EXPECT_EQ(followed.standard_error, "");
  EXPECT_EQ(testing::ReadEntry(Path("y.lod"), "secret.txt")->contents, testing::ToBytes("private"));
  EXPECT_FALSE(testing::ReadEntry(Path("y.lod"), "o.txt"));
}
#endif

}  // namespace
}  // namespace quern
