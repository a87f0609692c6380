// The system interface: paths and the executable's own name.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdlib>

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

}  // namespace
}  // namespace quern
