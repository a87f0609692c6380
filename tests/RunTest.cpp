// The command line, the archive's name and the failure report.
#include <gtest/gtest.h>

#include "tool/Run.h"

namespace quern {
namespace {

// Switches need a slash, match in any letter case and may stand before or after the file. Anything
// else, even an unknown word with a slash, counts as the file; only the first one is kept.
TEST(RunTest, ArgumentsAreSwitchesAndTheFirstFile) {
  struct Case {
    std::vector<std::string> arguments;
    bool silent, no_backup, overwrite;
    std::string file;
  };
  const Case cases[] = {
      {{}, false, false, false, ""},
      {{"/silent", "/NOBACKUP", "/overwritebackup"}, true, true, true, ""},
      {{"a.txt", "/Silent"}, true, false, false, "a.txt"},
      {{"-Silent", "b.txt"}, false, false, false, "-Silent"},
      {{"Silent"}, false, false, false, "Silent"},
      {{"first.txt", "missing.txt"}, false, false, false, "first.txt"},
      {{"/Silent", "/Silent", "x"}, true, false, false, "x"},
      {{"/Silent", "", "/NoBackup", "x"}, true, false, false, ""},  // an empty one ends the list
      {{"/Sil\xC3\xA9nt"}, false, false, false, "/Sil\xC3\xA9nt"},
  };
  // A new state for each case, so that a switch set by one row cannot leak into the next.
  for (const Case& c : cases) {
    RunState state;
    ReadArguments(c.arguments, &state);
    EXPECT_EQ(state.silent, c.silent);
    EXPECT_EQ(state.no_backup, c.no_backup);
    EXPECT_EQ(state.overwrite_backup, c.overwrite);
    EXPECT_EQ(state.file_argument, c.file);
  }
}

// Only the last extension of the file name is replaced. The dot in the folder v1.2 is no
// extension, so tool just gains .lod.
TEST(RunTest, TheArchiveIsTheExecutablesNameWithLod) {
  EXPECT_EQ(ArchivePathOf("/opt/tools/h3bitmap"), "/opt/tools/h3bitmap.lod");
  EXPECT_EQ(ArchivePathOf("/opt/tools/h3sprite.exe"), "/opt/tools/h3sprite.lod");
  EXPECT_EQ(ArchivePathOf("/opt/v1.2/tool"), "/opt/v1.2/tool.lod");
  EXPECT_EQ(ArchivePathOf("/opt/a.b.c"), "/opt/a.b.lod");
}

TEST(RunTest, TheReportIsTheMessageAndTheAddressInHex) {
  // A default address prints as a single 0, not as an empty text.
  EXPECT_EQ(FailureReport(Exception("Disk full", CodeAddress())), "Disk full at 0");
  try {
    throw Exception("Disk full");
  } catch (const Exception& e) {
    const std::string report = FailureReport(e);
    EXPECT_EQ(report.rfind("Disk full at ", 0), 0u);
    // "Disk full at " is 13 characters long, so the address starts there. It has to be upper-case
    // hex without leading zeros or a prefix.
    const std::string address = report.substr(13);
    EXPECT_FALSE(address.empty());
    EXPECT_EQ(address.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_NE(address[0], '0');
  }
}

}  // namespace
}  // namespace quern
