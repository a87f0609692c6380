// Patterns in the command's arguments, expanded where the system's shell
// leaves that to the program.
#include <gtest/gtest.h>

#include <filesystem>

#include "command/ShellWildcards.h"
#include "tests/TestSupport.h"

namespace quern {
namespace {

using testing::TempDir;

TEST(ShellWildcardsTest, MarkedPatternsBecomeTheFilesTheyMatchAsAShellExpandsThem) {
  TempDir dir;
  for (const char* name : {"b.txt", "A.txt", ".hidden.txt", "c.bmp", "sub/d.txt"}) {
    std::filesystem::create_directories(std::filesystem::path(dir / name).parent_path());
    testing::WriteFile(dir / name, std::string("x"));
  }
  const std::string folder = dir / "";
  struct Case {
    std::string argument;
    bool expand;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {folder + "*.txt", true, {folder + "A.txt", folder + "b.txt"}},
      {folder + "*.txt", false, {folder + "*.txt"}},  // quoted: the command's own pattern
      {folder + ".*.txt", true, {folder + ".hidden.txt"}},
      {folder + "?.BMP", true, {folder + "c.bmp"}},
      {folder + "sub/*", true, {folder + "sub/d.txt"}},
      {folder + "zz*", true, {folder + "zz*"}},            // no match: as it is
      {folder + "s*/d.txt", true, {folder + "s*/d.txt"}},  // only the last part expands
      {"plain.lod", true, {"plain.lod"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> expected = {"add"};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(ExpandWildcards({"add", c.argument}, {false, c.expand}), expected) << c.argument;
  }
}

}  // namespace
}  // namespace quern
