// The system interface: paths and the executable's own name.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <future>

#include "platform/Os.h"
#include "tests/TestSupport.h"

namespace quern {
namespace {

TEST(OsTest, FullPathNamesDropDotStepsAndKeepLinks) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX paths; WindowsTest covers drive paths";
#else
  EXPECT_EQ(os::FullPathName("/a/./b//c"), "/a/b/c");
  EXPECT_EQ(os::FullPathName("/a/b/"), "/a/b/");
  EXPECT_EQ(os::FullPathName("/a/../b"), "/a/../b");  // ".." follows links, so it stays
  EXPECT_EQ(os::FullPathName("/"), "/");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(os::FullPathName("x.lod"), std::string(cwd) + "/x.lod");
#endif
}

TEST(OsTest, TheExecutableIsFoundByTheNameItWasStartedBy) {
#ifdef _WIN32
  GTEST_SKIP() << "needs symbolic links, modes and a PATH search; Windows asks the system";
#else
  testing::TempDir dir;
  const std::string tool = dir / "h3sprite";
  testing::WriteFile(tool, std::string("#!/bin/sh\n"));
  ASSERT_EQ(chmod(tool.c_str(), 0755), 0);
  ASSERT_EQ(symlink(tool.c_str(), (dir / "link").c_str()), 0);

  const char* old_path = std::getenv("PATH");
  const std::string saved = old_path != nullptr ? old_path : "";
  setenv("PATH", ("/nonexistent:" + dir.Path().string()).c_str(), 1);
  EXPECT_EQ(os::ExecutablePath("h3sprite"), tool);
  EXPECT_EQ(os::ExecutablePath("link"), dir / "link");  // a link keeps its own name
  setenv("PATH", saved.c_str(), 1);

  EXPECT_EQ(os::ExecutablePath(tool.c_str()), tool);
  // Nothing usable: the running program itself.
  EXPECT_FALSE(os::ExecutablePath("no-such-program-here").empty());
  EXPECT_FALSE(os::ExecutablePath(nullptr).empty());
#endif
}

#ifndef _WIN32
namespace fs = std::filesystem;

// Opens path as given, and leaves the error in this thread; where that
// waits (a pipe without its other end), the pipe is opened at both ends
// after a while, so that the test fails instead of hanging.
bool OpensWithin(const std::string& path, os::Access access, os::Disposition disposition,
                 os::Links links = os::Links::kFollow) {
  os::ErrorCode error = 0;
  auto opened = std::async(std::launch::async, [&] {
    const bool open =
        os::File::Open(path, access, os::Sharing::kShared, disposition, links).IsOpen();
    error = os::LastError();
    return open;
  });
  if (opened.wait_for(std::chrono::seconds(5)) == std::future_status::timeout) {
    const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK);
    if (fd >= 0) close(fd);
    ADD_FAILURE() << "waited to open " << path;
  }
  const bool open = opened.get();
  os::SetLastError(error);
  return open;
}

// Only an ordinary file opens: a pipe, whatever the access and disposition,
// is refused at once with an error that says why.
TEST(OsTest, APipeNeverOpensAndNeverWaits) {
  testing::TempDir dir;
  const std::string pipe = dir / "pipe";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0666), 0);
  for (const auto access : {os::Access::kRead, os::Access::kWrite, os::Access::kReadWrite}) {
    for (const auto disposition :
         {os::Disposition::kOpenExisting, os::Disposition::kCreateAlways}) {
      EXPECT_FALSE(OpensWithin(pipe, access, disposition));
      EXPECT_EQ(os::LastError(), os::kErrorNotRegularFile);
    }
  }
  EXPECT_FALSE(OpensWithin(dir.Path().string(), os::Access::kRead, os::Disposition::kOpenExisting));
  EXPECT_EQ(os::LastError(), static_cast<os::ErrorCode>(EISDIR));
}

// A file is never created or emptied through a symbolic link, and an
// existing one is opened through a link only where links are followed.
TEST(OsTest, FilesAreNeverCreatedThroughALink) {
  testing::TempDir dir;
  testing::WriteFile(dir / "victim", std::string("precious"));
  fs::create_symlink(dir / "victim", dir / "link");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  for (const auto disposition : {os::Disposition::kCreateNew, os::Disposition::kCreateAlways}) {
    for (const char* link : {"link", "dangling"}) {
      EXPECT_FALSE(OpensWithin(dir / link, os::Access::kWrite, disposition)) << link;
    }
  }
  EXPECT_EQ(testing::ReadFile(dir / "victim"), testing::ToBytes("precious"));
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
  EXPECT_TRUE(OpensWithin(dir / "link", os::Access::kRead, os::Disposition::kOpenExisting));
  EXPECT_FALSE(OpensWithin(dir / "link", os::Access::kRead, os::Disposition::kOpenExisting,
                           os::Links::kRefuse));
  EXPECT_EQ(os::LastError(), os::kErrorNotRegularFile);
  // A dangling link is something, and a link, though nothing is behind it.
  EXPECT_TRUE(os::PathExists(dir / "dangling"));
  EXPECT_TRUE(os::IsLink(dir / "dangling"));
  EXPECT_FALSE(os::IsLink(dir / "victim"));
}

// Making a file writable never reaches through a link to its target.
TEST(OsTest, ClearReadOnlyLeavesALinksTargetAlone) {
  testing::TempDir dir;
  testing::WriteFile(dir / "victim", std::string("precious"));
  ASSERT_EQ(chmod((dir / "victim").c_str(), 0444), 0);
  fs::create_symlink(dir / "victim", dir / "link");
  EXPECT_FALSE(os::ClearReadOnly(dir / "link"));
  EXPECT_EQ(fs::status(dir / "victim").permissions(),
            fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  EXPECT_TRUE(os::ClearReadOnly(dir / "victim"));
  EXPECT_TRUE((fs::status(dir / "victim").permissions() & fs::perms::owner_write) !=
              fs::perms::none);
}

#ifdef __linux__
// A file made without a name is in no folder's listing until it is named;
// its naming takes the place of nothing that is there (a file, a link, a
// folder, a pipe), and its placing replaces a link, never what it points to.
TEST(OsTest, AnUnnamedFileAppearsOnlyWhenNamedAndReplacesOnlyWhenPlaced) {
  testing::TempDir dir;
  testing::WriteFile(dir / "file", std::string("precious"));
  fs::create_symlink(dir / "file", dir / "link");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  fs::create_directory(dir / "folder");
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  const os::Folder folder = os::Folder::Open(dir.Path().string());
  os::File file = folder.CreateUnnamed();
  if (!file.IsOpen()) GTEST_SKIP() << "this file system makes no unnamed files";
  ASSERT_EQ(file.Write("fresh", 5), 5);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 5);
  for (const char* taken : {"file", "link", "dangling", "folder", "pipe"}) {
    EXPECT_FALSE(folder.Name(file, taken)) << taken;
    EXPECT_EQ(os::LastError(), static_cast<os::ErrorCode>(EEXIST)) << taken;
  }
  EXPECT_TRUE(fs::is_symlink(dir / "link"));
  EXPECT_TRUE(fs::is_symlink(dir / "dangling"));
  EXPECT_TRUE(fs::is_directory(dir / "folder"));
  EXPECT_TRUE(fs::is_fifo(dir / "pipe"));
  EXPECT_TRUE(folder.Name(file, "fresh"));
  EXPECT_TRUE(folder.Place(file, "link", ".link.tmp"));
  EXPECT_TRUE(file.Close());
  EXPECT_FALSE(fs::is_symlink(dir / "link"));
  EXPECT_EQ(testing::ReadFile(dir / "link"), testing::ToBytes("fresh"));
  EXPECT_EQ(testing::ReadFile(dir / "file"), testing::ToBytes("precious"));
  EXPECT_EQ(testing::ReadFile(dir / "fresh"), testing::ToBytes("fresh"));
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 6);
}
#endif

#ifdef __linux__
// A process confined to some processors (taskset, a container's CPU set)
// counts only those, so that --jobs starts no more workers than can run.
TEST(OsTest, TheProcessorCountIsOfTheProcessorsAllowed) {
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  int first = 0;
  while (!CPU_ISSET(first, &allowed)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const int confined = os::ProcessorCount();
  ASSERT_EQ(sched_setaffinity(0, sizeof allowed, &allowed), 0);
  EXPECT_EQ(confined, 1);
  EXPECT_EQ(os::ProcessorCount(), CPU_COUNT(&allowed));
}
#endif
#endif

}  // namespace
}  // namespace quern
