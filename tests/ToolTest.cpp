// The tool run as a user runs it: a copy named after its archive, in a folder
// of its own.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <thread>

#include "lod/LOD.h"
#include "tests/ArchiveProbe.h"
#include "tests/ToolRunner.h"

namespace quern {
namespace {

using testing::Bytes;
using testing::TempDir;
using testing::ToolCopy;
using testing::ToolResult;

using testing::OpenArchive;

// A missing entry and an empty one both come back as empty Bytes, so a test that must prove an
// entry exists has to compare with contents that are not empty.
Bytes EntryContents(const std::string& archive, const std::string& name) {
  const auto entry = testing::ReadEntry(archive, name);
  return entry ? entry->contents : Bytes();
}

// Each test gets a new folder and a new copy of the tool, so no archive or backup carries over
// from one test to the next.
class ToolTest : public ::testing::Test {
 protected:
  // Must stay declared before tool_: the copy is made inside this folder, and members are built in
  // the order of their declaration.
  TempDir dir_;
  ToolCopy tool_{dir_, "h3bitmap"};
};

TEST_F(ToolTest, StoresAFileIntoANewArchiveBesideItself) {
  testing::WriteFile(dir_ / "notes.txt", std::string("Remember the quern stones, all of them."));
  const ToolResult result = tool_.Run({"/Silent", "notes.txt"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.standard_error, "");
  TLOD lod = OpenArchive(tool_.Archive());
  ASSERT_EQ(lod.Header.Count, 1);
  // The size of an archive without entries, as the missing-file test below checks, so the first
  // entry's data starts right where that empty archive ended.
  EXPECT_EQ(lod.Entries[0].Offset, 320092);
  EXPECT_EQ(lod.Entries[0].FileType, 2);
  EXPECT_GT(lod.Entries[0].PackedSize, 0);
  EXPECT_EQ(EntryContents(tool_.Archive(), "notes.txt"), testing::ReadFile(dir_ / "notes.txt"));
}

TEST_F(ToolTest, ReplacingSavesTheOldContentsFirst) {
  testing::WriteFile(dir_ / "notes.txt", std::string("old"));
  ASSERT_EQ(tool_.Run({"/Silent", "notes.txt"}).exit_code, 0);
  // Nothing was replaced by the first store, so there was nothing to back up.
  EXPECT_FALSE(std::filesystem::exists(tool_.Archive() + " Backup"));
  testing::WriteFile(dir_ / "notes.txt", std::string("new"));
  // The switch comes after the file name here, to show that the order of the two does not matter.
  ASSERT_EQ(tool_.Run({"notes.txt", "/Silent"}).exit_code, 0);
  EXPECT_EQ(testing::ReadFile(tool_.Archive() + " Backup/notes.txt"), testing::ToBytes("old"));
  EXPECT_EQ(EntryContents(tool_.Archive(), "notes.txt"), testing::ToBytes("new"));

  testing::WriteFile(dir_ / "notes.txt", std::string("newer"));
  ASSERT_EQ(tool_.Run({"/Silent", "notes.txt"}).exit_code, 0);  // the first backup stays
  EXPECT_EQ(testing::ReadFile(tool_.Archive() + " Backup/notes.txt"), testing::ToBytes("old"));
  testing::WriteFile(dir_ / "notes.txt", std::string("newest"));
  // With both switches given, /NoBackup wins: the backup still holds "old" although the archive's
  // "newer" is being replaced by "newest".
  ASSERT_EQ(tool_.Run({"/Silent", "/NoBackup", "/OverwriteBackup", "notes.txt"}).exit_code, 0);
  EXPECT_EQ(testing::ReadFile(tool_.Archive() + " Backup/notes.txt"), testing::ToBytes("old"));
  // The previous run left "newest" in the archive, so storing the same file again moves exactly
  // that into the backup. "newer" never reaches it, having been replaced under /NoBackup.
  ASSERT_EQ(tool_.Run({"/Silent", "/OverwriteBackup", "notes.txt"}).exit_code, 0);
  EXPECT_EQ(testing::ReadFile(tool_.Archive() + " Backup/notes.txt"), testing::ToBytes("newest"));
}

// Covers both an empty command line and one of switches alone: the run succeeds silently and does
// not even create the archive.
TEST_F(ToolTest, WithoutAFileArgumentNothingHappens) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, {"/Silent", "/NoBackup"}}) {
    const ToolResult result = tool_.Run(arguments);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.standard_error, "");
    EXPECT_FALSE(std::filesystem::exists(tool_.Archive()));
  }
}

TEST_F(ToolTest, AFailureIsReportedWithItsAddressAndExitCode1) {
  const ToolResult result = tool_.Run({"/Silent", "missing.txt"});
  EXPECT_EQ(result.exit_code, 1);
#ifdef _WIN32
  // The system's text, and the report's line end, are Windows' own.
  const std::string report = "System Error.  Code: 2.\r\n";
  const std::string& written = result.raw_standard_error;
  EXPECT_NE(written.find(" at "), std::string::npos) << written;
  EXPECT_EQ(written.substr(written.size() - 2), "\r\n");
#else
  const std::string report = "System Error.  Code: 2.\nNo such file or directory at ";
  const std::string& written = result.raw_standard_error;
  EXPECT_EQ(written.back(), '\n');
#endif
  // rfind with position 0 matches only at the start, so the report must come first in the output.
  // What follows " at " is an address that can differ between builds and is left unchecked.
  EXPECT_EQ(written.rfind(report, 0), 0u) << written;
  // The archive was made before the input was read, and stays.
  EXPECT_EQ(std::filesystem::file_size(tool_.Archive()), 320092u);
}

TEST_F(ToolTest, WithoutSilentAndWithoutADisplayTheReportStillReachesStandardError) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows shows the report in a message box, which waits for a person";
#endif
  // RunTool takes DISPLAY and WAYLAND_DISPLAY out of the child's environment, so this holds on a
  // desktop too, where a message box would otherwise wait for someone.
  const ToolResult result = tool_.Run({"missing.txt"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.standard_error.find("No such file or directory at "), std::string::npos);
}

TEST_F(ToolTest, AtPrefixFoldersAndTheFileNamePart) {
  std::filesystem::create_directory(dir_ / "sub");
  testing::WriteFile(dir_ / "sub/Hero.TXT", std::string("hero"));
  testing::WriteFile(dir_ / "noext", std::string("plain"));
  // Both the "@" and the folders must be dropped: the entry is looked up as "Hero.TXT", and
  // NameText then shows that its capitals were kept.
  ASSERT_EQ(tool_.Run({"/Silent", "@" + (dir_ / "sub/Hero.TXT")}).exit_code, 0);
  // Exit code 0 although missing.txt does not exist shows that only the first file argument is
  // stored.
  ASSERT_EQ(tool_.Run({"/Silent", "noext", "missing.txt"}).exit_code, 0);
  TLOD lod = OpenArchive(tool_.Archive());
  ASSERT_GE(lod.Find("Hero.TXT"), 0);
  EXPECT_EQ(lod.Entries[static_cast<std::size_t>(lod.Find("Hero.TXT"))].NameText(), "Hero.TXT");
  // A name without an extension gets type 1, where notes.txt got type 2 in the first test.
  EXPECT_EQ(lod.Entries[static_cast<std::size_t>(lod.Find("noext"))].FileType, 1);
}

// The name used has 20 bytes. The archive is still created, as for a missing input, but it must
// end up with no entries.
TEST_F(ToolTest, ANameLongerThan15BytesFailsAndChangesNothing) {
  testing::WriteFile(dir_ / "a-very-long-name.txt", std::string("x"));
  const ToolResult result = tool_.Run({"/Silent", "a-very-long-name.txt"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(
      result.standard_error.find("File name length must not exceed 15 symbols (LOD, line 461) at "),
      std::string::npos);
  EXPECT_EQ(OpenArchive(tool_.Archive()).Header.Count, 0);
}

TEST_F(ToolTest, ALinkChoosesTheArchiveByItsOwnName) {
#ifdef _WIN32
  GTEST_SKIP() << "needs symbolic links";
#else
  // The link leads to the h3bitmap copy but is started by its own path. An archive named
  // h3sprite.lod therefore shows that the tool goes by the name it was started under, not by the
  // file the link resolves to.
  ASSERT_EQ(symlink(tool_.Path().c_str(), (dir_ / "h3sprite").c_str()), 0);
  testing::WriteFile(dir_ / "a.txt", std::string("sprite data"));
  ASSERT_EQ(
      testing::RunTool(dir_ / "h3sprite", dir_.Path().string(), {"/Silent", "a.txt"}).exit_code, 0);
  EXPECT_TRUE(std::filesystem::exists(dir_ / "h3sprite.lod"));
  EXPECT_FALSE(std::filesystem::exists(tool_.Archive()));
#endif
}

TEST_F(ToolTest, ADamagedArchiveIsReportedAndLeftAlone) {
  // The explicit length 4 keeps the zero byte after "LOD", which a plain literal would lose. The
  // signature is thus right while the 20 bytes after it are not, and the file is far shorter than
  // an empty archive.
  testing::WriteFile(tool_.Archive(), std::string("LOD\0", 4) + std::string(20, '\xFF'));
  const Bytes before = testing::ReadFile(tool_.Archive());
  testing::WriteFile(dir_ / "a.txt", std::string("data"));
  const ToolResult result = tool_.Run({"/Silent", "a.txt"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.standard_error.find(" at "), std::string::npos);
  EXPECT_EQ(testing::ReadFile(tool_.Archive()), before);
}

// Eight processes store into one archive at once. If two of them worked from the same old state,
// the later write would drop the other's entry, and the contents check at the end would find it
// missing.
TEST_F(ToolTest, RunsAtTheSameTimeLoseNoEntry) {
  constexpr int kRuns = 8;
  for (int i = 0; i < kRuns; ++i) {
    // Lengths from 100 to 107 and letters from 'a' to 'h' make every file different, so entries
    // that were swapped or mixed show up as well as lost ones.
    testing::WriteFile(dir_ / ("f" + std::to_string(i) + ".txt"),
                       std::string(100 + static_cast<std::size_t>(i), 'a' + static_cast<char>(i)));
  }
  // Every run also races to create the archive.
  std::vector<std::thread> runs;
  // Each thread writes only its own element, so no lock is needed, and the results are read after
  // all joins. Starting at -1 keeps an unset code from passing as success.
  std::vector<int> codes(kRuns, -1);
  for (int i = 0; i < kRuns; ++i) {
    // i is captured by value because the loop changes it while the threads run.
    runs.emplace_back([&, i] {
      codes[static_cast<std::size_t>(i)] =
          tool_.Run({"/Silent", "f" + std::to_string(i) + ".txt"}).exit_code;
    });
  }
  for (std::thread& run : runs) run.join();
  for (int code : codes) EXPECT_EQ(code, 0);
  for (int i = 0; i < kRuns; ++i) {
    const std::string name = "f" + std::to_string(i) + ".txt";
    EXPECT_EQ(EntryContents(tool_.Archive(), name), testing::ReadFile(dir_ / name)) << name;
  }
}

#ifndef _WIN32
// A pipe as the file argument is refused at once, named, and never waited on
// (the run held nothing then, but it never ended).
TEST_F(ToolTest, APipeAsTheFileIsRefusedWithoutWaiting) {
  for (const char* name : {"pipe.txt", "pipe.bmp"}) {
    const std::string pipe = dir_ / name;
    ASSERT_EQ(mkfifo(pipe.c_str(), 0666), 0);
    // If the tool did wait on the pipe, the helper would open it for writing after five seconds,
    // so that the run can go on and the checks below can fail instead of the test hanging.
    const ToolResult result = testing::RunReleasingPipe(pipe, [&] {
      return tool_.Run({"/Silent", name});
    });
    EXPECT_EQ(result.exit_code, 1) << name;
    EXPECT_NE(result.standard_error.find(name), std::string::npos) << result.standard_error;
    // The first letter is left out so that the text matches whether it begins with "Not" or "not".
    EXPECT_NE(result.standard_error.find("ot an ordinary file"), std::string::npos)
        << result.standard_error;
  }
}
#endif

}  // namespace
}  // namespace quern
