// The backup folder beside an archive, which may stand in a folder other
// users can write to: a folder swapped while a command runs, files planted
// in it, two entries that would share one backup or extracted file, and what
// each command says when it changes an entry without a backup.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "command/Command.h"
#include "command/CommandDiffApply.h"
#include "command/CommandTools.h"
#include "command/EntryNames.h"
#include "images/Bitmap.h"
#include "images/PictureEntry.h"
#include "lod/LOD.h"
#include "lod/LodPatch.h"
#include "platform/Os.h"
#include "tests/ArchiveProbe.h"
#include "tests/ToolRunner.h"
#include "tool/Run.h"

namespace quern {
namespace {

namespace fs = std::filesystem;
using testing::Contains;
using testing::TempDir;
using testing::ToBytes;
using testing::ToolCopy;
using testing::ToolResult;

class BackupFolderTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_ / name; }
  void Write(const std::string& name, const std::string& text) const {
    testing::WriteFile(Path(name), text);
  }
  ToolResult Run(const std::vector<std::string>& arguments) const { return tool_.Run(arguments); }
  // An archive of texts, and entries of other types where type_of names them.
  void MakeArchive(const std::string& name, const std::map<std::string, std::string>& entries,
                   const std::map<std::string, std::int32_t>& type_of = {}) const {
    TLOD lod;
    lod.FileName = Path(name);
    lod.CreateNew();
    for (const auto& [entry, text] : entries) {
      const auto type = type_of.find(entry);
      if (type == type_of.end()) {
        lod.Add(ToBytes(text), entry);
      } else {
        lod.AddData(ToBytes(text), entry, type->second);
      }
    }
  }
  std::optional<std::string> Entry(const std::string& archive, const std::string& name) const {
    const auto entry = testing::ReadEntry(Path(archive), name);
    if (!entry) return std::nullopt;
    return std::string(entry->contents.begin(), entry->contents.end());
  }
  // Every file under folder with its contents, links as where they lead.
  std::map<std::string, std::string> Snapshot(const std::string& folder) const {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(Path(folder))) {
      const std::string name = fs::relative(entry.path(), Path(folder)).string();
      if (entry.is_symlink()) {
        files[name] = "-> " + fs::read_symlink(entry.path()).string();
      } else if (entry.is_regular_file()) {
        const testing::Bytes bytes = testing::ReadFile(entry.path().string());
        files[name] = std::string(bytes.begin(), bytes.end());
      }
    }
    return files;
  }

  TempDir dir_;
  ToolCopy tool_{dir_, "quernpack"};
};

// A case's description as a test's name.
std::string CaseName(std::string what) {
  for (char& c : what) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return what;
}


// The picture "stone.pcx" backs up and extracts as "stone.bmp", and "a:b.txt"
// of a crafted archive backs up as "a_b.txt": no command gives another entry
// a name whose file would be the same one. The archive stays as it was.
struct TwinCase {
  const char* what;
  std::vector<std::string> arguments;
  const char* named;  // the entry the clash is with
};

class TwinNameTest : public BackupFolderTest, public ::testing::WithParamInterface<TwinCase> {
 protected:
  void SetUp() override {
    // "sky.dat", a picture by its type, extracts as "sky.bmp".
    MakeArchive("x.lod",
                {{"stone.pcx", "picture"}, {"notes.txt", "notes"}, {"a:b.txt", "ab"},
                 {"sky.dat", "picture"}},
                {{"stone.pcx", picture::kType24bit}, {"sky.dat", picture::kType8bit}});
    Write("a_b.txt", "file");
    MakeArchive("src.lod", {{"stone.bmp", "text"}, {"fine.txt", "fine"}});
    // A patch that adds a text "stone.bmp" to x.lod.
    MakeArchive("old.lod", {{"fine.txt", "fine"}});
    MakeArchive("new.lod", {{"fine.txt", "fine"}, {"stone.bmp", "text"}});
    const ToolResult diff = Run({"diff", "old.lod", "new.lod", "--patch", "p.lod"});
    ASSERT_EQ(diff.exit_code, 0) << diff.standard_error;
  }
};

TEST_P(TwinNameTest, IsRefusedNamingTheOtherEntry) {
  const TwinCase& c = GetParam();
  const testing::Bytes before = testing::ReadFile(Path("x.lod"));
  const ToolResult result = Run(c.arguments);
  EXPECT_EQ(result.exit_code, 1) << c.what;
  EXPECT_TRUE(Contains(result.standard_error, Format(messages::kTwinName, {c.named})))
      << c.what << "\n" << result.standard_error;
  if (c.arguments[0] == "copy") {
    // The rest is copied.
    EXPECT_EQ(Entry("x.lod", "fine.txt"), "fine");
    EXPECT_FALSE(Entry("x.lod", "stone.bmp"));
  } else {
    EXPECT_EQ(testing::ReadFile(Path("x.lod")), before) << c.what;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Commands, TwinNameTest,
    ::testing::Values(TwinCase{"rename", {"rename", "x.lod", "notes.txt", "stone.bmp"}, "stone.pcx"},
                      TwinCase{"rename stone", {"rename", "x.lod", "notes.txt", "STONE.BMP"},
                               "stone.pcx"},
                      TwinCase{"rename to a safe twin", {"rename", "x.lod", "notes.txt", "a_b.txt"},
                               "a:b.txt"},
                      TwinCase{"rename to an extracted twin",
                               {"rename", "x.lod", "notes.txt", "sky.bmp"},
                               "sky.dat"},
                      TwinCase{"add", {"add", "x.lod", "a_b.txt"}, "a:b.txt"},
                      TwinCase{"copy", {"copy", "src.lod", "x.lod"}, "stone.pcx"},
                      TwinCase{"apply", {"apply", "x.lod", "p.lod"}, "stone.pcx"},
                      TwinCase{"apply --force", {"apply", "--force", "x.lod", "p.lod"},
                               "stone.pcx"}),
    [](const auto& info) { return CaseName(info.param.what); });

// Two entries that one patch adds may clash with each other too: a crafted
// patch holding such a pair is refused, naming both, before anything
// changes.
struct PatchTwinCase {
  const char* what;
  const char* first;  // a picture
  const char* second;  // a text
};

class PatchTwinTest : public BackupFolderTest, public ::testing::WithParamInterface<PatchTwinCase> {};

TEST_P(PatchTwinTest, IsRefusedNamingBoth) {
  const PatchTwinCase& c = GetParam();
  MakeArchive("x.lod", {{"keep.txt", "keep"}});
  TBitmap bitmap;
  bitmap.SetSize(2, 2);
  const EncodedPicture picture = EncodePicture(bitmap);
  MakeArchive("new.lod",
              {{"keep.txt", "keep"},
               {c.first, std::string(picture.payload.begin(), picture.payload.end())},
               {"zz.txt", "text"}},
              {{c.first, picture.type}});
  ASSERT_EQ(Run({"diff", "x.lod", "new.lod", "--patch", "p.lod"}).exit_code, 0);
  {
    // The patch's "zz.txt" becomes the second of the pair.
    TLOD patch = testing::OpenArchive(Path("p.lod"));
    const auto manifest = testing::ReadEntry(Path("p.lod"), messages::kPatchManifestName);
    ASSERT_TRUE(manifest);
    std::string text(manifest->contents.begin(), manifest->contents.end());
    text.replace(text.find("zz.txt"), 6, c.second);
    const std::int32_t type =
        patch.Entries.at(static_cast<std::size_t>(patch.Find("zz.txt"))).FileType;
    patch.Remove("zz.txt");
    patch.AddData(ToBytes("text"), c.second, type);
    patch.Add(ToBytes(text), messages::kPatchManifestName);
  }
  const testing::Bytes before = testing::ReadFile(Path("x.lod"));
  for (const bool force : {false, true}) {
    std::vector<std::string> arguments = {"apply", "x.lod", "p.lod"};
    if (force) arguments.insert(arguments.begin() + 1, "--force");
    const ToolResult result = Run(arguments);
    EXPECT_EQ(result.exit_code, 1) << result.standard_error;
    const std::string said = std::string("entry \"") + c.second +
                             "\": " + Format(messages::kApplyTwinInPatch, {c.first});
    EXPECT_TRUE(Contains(result.standard_error, said)) << result.standard_error;
    EXPECT_EQ(testing::ReadFile(Path("x.lod")), before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, PatchTwinTest,
    ::testing::Values(PatchTwinCase{"a picture and its backup", "stone.pcx", "stone.bmp"},
                      PatchTwinCase{"in other letter case", "Stone.PCX", "sTONE.bmp"},
                      PatchTwinCase{"a picture by type and its extracted file", "sky.dat",
                                    "sky.bmp"}),
    [](const auto& info) { return CaseName(info.param.what); });

// diff writes no patch that leaves such a pair, from an archive or a folder.
TEST_F(BackupFolderTest, DiffWritesNoPatchToANewSideHoldingAPairSharingOneFile) {
  MakeArchive("old.lod", {{"keep.txt", "keep"}});
  MakeArchive("new.lod", {{"keep.txt", "keep"}, {"stone.pcx", "picture"}, {"stone.bmp", "text"}},
              {{"stone.pcx", picture::kType24bit}});
  struct Side {
    std::string side;
    std::string first, second;
  };
  std::vector<Side> kSides = {{Path("new.lod"), "stone.bmp", "stone.pcx"}};
#ifndef _WIN32
  // Windows makes no file whose name holds ":".
  fs::create_directories(Path("new"));
  Write("new/keep.txt", "keep");
  Write("new/a:b.txt", "colon");
  Write("new/a_b.txt", "underscore");
  kSides.push_back({Path("new"), Path("new/a:b.txt"), Path("new/a_b.txt")});
#endif
  for (const auto& [side, first, second] : kSides) {
    SCOPED_TRACE(side);
    const ToolResult result = Run({"diff", "old.lod", side, "--patch", "p.lod"});
    EXPECT_EQ(result.exit_code, 2) << result.standard_error;
    EXPECT_TRUE(
        Contains(result.standard_error, Format(messages::kDiffTwinNames, {first, second})))
        << result.standard_error;
    EXPECT_FALSE(fs::exists(Path("p.lod")));
  }
}

// A rename that only changes the letter case of a name is no clash with the
// entry itself, nor one that replaces the entry it clashes with.
TEST_F(BackupFolderTest, ARenameOntoItsOwnNameOrItsTwinIsNoClash) {
  MakeArchive("x.lod", {{"stone.pcx", "picture"}, {"notes.txt", "notes"}},
              {{"stone.pcx", picture::kType24bit}});
  const ToolResult cased = Run({"rename", "x.lod", "notes.txt", "NOTES.TXT"});
  EXPECT_EQ(cased.exit_code, 0) << cased.standard_error;
  const TLOD renamed = testing::OpenArchive(Path("x.lod"));
  EXPECT_EQ(renamed.Entries.at(static_cast<std::size_t>(renamed.Find("notes.txt"))).NameText(),
            "NOTES.TXT");
  const ToolResult picture = Run({"rename", "x.lod", "stone.pcx", "Stone.PCX"});
  EXPECT_EQ(picture.exit_code, 0) << picture.standard_error;
  // The picture extracts as "Stone.bmp" under either name.
  const ToolResult extension = Run({"rename", "x.lod", "Stone.PCX", "Stone.bmp"});
  EXPECT_EQ(extension.exit_code, 0) << extension.standard_error;
  const ToolResult onto =
      Run({"rename", "--force", "--no-backup", "x.lod", "NOTES.TXT", "stone.BMP"});
  EXPECT_EQ(onto.exit_code, 0) << onto.standard_error;
  EXPECT_EQ(Entry("x.lod", "stone.bmp"), "notes");
}

// A crafted archive that holds such a pair already: removing both backs up
// neither, so both stay; extracting both writes neither, so neither takes
// the other's file. Each says so, and the rest goes on.
TEST_F(BackupFolderTest, ACraftedPairSharingOneFileIsKeptAndNamed) {
  MakeArchive("x.lod", {{"stone.pcx", "picture"}, {"stone.bmp", "text"}, {"notes.txt", "n"}},
              {{"stone.pcx", picture::kType24bit}});
  const ToolResult removed = Run({"remove", "x.lod", "stone.*", "notes.txt"});
  EXPECT_EQ(removed.exit_code, 1);
  for (const char* other : {"stone.pcx", "stone.bmp"}) {
    EXPECT_TRUE(Contains(removed.standard_error,
                         Format(messages::kBackupShared, {"stone.bmp", other})))
        << removed.standard_error;
  }
  EXPECT_EQ(Entry("x.lod", "stone.pcx"), "picture");
  EXPECT_EQ(Entry("x.lod", "stone.bmp"), "text");
  EXPECT_FALSE(Entry("x.lod", "notes.txt"));
  EXPECT_FALSE(fs::exists(Path("x.lod Backup/stone.bmp")));

  const ToolResult extracted = Run({"extract", "x.lod", "-C", "out"});
  EXPECT_EQ(extracted.exit_code, 1);
  EXPECT_TRUE(Contains(extracted.standard_error,
                       "entries \"stone.bmp\" and \"stone.pcx\" would both be written as"))
      << extracted.standard_error;
  EXPECT_FALSE(fs::exists(Path("out/stone.bmp")));
  const ToolResult forced = Run({"extract", "--force", "x.lod", "-C", "out", "stone.*"});
  EXPECT_EQ(forced.exit_code, 1);
  EXPECT_FALSE(fs::exists(Path("out/stone.bmp")));
}

// Where an older backup of the name keeps a new one from being written,
// every command that replaces or removes the entry says so on its line, in
// remove's words; --no-backup, which asked for none, says nothing of it.
TEST_F(BackupFolderTest, AnEntryChangedWithoutABackupIsSaidToBeSo) {
  MakeArchive("old.lod", {{"notes.txt", "one"}, {"gone.txt", "gone"}});
  MakeArchive("new.lod", {{"notes.txt", "two"}});
  ASSERT_EQ(Run({"diff", "old.lod", "new.lod", "--patch", "p.lod"}).exit_code, 0);
  MakeArchive("src.lod", {{"notes.txt", "from source"}});
  Write("notes.txt", "added");
  const std::string kept = std::string("; ") + messages::kNotBackedUpOlderKept + "\n";
  const struct {
    std::vector<std::string> arguments;
    std::string line;  // what the line begins with
  } cases[] = {
      {{"remove", "x.lod", "notes.txt"}, "removed notes.txt"},
      {{"add", "x.lod", "notes.txt"}, "notes.txt: stored notes.txt"},
      {{"copy", "src.lod", "x.lod"}, "copied notes.txt"},
      {{"apply", "x.lod", "p.lod"}, "removed gone.txt"},
      {{"apply", "x.lod", "p.lod"}, "replaced notes.txt"},
      {{"restore", "x.lod", "notes.txt"}, "restored notes.txt from"},
      {{"rename", "--force", "x.lod", "gone.txt", "notes.txt"}, "renamed gone.txt to notes.txt"},
  };
  for (const auto& c : cases) {
    fs::remove_all(Path("x.lod"));
    fs::remove_all(Path("x.lod Backup"));
    fs::copy_file(Path("old.lod"), Path("x.lod"));
    fs::create_directories(Path("x.lod Backup"));
    Write("x.lod Backup/notes.txt", "older");
    Write("x.lod Backup/gone.txt", "older");
    const ToolResult result = Run(c.arguments);
    EXPECT_EQ(result.exit_code, 0) << c.arguments[0] << "\n" << result.standard_error;
    const std::size_t at = result.standard_output.find(c.line);
    ASSERT_NE(at, std::string::npos) << c.line << "\n" << result.standard_output;
    const std::size_t end = result.standard_output.find('\n', at);
    const std::string line = result.standard_output.substr(at, end + 1 - at);
    EXPECT_TRUE(Contains(line, kept)) << line;
    EXPECT_EQ(testing::ReadFile(Path("x.lod Backup/notes.txt")), ToBytes("older"));

    std::vector<std::string> without = c.arguments;
    if (without[0] == "restore") continue;  // it has no --no-backup
    without.insert(without.begin() + 1, "--no-backup");
    fs::remove_all(Path("x.lod"));
    fs::copy_file(Path("old.lod"), Path("x.lod"));
    const ToolResult quiet = Run(without);
    EXPECT_EQ(quiet.exit_code, 0) << without[0] << "\n" << quiet.standard_error;
    EXPECT_FALSE(Contains(quiet.standard_output, messages::kNotBackedUpOlderKept))
        << quiet.standard_output;
  }
}

#ifndef _WIN32

// Calls swap once, at the first change of the given kind announced for a
// path that ends in the given text: the moment a racing user would choose.
class SwapAt : public os::FileWatcher {
 public:
  SwapAt(os::FileChange::Kind kind, std::string ending, std::function<void()> swap)
      : kind_(kind), ending_(std::move(ending)), swap_(std::move(swap)) {
    previous_ = os::WatchFileChanges(this);
  }
  ~SwapAt() override { os::WatchFileChanges(previous_); }
  SwapAt(const SwapAt&) = delete;
  SwapAt& operator=(const SwapAt&) = delete;
  bool Allow(const os::FileChange& change) override {
    const std::string_view path = change.path;
    if (swap_ && change.kind == kind_ && path.size() >= ending_.size() &&
        path.substr(path.size() - ending_.size()) == ending_) {
      std::exchange(swap_, nullptr)();
    }
    return true;
  }
  bool Swapped() const { return !swap_; }

 private:
  os::FileChange::Kind kind_;
  std::string ending_;
  std::function<void()> swap_;
  os::FileWatcher* previous_;
};

struct SwapCase {
  const char* what;
  // The command, with "@" before a name in the scratch folder.
  std::vector<std::string> arguments;
  // Whether the backup folder is there (holding the backup "notes.txt" and
  // a stray temporary file, whose sweep is the moment of the swap) or not
  // (the swap comes as the command makes it).
  bool folder_there;
  // What the victim's private folder holds besides "key.txt".
  bool private_notes;
  int exit_code;
  // The entry "notes.txt" afterwards.
  const char* notes_after;
};

class BackupFolderSwapTest : public BackupFolderTest,
                             public ::testing::WithParamInterface<SwapCase> {};

// Another user moves the backup folder away once the command has looked at
// it and puts a link to the victim's private folder in its place: nothing is
// read from or written into the private folder, and the command goes on in
// the folder it checked, or stops.
TEST_P(BackupFolderSwapTest, NothingReachesTheFolderALinkPutInItsPlaceLeadsTo) {
  const SwapCase& c = GetParam();
  MakeArchive("x.lod", {{"notes.txt", "current"}});
  Write("notes.txt", "newer");
  fs::create_directories(Path("private"));
  fs::permissions(Path("private"), fs::perms::owner_all);
  Write("private/key.txt", "secret key");
  if (c.private_notes) Write("private/notes.txt", "secret notes");
  const std::string folder = Path("x.lod Backup");
  if (c.folder_there) {
    fs::create_directories(folder);
    Write("x.lod Backup/notes.txt", "backed up");
    Write("x.lod Backup/.notes.txt.quern-tmp.AbCdEf", "stray");
  }
  const auto before = Snapshot("private");
  SwapAt swap(c.folder_there ? os::FileChange::Kind::kRemove : os::FileChange::Kind::kCreateDirectory,
              c.folder_there ? ".quern-tmp.AbCdEf" : " Backup", [&] {
                if (c.folder_there) fs::rename(folder, Path("moved away"));
                fs::create_directory_symlink(Path("private"), folder);
              });
  std::vector<std::string> arguments;
  for (const std::string& argument : c.arguments) {
    arguments.push_back(argument[0] == '@' ? Path(argument.substr(1)) : argument);
  }
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const int exit_code = RunCommand(arguments);
  const std::string said = ::testing::internal::GetCapturedStderr();
  ::testing::internal::GetCapturedStdout();

  EXPECT_TRUE(swap.Swapped()) << c.what;
  EXPECT_EQ(exit_code, c.exit_code) << c.what << "\n" << said;
  EXPECT_EQ(Snapshot("private"), before) << c.what;
  EXPECT_EQ(Entry("x.lod", "notes.txt"),
            c.notes_after ? std::optional<std::string>(c.notes_after) : std::nullopt)
      << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Commands, BackupFolderSwapTest,
    ::testing::Values(
        // Restore reads the backup from the folder it checked, not the
        // victim's file of that name.
        SwapCase{"restore", {"restore", "@x.lod", "notes.txt"}, true, true, 0, "backed up"},
        // The backup of the removed entry goes into the folder as it was
        // checked, now moved away.
        SwapCase{"remove", {"remove", "@x.lod", "notes.txt"}, true, false, 0, nullptr},
        // A backup that replaces older ones replaces nothing of the victim's.
        SwapCase{"add --overwrite-backup",
                 {"add", "--overwrite-backup", "@x.lod", "@notes.txt"},
                 true,
                 true,
                 0,
                 "newer"},
        // A link put where the folder is being made is refused, and the
        // entry stays.
        SwapCase{"remove, folder made", {"remove", "@x.lod", "notes.txt"}, false, false, 1,
                 "current"}),
    [](const auto& info) { return CaseName(info.param.what); });

TEST_F(BackupFolderTest, TheBackupOfAnEntryRemovedAfterASwapIsInTheFolderThatWasChecked) {
  MakeArchive("x.lod", {{"notes.txt", "current"}});
  fs::create_directories(Path("private"));
  fs::create_directories(Path("x.lod Backup"));
  Write("x.lod Backup/.notes.txt.quern-tmp.AbCdEf", "stray");
  SwapAt swap(os::FileChange::Kind::kRemove, ".quern-tmp.AbCdEf", [&] {
    fs::rename(Path("x.lod Backup"), Path("moved away"));
    fs::create_directory_symlink(Path("private"), Path("x.lod Backup"));
  });
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(RunCommand({"remove", Path("x.lod"), "notes.txt"}), kExitSuccess);
  const std::string said = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(testing::ReadFile(Path("moved away/notes.txt")), ToBytes("current"));
  EXPECT_TRUE(Contains(said, "removed notes.txt, backup " + Path("x.lod Backup/notes.txt")))
      << said;
  EXPECT_TRUE(fs::is_empty(Path("private")));
}

// What another user (uid 12345) or a link put at a backup's name is no older
// backup: every command that would replace or remove the entry keeps it,
// names that file and says how to go on; --no-backup goes on.
struct PlantCase {
  const char* what;
  std::vector<std::string> arguments;
};

class PlantedBackupTest : public BackupFolderTest,
                          public ::testing::WithParamInterface<PlantCase> {};

TEST_P(PlantedBackupTest, IsNoBackupAndTheEntryStays) {
  const PlantCase& c = GetParam();
  MakeArchive("x.lod", {{"notes.txt", "current"}, {"other.txt", "other"}});
  MakeArchive("src.lod", {{"notes.txt", "from source"}});
  Write("notes.txt", "newer");
  fs::create_directories(Path("x.lod Backup"));
  const std::string planted = Path("x.lod Backup/notes.txt");
  const std::vector<std::pair<std::string, std::function<bool()>>> plants = {
      {"another user's file",
       [&] {
         Write("x.lod Backup/notes.txt", "planted");
         return geteuid() == 0 && chown(planted.c_str(), 12345, 12345) == 0;
       }},
      {"a link",
       [&] {
         Write("elsewhere.txt", "elsewhere");
         fs::create_symlink(Path("elsewhere.txt"), planted);
         return true;
       }},
      {"a folder",
       [&] {
         fs::create_directories(planted);
         return true;
       }},
      {"a pipe", [&] { return mkfifo(planted.c_str(), 0644) == 0; }},
  };
  for (const auto& [kind, plant] : plants) {
    fs::remove_all(planted);
    if (!plant()) {
      std::cout << "left out (needs root): " << kind << "\n";
      continue;
    }
    const ToolResult refused = Run(c.arguments);
    EXPECT_EQ(refused.exit_code, 1) << c.what << ", " << kind;
    EXPECT_TRUE(Contains(refused.standard_error, "\"" + planted + "\" is no backup"))
        << c.what << ", " << kind << "\n" << refused.standard_error;
    EXPECT_TRUE(Contains(refused.standard_error, messages::kNoBackupOption))
        << c.what << ", " << kind << "\n" << refused.standard_error;
    EXPECT_EQ(Entry("x.lod", "notes.txt"), "current") << c.what << ", " << kind;
    EXPECT_FALSE(Contains(refused.standard_output, "notes.txt")) << refused.standard_output;
  }
  std::vector<std::string> without = c.arguments;
  without.insert(without.begin() + 1, "--no-backup");
  const ToolResult went_on = Run(without);
  EXPECT_EQ(went_on.exit_code, 0) << c.what << "\n" << went_on.standard_error;
  EXPECT_NE(Entry("x.lod", "notes.txt"), "current") << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Commands, PlantedBackupTest,
    ::testing::Values(PlantCase{"remove", {"remove", "x.lod", "notes.txt"}},
                      PlantCase{"add", {"add", "x.lod", "notes.txt"}},
                      PlantCase{"copy", {"copy", "src.lod", "x.lod"}},
                      PlantCase{"rename --force",
                                {"rename", "--force", "x.lod", "other.txt", "notes.txt"}}),
    [](const auto& info) { return CaseName(info.param.what); });

#endif

}  // namespace
}  // namespace quern
