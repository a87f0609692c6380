// What the quernpack command says and how it reads its arguments: help,
// usage errors, messages that name their subject, names it refuses or warns
// about, names it finds entries by. Run through the built executable.
#include <gtest/gtest.h>

#include <filesystem>
#ifndef _WIN32
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <thread>

#include "command/CommandTools.h"
#include "command/Output.h"
#include "images/Bitmap.h"
#include "lod/LOD.h"
#include "platform/Os.h"
#include "support/Exceptions.h"
#include "support/Streams.h"
#include "tests/ArchiveProbe.h"
#include "tests/ToolRunner.h"

namespace quern {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::ToolCopy;
using testing::ToolResult;

using testing::Contains;

// Each test gets a fresh temporary folder with a copy of the executable in it, and the tool's
// relative names, such as x.lod or out, are found again through Path(). A test prepares files or
// an archive, runs the tool as a user would, then judges it by exit code, the text on both output
// streams and what lies in the folder afterwards. Messages are part of what is tested, so
// rewording one in the tool breaks tests here.
class CommandTextTest : public ::testing::Test {
 protected:
  ToolResult Run(const std::vector<std::string>& arguments) const { return tool_.Run(arguments); }
  std::string Path(const std::string& name) const { return dir_ / name; }
  void Write(const std::string& name, const std::string& text) const {
    testing::WriteFile(Path(name), text);
  }
  // An archive that holds the entries as given, through the archive's own
  // interface, which stores any name (the way a foreign archive may).
  void MakeArchive(const std::vector<std::pair<std::string, std::string>>& entries) const {
    TLOD lod;
    lod.FileName = Path("x.lod");
    lod.CreateNew();
    for (const auto& [entry, text] : entries) lod.Add(testing::ToBytes(text), entry);
  }
  // Reads the archive back from disk, so it shows what the tool really wrote. The names come in
  // table order, which need not be the order in which a test added them.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    // The loop walks a member of a temporary archive. The range reference keeps the whole archive
    // alive as long as Entries is a plain data member; a function returning a reference would
    // leave it dangling.
    for (const TLodEntry& entry : testing::OpenArchive(Path("x.lod")).Entries) {
      names.push_back(entry.NameText());
    }
    return names;
  }

  // Must stay declared before tool_, whose initializer uses it; members are built in this order
  // and destroyed in reverse.
  testing::TempDir dir_;
  ToolCopy tool_{dir_, "quernpack"};
};

TEST_F(CommandTextTest, HelpShowsNoParserLabelsAndCoversEveryCommand) {
  const std::string top = Run({"--help"}).standard_output;
  EXPECT_FALSE(Contains(top, "Subcommands")) << top;
  // Looks from the heading on, so that a command's name in the usage text above it does not count.
  // Without the heading, find gives npos and substr throws, which fails the test.
  const std::string commands = top.substr(top.find("Commands:"));
  for (const char* command : {"list", "extract", "add", "remove", "check", "compact", "rename",
                              "copy", "restore", "diff", "apply"}) {
    // The line break and two spaces before the name and the space after it tie the match to the
    // start of a row; "add" inside a description would not pass.
    EXPECT_TRUE(Contains(commands, std::string("\n  ") + command + " ")) << command << "\n" << top;
    const ToolResult help = Run({command, "--help"});
    EXPECT_EQ(help.exit_code, 0) << command;
    for (const char* label : {"TEXT", "REQUIRED", "Excludes", "[.]", "=."}) {
      EXPECT_FALSE(Contains(help.standard_output, label)) << command << "\n"
                                                          << help.standard_output;
    }
  }
  const std::string add = Run({"add", "--help"}).standard_output;
  EXPECT_FALSE(Contains(add, "archive-named tool")) << add;
  for (const char* rule : {".bmp, .pcx", ".obj", "15 bytes", "Backup"}) {
    EXPECT_TRUE(Contains(add, rule)) << rule << "\n" << add;
  }
  EXPECT_TRUE(Contains(Run({"remove", "--help"}).standard_output, "The first backup of a name"));
  // --help-all names every command's options, each that takes a value with its
  // value, and every command under one heading (ManPageTest holds the manual
  // page to it).
  const std::string all = Run({"--help-all"}).standard_output;
  for (const char* option : {"--long", "--directory DIR", "--pcx", "--raw", "--force",
                             "--no-backup", "--overwrite-backup", "--quiet", "--recursive",
                             "--json", "--keep-existing", "--patch FILE", "--dry-run"}) {
    EXPECT_TRUE(Contains(all, option)) << option << "\n" << all;
  }
  EXPECT_FALSE(Contains(all, "Subcommands")) << all;
}

TEST_F(CommandTextTest, UsageErrorsPointToTheCommandsOwnHelp) {
  // A recognised command is pointed to its own help, whether an argument is missing or an option
  // is unknown. With no command recognised, as for --bogus or frobnicate, the hint names the top
  // help.
  const struct {
    std::vector<std::string> arguments;
    std::string help;
  } cases[] = {
      {{"add", "x.lod"}, "Run \"quernpack add --help\" for more."},
      {{"extract", "x.lod", "--bogus"}, "Run \"quernpack extract --help\" for more."},
      {{"list", "x.lod", "-bogus"}, "Run \"quernpack list --help\" for more."},
      {{"--bogus"}, "Run \"quernpack --help\" for more."},
      {{"frobnicate"}, "Run \"quernpack --help\" for more."},
  };
  for (const auto& [arguments, help] : cases) {
    const ToolResult result = Run(arguments);
    // Usage errors exit with 2, apart from the 1 that a well-formed command gives when its work
    // fails, as for a name that matches nothing.
    EXPECT_EQ(result.exit_code, 2) << arguments.front();
    EXPECT_TRUE(Contains(result.standard_error, help)) << result.standard_error;
  }
}

TEST_F(CommandTextTest, RemoveSaysWhenAnOlderBackupIsKeptInsteadOfANewOne) {
  // The second add replaces "first" and backs it up. The third replaces "second" but finds that
  // backup in place and leaves it, so the archive ends with "third" and the backup folder with
  // "first".
  for (const char* text : {"first", "second", "third"}) {
    Write("a.txt", text);
    ASSERT_EQ(Run({"add", "x.lod", "a.txt"}).exit_code, 0);
  }
  Write("b.txt", "only");
  ASSERT_EQ(Run({"add", "x.lod", "b.txt"}).exit_code, 0);
  // a.txt already has a backup and b.txt, stored once and never replaced, has none, so one command
  // shows both wordings.
  const ToolResult removed = Run({"remove", "x.lod", "a.txt", "b.txt"});
  EXPECT_EQ(removed.exit_code, 0) << removed.standard_error;
  EXPECT_TRUE(Contains(removed.standard_output,
                       std::string("removed a.txt; ") + messages::kNotBackedUpOlderKept + "\n"))
      << removed.standard_output;
  EXPECT_TRUE(Contains(removed.standard_output, "removed b.txt, backup "))
      << removed.standard_output;
  EXPECT_EQ(testing::ReadFile(Path("x.lod Backup/a.txt")), testing::ToBytes("first"));
  // Without backups the line says nothing of them.
  Write("c.txt", "c");
  ASSERT_EQ(Run({"add", "x.lod", "c.txt"}).exit_code, 0);
  EXPECT_EQ(Run({"remove", "x.lod", "c.txt", "--no-backup"}).standard_output, "removed c.txt\n");
}

TEST_F(CommandTextTest, RemoveTakesWildcardsAndNamesEachPatternThatMatchesNothing) {
  MakeArchive({{"alpha.txt", "a"}, {"beta.txt", "b"}, {"gamma.def", "g"}, {"Delta.TXT", "d"}});
  // "*.txt" also takes Delta.TXT, since case is ignored, which leaves gamma.def alone. The two
  // patterns without a match do not stop the removals, but they turn the exit code to 1.
  const ToolResult removed = Run({"remove", "x.lod", "*.txt", "zz*", "gama.def", "--no-backup"});
  EXPECT_EQ(removed.exit_code, 1);
  EXPECT_EQ(Names(), std::vector<std::string>{"gamma.def"});
  // The line break right after the quoted pattern proves that no near names are offered for zz*.
  EXPECT_TRUE(Contains(removed.standard_error, "x.lod: no entry matches \"zz*\"\n"))
      << removed.standard_error;
  EXPECT_TRUE(Contains(removed.standard_error,
                       "x.lod: no entry matches \"gama.def\"; the nearest names are gamma.def"))
      << removed.standard_error;
}

TEST_F(CommandTextTest, ExtractFindsAPictureByTheNameOfItsFileAndSuggestsNearNames) {
  TBitmap bitmap;
  bitmap.SetPixelFormat(TPixelFormat::k24bit);
  bitmap.SetSize(2, 1);
  TMemoryStream bmp;
  bitmap.SaveToStream(bmp);
  // Copies the stream's whole buffer, from its start to Size(), wherever the stream's position
  // stands after saving.
  testing::WriteFile(Path("sky 01.bmp"), Bytes(bmp.Memory(), bmp.Memory() + bmp.Size()));
  Write("sky 02.txt", "plain");
  ASSERT_EQ(Run({"add", "x.lod", "sky 01.bmp", "sky 02.txt"}).exit_code, 0);

  // The picture is stored under a .pcx name, so these are the file's name, the same in other case,
  // the entry's own name and a wildcard on the file's name. Each must lead to the one file sky
  // 01.bmp.
  for (const std::string name : {"sky 01.bmp", "SKY 01.BMP", "sky 01.pcx", "sky*.bmp"}) {
    // From the second round on the file is already there, hence --force.
    const ToolResult found = Run({"extract", "x.lod", name, "-C", "out", "--force"});
    EXPECT_EQ(found.exit_code, 0) << name << ": " << found.standard_error;
    EXPECT_TRUE(std::filesystem::exists(Path("out/sky 01.bmp"))) << name;
  }
  // Only a picture entry is found under another extension.
  const ToolResult plain = Run({"extract", "x.lod", "sky 02.bmp", "-C", "out"});
  EXPECT_EQ(plain.exit_code, 1);
  EXPECT_TRUE(Contains(plain.standard_error,
                       "no entry matches \"sky 02.bmp\"; the nearest names are sky 02.txt\n"))
      << plain.standard_error;
  // Nothing near: no names are offered.
  const ToolResult far = Run({"extract", "x.lod", "completely-other"});
  EXPECT_TRUE(Contains(far.standard_error, "no entry matches \"completely-other\"\n"))
      << far.standard_error;
}

TEST_F(CommandTextTest, ListAndExtractEscapeC0AndC1ControlBytes) {
  // The second name is split in two literals because a hex escape takes in as many hex digits as
  // follow: "\x9b31" would be read as one number. In the first name "[" ends the escape by itself.
  MakeArchive({{"a\x1b[2J.txt", "a"},
               {"b\x9b"
                "31m.txt",
                "b"},
               {"caf\xc3\xa9.txt", "c"}});
  const ToolResult listed = Run({"list", "x.lod"});
  // ESC [ and the single byte 9B both start terminal control sequences, so they are shown as text.
  // The two bytes of the UTF-8 letter in the last name must pass through unchanged.
  EXPECT_EQ(listed.standard_output, "a\\x1B[2J.txt\nb\\x9B31m.txt\ncaf\xc3\xa9.txt\n");
  const ToolResult extracted = Run({"extract", "x.lod", "-C", "out"});
  EXPECT_TRUE(Contains(extracted.standard_error, "entry \"a\\x1B[2J.txt\""))
      << extracted.standard_error;
  EXPECT_TRUE(Contains(extracted.standard_output,
                       std::string("out") + os::PathDelimiter() + "b\\x9B31m.txt\n"))
      << extracted.standard_output;
  // The raw byte may appear on neither stream, not even beside its escaped form.
  EXPECT_FALSE(Contains(extracted.standard_output + extracted.standard_error, "\x9b"));
}

TEST_F(CommandTextTest, AddRefusesNamesExtractCouldNotWriteBackAndWarnsOfWindowsNames) {
  // A refused name gives a message, exit code 1 and no entry; a name that is merely awkward on
  // Windows gives a message too, but is stored with exit code 0. The length is taken from the
  // entry name after .bmp has become .pcx, and 16 bytes is already one too many.
  const struct {
    std::string file;
    std::string said;  // on standard error
    bool stored;
  } cases[] = {
#ifndef _WIN32
      {"back\\slash.txt", "its name holds \"\\\"; rename the file", false},
      {"co:lon.txt", "its name holds \":\"; rename the file", false},
      {"new\nline.txt", "its name holds a control byte; rename the file", false},
      {"trailing.", "ends in a dot or a space", true},
      {"ask?.txt", "holds \"?\", which Windows does not allow", true},
      {"CON.txt", "reserved device name on Windows; such a file cannot be made on Windows", true},
#endif
      {"sixteen-bytes.tx", "its entry name \"sixteen-bytes.tx\" is 16 bytes long", false},
      {"sixteen-bytes.bmp", "its entry name \"sixteen-bytes.pcx\" is 17 bytes long", false},
  };
  for (const auto& [file, said, stored] : cases) {
    Write(file, "contents");
    const ToolResult result = Run({"add", "x.lod", file});
    EXPECT_EQ(result.exit_code, stored ? 0 : 1) << file;
    // The message shows the name in escaped form, so the one with a line break in it must be
    // compared through Printable.
    EXPECT_TRUE(Contains(result.standard_error, "quernpack: " + Printable(file) + ": "))
        << result.standard_error;
    EXPECT_TRUE(Contains(result.standard_error, said)) << result.standard_error;
    EXPECT_EQ(Contains(result.standard_output, ": stored "), stored) << file;
  }
  std::vector<std::string> expected;
  for (const auto& [file, said, stored] : cases) {
    if (stored) expected.push_back(file);
  }
  // An add that stores nothing makes no archive.
  if (expected.empty()) {
    // This is the case on Windows, where the names that would be stored are compiled out and both
    // remaining ones are too long.
    EXPECT_FALSE(std::filesystem::exists(Path("x.lod")));
    return;
  }
  std::vector<std::string> names = Names();
  // Both lists are sorted because the test is about which names were stored, not their order in
  // the archive.
  std::sort(expected.begin(), expected.end());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, expected);
}

TEST_F(CommandTextTest, AShortPictureFileIsNamedAndCalledTooShort) {
  // Five bytes: the right signature for a bitmap, but less than its 14-byte file header.
  Write("s.bmp", "BM123");
  const ToolResult result = Run({"add", "x.lod", "s.bmp"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_TRUE(Contains(result.standard_error,
                       std::string("quernpack: s.bmp: ") + messages::kBmpTooShort + "\n"))
      << result.standard_error;
}

TEST_F(CommandTextTest, ExtractNamesTheFolderOrFileThatFailed) {
  MakeArchive({{"a.txt", "a"}});
  Write("plain", "a file, not a folder");
  const ToolResult into_file = Run({"extract", "x.lod", "-C", "plain"});
  EXPECT_EQ(into_file.exit_code, 1);
  // Compares the whole of standard error, so a second message about the same failure would fail
  // the test too.
  EXPECT_EQ(into_file.standard_error,
            std::string("quernpack: plain: ") + messages::kNotAFolder + "\n");
  // A folder where the file would go is never replaced, and --force is no
  // way to do it.
  fs::create_directories(Path("out/a.txt"));
  for (const bool force : {false, true}) {
    // The slash at the end of the folder must not be doubled in the message, which names
    // out/a.txt.
    std::vector<std::string> arguments = {"extract", "x.lod", "-C", "out/"};
    if (force) arguments.push_back("--force");
    const ToolResult onto_folder = Run(arguments);
    EXPECT_EQ(onto_folder.exit_code, 1) << force;
    EXPECT_EQ(onto_folder.standard_error,
              std::string("quernpack: out/a.txt: ") + messages::kFolderInTheWay + "\n")
        << force;
    EXPECT_TRUE(fs::is_directory(Path("out/a.txt"))) << force;
  }
}

#ifndef _WIN32
// A folder the tool may not write into: the failure names the file it could
// not create, with the system's reason for that (not the reason of a later
// look at the path). As root, the tool runs as nobody, whom modes still stop.
TEST_F(CommandTextTest, ExtractIntoAReadOnlyFolderNamesTheFileAndTheRealReason) {
  MakeArchive({{"a.txt", "a"}});
  fs::create_directory(Path("ro"));
  // The temporary folder is opened to all so that a tool running as nobody can work in it, and the
  // refusal comes from ro alone.
  fs::permissions(dir_.Path(), fs::perms::all);
  // Read and enter but not write, for everyone: the folder itself can be reached, and creating the
  // file in it is what fails.
  fs::permissions(Path("ro"), fs::perms::owner_read | fs::perms::owner_exec |
                                  fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  std::vector<std::string> command = testing::ToolCommand(tool_.Path());
  command.insert(command.end(), {"extract", "x.lod", "-C", "ro"});
  // Root is not held back by these modes, so the tool is started through setpriv with another user
  // and group and no further groups. That prefix is why the command is built here and not passed
  // to Run.
  if (geteuid() == 0) {
    const std::string setpriv = "/usr/bin/setpriv";
    if (!fs::exists(setpriv)) GTEST_SKIP() << "as root, needs setpriv to run as nobody";
    command.insert(command.begin(), {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"});
  }
  const ToolResult result = testing::RunCommand(command, dir_.Path().string());
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.standard_error, "quernpack: ro/a.txt: Permission denied (system error 13)\n")
      << result.standard_error;
}
#endif

#ifndef _WIN32
// On a terminal, the progress line goes before a message is written, where
// the message used to follow it on the same line ("adding: 50%quernpack: ...").
TEST(ProgressLineTest, IsClearedBeforeAMessage) {
  int terminal = -1;
  int line = -1;
  ASSERT_EQ(openpty(&terminal, &line, nullptr, nullptr, nullptr), 0);
  // Standard error is pointed at the pseudo-terminal for the block below and put back before the
  // first check on the output, so that failures are reported in the usual place.
  const int saved = dup(2);
  dup2(line, 2);
  {
    Progress progress("adding");
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    progress.Update(1, 2);
    // Called while progress is still alive, so the clearing must come from writing the message and
    // not from the end of the progress line.
    Complain("a.txt", "gone");
  }
  dup2(saved, 2);
  close(saved);
  close(line);
  // With nothing left to read, read now returns -1 instead of waiting, which ends the loop below.
  fcntl(terminal, F_SETFL, O_NONBLOCK);
  std::string shown;
  char buffer[512];
  for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) > 0;) shown.append(buffer, n);
  close(terminal);
  const std::size_t percent = shown.find("adding: 50%");
  const std::size_t message = shown.find("quernpack: a.txt: gone");
  ASSERT_NE(percent, std::string::npos) << shown;
  ASSERT_NE(message, std::string::npos) << shown;
  // 11 is the length of "adding: 50%", so this is exactly what was written between the percentage
  // and the message.
  const std::string between = shown.substr(percent + 11, message - percent - 11);
  // Back to the line's start, 30 blanks over the 11 characters shown, and back again, so the
  // message begins in the first column. The 6 is the length of "adding" and must follow the label.
  EXPECT_EQ(between, "\r" + std::string(6 + 24, ' ') + "\r") << shown;
}
#endif

}  // namespace
}  // namespace quern
