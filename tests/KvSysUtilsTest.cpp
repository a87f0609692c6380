// Whole-file loads and saves, folders, and system errors.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Os.h"
#include "support/KvSysUtils.h"
#include "tests/TestSupport.h"

namespace quern {
namespace {

using testing::TempDir;

TEST(KvSysUtilsTest, LoadingAMissingFileRaisesTheSystemsError) {
  TempDir dir;
  try {
    LoadFileBytes(dir / "missing.txt");
    FAIL() << "no exception";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.ErrorCode(), 2u);
#ifdef _WIN32
    const std::string text = e.what();
    EXPECT_EQ(text.rfind("System Error.  Code: 2.\r\n", 0), 0u) << text;
    EXPECT_NE(text.back(), '.');  // the system's text without its full stop
#else
    EXPECT_STREQ(e.what(), "System Error.  Code: 2.\nNo such file or directory");
#endif
  }
}

TEST(KvSysUtilsTest, SavedBytesLoadBackAndEmptyFilesStayEmpty) {
  TempDir dir;
  const TByteDynArray bytes = {0, 1, 2, 255};
  SaveFileBytes(dir / "a.bin", bytes);
  EXPECT_EQ(LoadFileBytes(dir / "a.bin"), bytes);
  SaveFileText(dir / "empty.txt", "");
  EXPECT_TRUE(std::filesystem::exists(dir / "empty.txt"));
  EXPECT_TRUE(LoadFileBytes(dir / "empty.txt").empty());
  EXPECT_EQ(LoadFileText(dir / "a.bin"), std::string("\0\1\2\xFF", 4));
}

TEST(KvSysUtilsTest, SavingMakesMissingFoldersAndReplacesReadOnlyFiles) {
  TempDir dir;
  const std::string path = dir / "x/y/z/file.txt";
  SaveFileText(path, "first");
  ASSERT_EQ(LoadFileText(path), "first");
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  SaveFileText(path, "second");
  EXPECT_EQ(LoadFileText(path), "second");
  // No temporary file is left beside the target.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "x/y/z"),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(KvSysUtilsTest, AFailedSaveLeavesTheOldFileAsItWas) {
  TempDir dir;
  std::filesystem::create_directory(dir / "taken");
  // A folder holds the target's name: the save fails and nothing is touched.
  EXPECT_THROW(SaveFileText(dir / "taken", "text"), EOSError);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "taken"));
  // A file holds the name of a folder the path needs.
  SaveFileText(dir / "plain", "keep");
  EXPECT_THROW(SaveFileText(dir / "plain/inner.txt", "text"), EOSError);
  EXPECT_EQ(LoadFileText(dir / "plain"), "keep");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                          std::filesystem::directory_iterator()),
            2);
}

// A watcher of the files' changes that lets every change go ahead. While one
// is installed, a file is written through a temporary name, as the watcher
// hears of files by their names; else without a name until done, where the
// system can.
struct AllowAll : os::FileWatcher {
  bool Allow(const os::FileChange&) override { return true; }
};

// The names in a folder, sorted.
std::vector<std::string> NamesIn(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Nothing of a write that fails part way stays, and a file it was to replace
// stays as it was, whichever way the file is made.
TEST(KvSysUtilsTest, AWriteThatFailsPartWayLeavesNoFile) {
  for (const bool watched : {false, true}) {
    for (const bool replace : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "watched " << watched << ", replace " << replace);
      AllowAll watcher;
      os::FileWatcher* const before = watched ? os::WatchFileChanges(&watcher) : nullptr;
      TempDir dir;
      if (replace) SaveFileText(dir / "part.bin", "older");
      const os::Folder folder = os::Folder::Open(dir.Path().string());
      EXPECT_THROW(WriteFileIn(
                       folder, "part.bin",
                       [](TStream& file) {
                         file.WriteBuffer("first rows", 10);
                         throw Exception("the rest cannot be made");
                       },
                       replace),
                   Exception);
      if (watched) os::WatchFileChanges(before);
      EXPECT_EQ(NamesIn(dir), replace ? std::vector<std::string>{"part.bin"}
                                      : std::vector<std::string>{});
      if (replace) {
        EXPECT_EQ(LoadFileText(dir / "part.bin"), "older");
      }
    }
  }
}

// A new file takes its name only where nothing is, also where something
// appeared there while it was written, and never writes through a link; a
// file that replaces replaces the link itself. Either way it is made.
TEST(KvSysUtilsTest, AFileWrittenInAFolderNeverTakesAnothersPlaceUnasked) {
  for (const bool watched : {false, true}) {
    SCOPED_TRACE(watched);
    AllowAll watcher;
    os::FileWatcher* const before = watched ? os::WatchFileChanges(&watcher) : nullptr;
    TempDir dir;
    SaveFileText(dir / "taken.txt", "precious");
    SaveFileText(dir / "victim.txt", "precious");
    const os::Folder folder = os::Folder::Open(dir.Path().string());
    const auto write = [](TStream& file) { file.WriteBuffer("new", 3); };
    // Another program puts something at the name while the file is written.
    const auto planted = [&](TStream& file) {
#ifdef _WIN32
      SaveFileText(dir / "late.txt", "theirs");
#else
      std::filesystem::create_symlink(dir / "victim.txt", dir / "late.txt");
#endif
      write(file);
    };
    EXPECT_FALSE(WriteFileIn(folder, "taken.txt", write, false));
    EXPECT_FALSE(WriteFileIn(folder, "late.txt", planted, false));
    EXPECT_TRUE(WriteFileIn(folder, "new.txt", write, false));
#ifndef _WIN32
    std::filesystem::create_symlink(dir / "victim.txt", dir / "link.txt");
    EXPECT_TRUE(WriteFileIn(folder, "link.txt", write, true));
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "link.txt"));
    EXPECT_EQ(LoadFileText(dir / "link.txt"), "new");
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "late.txt"));
#endif
    if (watched) os::WatchFileChanges(before);
    EXPECT_EQ(LoadFileText(dir / "taken.txt"), "precious");
    EXPECT_EQ(LoadFileText(dir / "victim.txt"), "precious");
    EXPECT_EQ(LoadFileText(dir / "new.txt"), "new");
#ifdef _WIN32
    EXPECT_EQ(NamesIn(dir),
              (std::vector<std::string>{"late.txt", "new.txt", "taken.txt", "victim.txt"}));
#else
    EXPECT_EQ(NamesIn(dir), (std::vector<std::string>{"late.txt", "link.txt", "new.txt",
                                                      "taken.txt", "victim.txt"}));
#endif
  }
}

TEST(KvSysUtilsTest, SaveNewNeverReplaces) {
  TempDir dir;
  EXPECT_TRUE(SaveNewFileBuffer(dir / "new.bin", "abc", 3));
  EXPECT_FALSE(SaveNewFileBuffer(dir / "new.bin", "xyz", 3));
  EXPECT_EQ(LoadFileText(dir / "new.bin"), "abc");
}

TEST(KvSysUtilsTest, CreateFolderPath) {
  TempDir dir;
  EXPECT_TRUE(CreateFolderPath(""));
  EXPECT_TRUE(CreateFolderPath(dir.Path().string()));
  EXPECT_TRUE(CreateFolderPath(dir / "a/b/c/"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "a/b/c"));
  testing::WriteFile(dir / "file", std::string("x"));
  EXPECT_FALSE(CreateFolderPath(dir / "file"));
  EXPECT_FALSE(CreateFolderPath(dir / "file/below"));
}

TEST(KvSysUtilsTest, FileNameParts) {
  // "/" separates folders on Windows too.
  EXPECT_EQ(ExtractFilePath("/a/b/c.txt"), "/a/b/");
  EXPECT_EQ(ExtractFileName("/a/b/c.txt"), "c.txt");
  EXPECT_EQ(ExtractFilePath("c.txt"), "");
  EXPECT_EQ(ExtractFileName("dir/"), "");
}

// Another run's sweep of stray temporaries, at the worst moment: just as a
// save moves its temporary file into place. The temporary is held until it
// is in place, so the sweep passes it over and the save succeeds.
class SweepBeforeMoves : public os::FileWatcher {
 public:
  explicit SweepBeforeMoves(std::string folder) : folder_(std::move(folder)) {
    previous_ = os::WatchFileChanges(this);
  }
  ~SweepBeforeMoves() override { os::WatchFileChanges(previous_); }
  bool Allow(const os::FileChange& change) override {
    if (change.kind == os::FileChange::Kind::kMove) RemoveStaleTemporaries(folder_);
    return true;
  }

 private:
  std::string folder_;
  os::FileWatcher* previous_;
};

TEST(KvSysUtilsTest, ASweepOfStrayTemporariesLeavesASaveInProgressAlone) {
  TempDir dir;
  const std::string folder = dir.Path().string() + os::PathDelimiter();
  testing::WriteFile(dir / "old.bin", std::string("old"));
  SweepBeforeMoves sweep(folder);
  EXPECT_NO_THROW(SaveFileText(dir / "old.bin", "replaced"));
  EXPECT_TRUE(SaveNewFileBuffer(dir / "new.bin", "new", 3));
  EXPECT_EQ(LoadFileText(dir / "old.bin"), "replaced");
  EXPECT_EQ(LoadFileText(dir / "new.bin"), "new");
}

}  // namespace
}  // namespace quern
