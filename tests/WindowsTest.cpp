// What only the Windows build does: drive paths and both delimiters, names
// with spaces, files that another program holds open, the read-only
// attribute, an executable named in capitals, and the command's "/" switches
// and CR LF lines.
#ifdef _WIN32
#include <gtest/gtest.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// The system interface's name, not the system's macro.
#undef ReplaceFile

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/Os.h"
#include "support/KvStrUtils.h"
#include "support/KvSysUtils.h"
#include "tests/ArchiveProbe.h"
#include "tests/ToolRunner.h"

namespace quern {
namespace {

using testing::TempDir;
using testing::ToolCopy;
using testing::ToolResult;

TEST(WindowsPathTest, DrivesAndBothDelimitersEndTheFolderPart) {
  struct Case {
    const char* path;
    const char* folder;
    const char* name;
    const char* extension;
  };
  const Case cases[] = {
      {"C:\\art\\Sky.bmp", "C:\\art\\", "Sky.bmp", ".bmp"},
      {"C:/art/Sky.bmp", "C:/art/", "Sky.bmp", ".bmp"},
      {"C:\\art/Sky.bmp", "C:\\art/", "Sky.bmp", ".bmp"},
      {"C:Sky.bmp", "C:", "Sky.bmp", ".bmp"},
      {"C:\\art.v2\\Sky", "C:\\art.v2\\", "Sky", ""},
      {"D:", "D:", "", ""},
      {"\\\\server\\share\\a.txt", "\\\\server\\share\\", "a.txt", ".txt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExtractFilePath(c.path), c.folder) << c.path;
    EXPECT_EQ(ExtractFileName(c.path), c.name) << c.path;
    EXPECT_EQ(ExtractFileExt(c.path), c.extension) << c.path;
  }
  EXPECT_EQ(ChangeFileExt(ExtractFileName("C:/art/Sky.bmp"), ".pcx"), "Sky.pcx");
}

TEST(WindowsPathTest, FullPathNamesAndTheExecutablesOwnPath) {
  char cwd[MAX_PATH];
  ASSERT_NE(GetCurrentDirectoryA(MAX_PATH, cwd), 0u);
  std::string folder = cwd;
  if (folder.back() != '\\') folder += '\\';
  EXPECT_EQ(os::FullPathName("x.lod"), folder + "x.lod");
  EXPECT_EQ(os::FullPathName("C:\\a\\.\\b\\..\\c"), "C:\\a\\c");
  EXPECT_EQ(os::FullPathName("C:/a//b/"), "C:\\a\\b\\");
  const std::string exe = os::ExecutablePath(nullptr);
  EXPECT_TRUE(SameText(ExtractFileName(exe), "quern_tests.exe")) << exe;
  EXPECT_TRUE(os::FileExists(exe)) << exe;
}

class WindowsToolTest : public ::testing::Test {
 protected:
  // Stores the argument and answers the run's report.
  std::string Store(const std::vector<std::string>& arguments) {
    const ToolResult result = tool_.Run(arguments);
    EXPECT_EQ(result.exit_code, 0) << result.standard_error;
    return result.standard_error;
  }

  bool Holds(const std::string& name) const {
    return testing::ReadEntry(tool_.Archive(), name).has_value();
  }

  TempDir dir_;
  ToolCopy tool_{dir_, "h3bitmap"};
};

TEST_F(WindowsToolTest, DrivePathsBothDelimitersAndNamesWithSpaces) {
  std::filesystem::create_directory(dir_ / "art folder");
  for (const std::string name : {"my notes.txt", "b.txt", "c.txt"}) {
    testing::WriteFile(dir_ / ("art folder\\" + name), "contents of " + name);
  }
  testing::WriteFile(dir_ / "d e.txt", std::string("in the tool's folder"));
  const std::string full = os::FullPathName(dir_ / "art folder");  // C:\...\art folder
  std::string forward = full;
  std::replace(forward.begin(), forward.end(), '\\', '/');
  const std::string drive = full.substr(0, 2);  // the tool runs in its own folder

  EXPECT_EQ(Store({"/Silent", full + "\\my notes.txt"}), "");
  EXPECT_EQ(Store({forward + "/b.txt", "/Silent"}), "");
  EXPECT_EQ(Store({"/Silent", "@" + full + "\\c.txt"}), "");
  EXPECT_EQ(Store({"/Silent", drive + "d e.txt"}), "");
  for (const char* name : {"my notes.txt", "b.txt", "c.txt", "d e.txt"}) {
    EXPECT_TRUE(Holds(name)) << name;
  }
  EXPECT_EQ(testing::OpenArchive(tool_.Archive()).Header.Count, 4);
}

// A file that another program holds without sharing is waited for, and the
// store goes ahead once it is let go.
TEST_F(WindowsToolTest, AFileHeldOpenElsewhereIsWaitedFor) {
  testing::WriteFile(dir_ / "a.txt", std::string("first"));
  ASSERT_EQ(Store({"/Silent", "a.txt"}), "");
  testing::WriteFile(dir_ / "b.txt", std::string("second"));
  for (const std::string& held : {tool_.Archive(), dir_ / "b.txt"}) {
    const HANDLE handle = CreateFileA(held.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE) << held;
    std::thread release([handle] {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      CloseHandle(handle);
    });
    const std::string report = Store({"/Silent", "/NoBackup", "b.txt"});
    release.join();
    EXPECT_EQ(report, "") << held;
    EXPECT_TRUE(Holds("b.txt")) << held;
  }
  // Past the wait, the run fails with a message that says what to do.
  EXPECT_EQ(os::ErrorText(os::kErrorLockTimeout),
            "The file is in use by another program (waited 30 seconds for it)");
}

TEST_F(WindowsToolTest, AReadOnlyBackupIsReplaced) {
  testing::WriteFile(dir_ / "a.txt", std::string("old contents"));
  ASSERT_EQ(Store({"/Silent", "a.txt"}), "");
  ASSERT_EQ(Store({"/Silent", "a.txt"}), "");
  const std::string backup = tool_.Archive() + " Backup\\a.txt";
  ASSERT_TRUE(SetFileAttributesA(backup.c_str(), FILE_ATTRIBUTE_READONLY));
  // A read-only backup is replaced all the same.
  testing::WriteFile(dir_ / "a.txt", std::string("new contents"));
  ASSERT_EQ(Store({"/Silent", "a.txt"}), "");
  ASSERT_EQ(Store({"/Silent", "/OverwriteBackup", "a.txt"}), "");
  EXPECT_EQ(testing::ReadFile(backup), testing::ToBytes("new contents"));

  ASSERT_TRUE(SetFileAttributesA(backup.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  EXPECT_TRUE(os::ClearReadOnly(backup));
  // Only the read-only bit goes.
  EXPECT_EQ(GetFileAttributesA(backup.c_str()) & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN),
            static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN));
  EXPECT_FALSE(os::ClearReadOnly(dir_ / "missing.txt"));
}

TEST_F(WindowsToolTest, AnExecutableNamedInCapitalsWorksOnItsArchive) {
  testing::WriteFile(dir_ / "a.txt", std::string("stored by the first copy"));
  ASSERT_EQ(Store({"/Silent", "a.txt"}), "");
  const std::string upper = dir_ / "H3BITMAP.EXE";
  std::filesystem::rename(tool_.Path(), upper);
  testing::WriteFile(dir_ / "b.txt", std::string("stored by the second copy"));
  const ToolResult result = testing::RunTool(upper, dir_.Path().string(), {"/Silent", "b.txt"});
  EXPECT_EQ(result.exit_code, 0) << result.standard_error;
  // Names differ in case only: one archive, holding both.
  int archives = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) {
    archives += SameText(entry.path().filename().string(), "h3bitmap.lod");
  }
  EXPECT_EQ(archives, 1);
  EXPECT_TRUE(Holds("a.txt"));
  EXPECT_TRUE(Holds("b.txt"));
}

// The command on Windows: "/" begins a switch only where the command has
// that switch; a "/"-rooted path is an argument, and the paths it prints use
// one delimiter.
class WindowsCommandTest : public ::testing::Test {
 protected:
  ToolResult Run(const std::vector<std::string>& arguments) const { return tool_.Run(arguments); }
  // A file of the scratch folder by a path rooted at "/": on the current
  // drive ("C:\\x" is "/x"), or under wine, which takes such a path as one
  // of the host, the host's path.
  std::string Rooted(const std::string& name) const {
    const std::string full = os::FullPathName(dir_ / name);
    using UnixName = char* (*)(const wchar_t*);
    const auto unix_name = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    if (unix_name != nullptr) {
      const std::wstring wide(full.begin(), full.end());
      char* host = unix_name(wide.c_str());
      const std::string rooted = host != nullptr ? host : "";
      HeapFree(GetProcessHeap(), 0, host);
      return rooted;
    }
    std::string path = full.substr(2);
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
  }

  TempDir dir_;
  ToolCopy tool_{dir_, "quernpack"};
};

TEST_F(WindowsCommandTest, OnlyItsOwnSwitchesBeginWithASlash) {
  testing::WriteFile(dir_ / "n.txt", std::string("a note"));
  const ToolResult added = Run({"add", Rooted("x.lod"), "n.txt"});
  ASSERT_EQ(added.exit_code, 0) << added.standard_error;
  EXPECT_TRUE(testing::ReadEntry(dir_ / "x.lod", "n.txt").has_value());
  EXPECT_EQ(Run({"list", Rooted("x.lod"), "/L"}).standard_output.rfind("name ", 0), 0u);
  // Its own switches, in any letter case; "/C" takes its value.
  const ToolResult extracted = Run({"extract", "x.lod", "/C", "out", "/Force"});
  EXPECT_EQ(extracted.exit_code, 0) << extracted.standard_error;
  EXPECT_TRUE(std::filesystem::exists(dir_ / "out\\n.txt"));
  // An option it does not know is a usage error; an unknown "/word" is an
  // argument, here one too many.
  for (const char* unknown : {"--bogus", "-b", "/bogus"}) {
    const ToolResult refused = Run({"list", "x.lod", unknown});
    EXPECT_EQ(refused.exit_code, 2) << unknown;
    EXPECT_NE(refused.standard_error.find("quernpack list --help"), std::string::npos)
        << refused.standard_error;
  }
  // The archive-named tool takes a "/"-rooted path as its file argument.
  const ToolCopy named(dir_, "h3bitmap");
  const ToolResult stored = named.Run({"/Silent", Rooted("n.txt")});
  EXPECT_EQ(stored.exit_code, 0) << stored.standard_error;
  EXPECT_TRUE(testing::ReadEntry(named.Archive(), "n.txt").has_value());
}

TEST_F(WindowsCommandTest, EveryLineEndsInCrLfAndAPathHasOneDelimiter) {
  testing::WriteFile(dir_ / "n.txt", std::string("a note"));
  const std::string forward = Rooted("ex");
  const std::vector<std::vector<std::string>> runs = {
      {"--help"},         {"add", "--help"},     {"add", "x.lod"},
      {"frobnicate"},     {"add", "x.lod", "n.txt", "none.txt"},
      {"list", "x.lod"},  {"extract", "x.lod", "-C", forward},
      {"list", "y.lod"},  {"extract", "x.lod", "-C", forward},
  };
  for (const auto& arguments : runs) {
    const ToolResult result = Run(arguments);
    for (const std::string* text : {&result.raw_standard_output, &result.raw_standard_error}) {
      std::size_t bare = 0;
      for (std::size_t i = 0; i < text->size(); ++i) {
        bare += (*text)[i] == '\n' && (i == 0 || (*text)[i - 1] != '\r');
      }
      EXPECT_EQ(bare, 0u) << arguments.front() << ": " << *text;
      EXPECT_TRUE(text->empty() || text->back() == '\n') << arguments.front() << ": " << *text;
    }
  }
  const ToolResult extracted = Run({"extract", "x.lod", "-C", forward, "--force"});
  EXPECT_EQ(extracted.standard_output, forward + "/n.txt\n");
  const ToolResult backward = Run({"extract", "x.lod", "-C", "ex\\in", "--force"});
  EXPECT_EQ(backward.standard_output, "ex\\in\\n.txt\n");
}

// The exclusive lock keeps every reader and writer out, and still lets a new
// file take the held file's name, as compact does.
TEST(WindowsLockTest, AHeldFileKeepsOthersOutYetCanBeReplaced) {
  TempDir dir;
  const std::string path = dir / "a.lod";
  testing::WriteFile(path, std::string("old"));
  testing::WriteFile(dir / "new.lod", std::string("new"));
  os::File holder = os::File::Open(path, os::Access::kReadWrite, os::Sharing::kExclusive,
                                   os::Disposition::kOpenExisting);
  ASSERT_TRUE(holder.IsOpen());
  for (const DWORD access : {DWORD{GENERIC_READ}, DWORD{GENERIC_WRITE}}) {
    const HANDLE other =
        CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(other, INVALID_HANDLE_VALUE) << access;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION)) << access;
    if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
  }
  ASSERT_TRUE(os::ReplaceFile(dir / "new.lod", path));
  EXPECT_FALSE(holder.IsAt(path));
  char held[3];
  ASSERT_EQ(holder.Seek(0, 0), 0);
  ASSERT_EQ(holder.Read(held, 3), 3);
  EXPECT_EQ(std::string(held, 3), "old");
  EXPECT_EQ(testing::ReadFile(path), testing::ToBytes("new"));
  holder.Close();
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
    files.push_back(entry.path().filename().string());
  EXPECT_EQ(files, std::vector<std::string>{"a.lod"});
}

// Between the two moves of a replacement the name is free for a moment: an
// opener waits for the new file, and a file that a run which ended there left
// aside is put back by the next one that looks for it.
TEST(WindowsLockTest, AFileMovedAsideIsWaitedForOrPutBack) {
  TempDir dir;
  const std::string path = dir / "a.lod";
  const std::string aside = dir / ".a.lod.quern-replaced";
  testing::WriteFile(aside, std::string("old"));
  testing::WriteFile(dir / "new.lod", std::string("new"));
  os::File holder = os::File::Open(aside, os::Access::kRead, os::Sharing::kExclusive,
                                   os::Disposition::kOpenExisting);
  ASSERT_TRUE(holder.IsOpen());
  std::atomic<bool> opened = false;
  std::thread opener([&] {
    os::File file = os::File::Open(path, os::Access::kRead, os::Sharing::kShared,
                                   os::Disposition::kOpenExisting);
    opened = true;
    EXPECT_TRUE(file.IsOpen());
    char bytes[3] = {};
    EXPECT_EQ(file.Read(bytes, 3), 3);
    EXPECT_EQ(std::string(bytes, 3), "new");
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(opened);
  EXPECT_TRUE(os::FileExists(path));  // there, under another name for now
  ASSERT_TRUE(os::MoveNoReplace(dir / "new.lod", path));
  opener.join();
  holder.Close();
  ASSERT_TRUE(os::RemoveFile(path));

  // Nothing holds the file aside any more: it goes back.
  EXPECT_TRUE(os::FileExists(path));
  EXPECT_EQ(testing::ReadFile(path), testing::ToBytes("old"));
  EXPECT_FALSE(std::filesystem::exists(aside));
}

// A temporary file is left alone while it is held, even as it is moved into
// place; once closed, it is removed.
TEST(WindowsLockTest, OnlyFilesNoProgramHoldsAreRemovedAsUnused) {
  TempDir dir;
  std::string temporary;
  os::File held = os::File::CreateTemporary(dir / ".a.lod.quern-tmp", &temporary);
  ASSERT_TRUE(held.IsOpen());
  EXPECT_FALSE(os::RemoveUnusedFile(temporary));
  ASSERT_TRUE(os::ReplaceFile(temporary, dir / "a.lod"));
  EXPECT_FALSE(os::RemoveUnusedFile(dir / "a.lod"));
  EXPECT_TRUE(os::FileExists(dir / "a.lod"));
  held.Close();
  EXPECT_TRUE(os::RemoveUnusedFile(dir / "a.lod"));
  EXPECT_FALSE(std::filesystem::exists(dir / "a.lod"));
}

// cmd.exe hands patterns to the program: the command expands those outside
// quotes as a POSIX shell would, so the same command line works on both.
TEST(WindowsPatternTest, UnquotedPatternsNameFilesQuotedOnesEntries) {
  TempDir dir;
  const ToolCopy tool(dir, "quernpack");
  std::filesystem::create_directory(dir / "src");
  testing::WriteFile(dir / "src/a.txt", std::string("a"));
  testing::WriteFile(dir / "src/b.txt", std::string("b"));
  testing::WriteFile(dir / "c.txt", std::string("c"));  // in the folder the command runs in
  const std::string folder = dir.Path().string();
  const ToolResult added =
      testing::RunToolWithCommandLine(tool.Path(), folder, "add x.lod src\\*.txt");
  ASSERT_EQ(added.exit_code, 0) << added.standard_error;
  EXPECT_TRUE(testing::ReadEntry(dir / "x.lod", "a.txt"));
  EXPECT_TRUE(testing::ReadEntry(dir / "x.lod", "b.txt"));
  const ToolResult quoted =
      testing::RunToolWithCommandLine(tool.Path(), folder, "extract x.lod \"*.txt\" -C out");
  EXPECT_EQ(quoted.exit_code, 0) << quoted.standard_error;
  const ToolResult unquoted =
      testing::RunToolWithCommandLine(tool.Path(), folder, "extract x.lod *.txt -C out2");
  EXPECT_EQ(unquoted.exit_code, 1);  // c.txt: no such entry
}

}  // namespace
}  // namespace quern
#endif
