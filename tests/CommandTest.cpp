// The quernpack command run as a user runs it: the built executable under its
// own name, in a scratch folder, with hostile archives where they show faults.
#include <gtest/gtest.h>
#include <zlib.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>

#include "images/Bitmap.h"
#include "images/PictureEntry.h"
#include "command/CommandTools.h"
#include "lod/LOD.h"
#include "platform/Os.h"
#include "support/SafeFileNames.h"
#include "support/Streams.h"
#include "tests/ArchiveProbe.h"
#include "tests/ToolRunner.h"

namespace quern {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::TempDir;
using testing::ToolCopy;
using testing::ToolResult;

using testing::Contains;

// An 8-bit BMP file of 4 x 2 pixels.
Bytes EightBitBmp() {
  TBitmap bitmap;
  bitmap.SetPixelFormat(TPixelFormat::k8bit);
  bitmap.SetSize(4, 2);
  for (int r = 0; r < 2; ++r) {
    // Row r holds 10 * r + x, so row 0 is 0, 1, 2, 3 and row 1 is 10, 11, 12, 13. No two pixels
    // are equal, so a swapped row or column changes the stored bytes.
    for (int x = 0; x < 4; ++x) bitmap.ScanLine(r)[x] = static_cast<std::uint8_t>(10 * r + x);
  }
  // An 8-bit pixel can index up to 255, hence a full 256 colours. Entry i holds i in its first
  // field and zero in the others, which keeps all entries distinct.
  std::vector<TPaletteEntry> colours(256);
  for (int i = 0; i < 256; ++i) colours[i] = {static_cast<std::uint8_t>(i), 0, 0, 0};
  bitmap.SetPalette(TPalette(colours));
  TMemoryStream file;
  bitmap.SaveToStream(file);
  // The bytes are copied out here, because the stream that owns the memory ends with this
  // function.
  return Bytes(file.Memory(), file.Memory() + file.Size());
}

// An archive of raw records as a foreign program might write it: a table of
// room records, then data bytes; each record gives name, offset, size, type.
struct RawRecord {
  // RawArchive pads the name with zeros to 16 bytes and cuts a longer one.
  std::string name;
  // Counted from the start of the file, not from the end of the table. With room for 4 records the
  // first data byte is at 92 + 32 * 4 = 220.
  std::uint32_t offset;
  std::uint32_t size;
  std::uint32_t type = 1;
};

// Builds the file byte by byte and checks nothing, so records may overlap, lie outside the file or
// stand in the wrong order. `room` is the number of 32-byte records the table has space for, and
// `size` is the length of the whole file. The header counts `records` even when `room` is smaller:
// with one record and room 0 the header says 1, but the record itself is cut off again.
Bytes RawArchive(const std::vector<RawRecord>& records, std::uint32_t room, std::size_t size) {
  // The length 4 is given because a string built from the bare literal would end before its zero
  // byte.
  Bytes bytes = testing::ToBytes(std::string("LOD\0", 4));
  testing::PutU32(&bytes, 200);
  testing::PutU32(&bytes, static_cast<std::uint32_t>(records.size()));
  // The 12 bytes written so far are padded with zeros to the 92-byte header, after which the table
  // starts.
  bytes.resize(92, 0);
  for (const RawRecord& record : records) {
    Bytes name = testing::ToBytes(record.name);
    // 16 bytes of name and four 32-bit fields make the 32 bytes of one record.
    name.resize(16, 0);
    bytes.insert(bytes.end(), name.begin(), name.end());
    for (std::uint32_t field : {record.offset, record.size, record.type, 0u}) {
      testing::PutU32(&bytes, field);
    }
  }
  // Unused records become zeros, and records beyond `room` are dropped. The loop below then fills
  // up to `size` with letters chosen by position: with room 4 the first data byte is at 220, and
  // 220 % 26 = 12 gives 'm'. If the table already reaches `size`, nothing is added.
  bytes.resize(92 + 32 * room, 0);
  while (bytes.size() < size) bytes.push_back(static_cast<std::uint8_t>('a' + bytes.size() % 26));
  return bytes;
}

// GoogleTest builds a new fixture object for each test, so each has its own scratch folder and its
// own copy of the tool. A test puts files there with Write or MakeArchive, calls Run, and then
// compares exit status, both output streams and the files left behind. Tests share no archive and
// can run in any order.
class CommandTest : public ::testing::Test {
 protected:
  // Tests pass bare names such as "x.lod" here and look for the same file at Path("x.lod"), so the
  // tool has to run with the scratch folder as its current folder.
  ToolResult Run(const std::vector<std::string>& arguments) const { return tool_.Run(arguments); }
  std::string Path(const std::string& name) const { return dir_ / name; }
  // `text` may hold zero bytes, but only if the caller builds the string with an explicit length.
  // A plain literal ends at its first zero.
  void Write(const std::string& name, const std::string& text) const {
    testing::WriteFile(Path(name), text);
  }
  // An archive made through the archive's own interface, which stores any
  // name it is given: the way a foreign archive can hold hostile names.
  void MakeArchive(const std::string& name,
                   const std::vector<std::pair<std::string, std::string>>& entries) const {
    // The archive object is local, so it is gone before the test starts the tool on the same file.
    TLOD lod;
    // CreateNew takes no path, so FileName has to be set before it.
    lod.FileName = Path(name);
    lod.CreateNew();
    for (const auto& [entry, text] : entries) lod.Add(testing::ToBytes(text), entry);
  }

  // Declared before tool_, whose initializer uses it. Members are built in the order of
  // declaration and destroyed in reverse, so the folder also outlives the copy of the tool.
  TempDir dir_;
  ToolCopy tool_{dir_, "quernpack"};
};

TEST_F(CommandTest, TheExecutableNameChoosesTheFace) {
  for (const std::string name : {"quernpack", "QuernPack", "QUERNPACK.EXE", "quernpack.exe"}) {
    // What differs between the rounds is the name of the executable file: upper or lower case,
    // with or without ".exe".
    const ToolCopy copy(dir_, name);
    const ToolResult result = copy.Run({"--version"});
    EXPECT_EQ(result.exit_code, 0) << name;
    // rfind with start position 0 can match only at the very beginning, so this asks whether the
    // output starts with the text.
    EXPECT_EQ(result.standard_output.rfind("quernpack ", 0), 0u) << name;
  }
  // Under any other name it is the archive-named tool, which stores the file
  // "--version" would name.
  const ToolCopy other(dir_, "quernpacker");
  Write("--version", "text");
  EXPECT_EQ(other.Run({"/Silent", "--version"}).exit_code, 0);
  // The result tests false when the archive has no such entry. Here it shows that "--version" was
  // taken as the name of a file and not as an option.
  EXPECT_TRUE(testing::ReadEntry(other.Archive(), "--version"));
}

// Three exit statuses run through these tests. 0 means that all that was asked was done, 1 that an
// entry, a file or a check failed, and 2 that the command line was wrong or the archive could not
// be used at all, being absent, too short or a pipe.
TEST_F(CommandTest, HelpAndUsageErrorsHaveTheirOwnExitStatus) {
  const ToolResult help = Run({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  for (const char* asking : {"-h", "/?"}) {
    const ToolResult same = Run({asking});
    EXPECT_EQ(same.exit_code, 0) << asking;
    // The other spellings are compared with the output of --help, so the help text can change
    // without a change here.
    EXPECT_EQ(same.standard_output, help.standard_output) << asking;
  }
  const ToolResult unknown = Run({"frobnicate", "a.lod"});
  EXPECT_EQ(unknown.exit_code, 2);
  EXPECT_TRUE(Contains(unknown.standard_error, "quernpack: frobnicate: unknown command"))
      << unknown.standard_error;
  for (const char* command : {"list", "extract", "add", "remove", "check", "compact"}) {
    EXPECT_TRUE(Contains(help.standard_output, command)) << command;
    const ToolResult command_help = Run({command, "--help"});
    EXPECT_EQ(command_help.exit_code, 0) << command;
    EXPECT_TRUE(Contains(command_help.standard_output, "ARCHIVE")) << command;
  }
  // One case for each kind of wrong command line: an unknown command, no archive, add without
  // files, an unknown option, and two extract options that exclude each other.
  for (const std::vector<std::string>& usage :
       std::vector<std::vector<std::string>>{{"frobnicate"},
                                             {"list"},
                                             {"add", "a.lod"},
                                             {"list", "a.lod", "--bogus"},
                                             {"extract", "a.lod", "--pcx", "--raw"}}) {
    const ToolResult result = Run(usage);
    EXPECT_EQ(result.exit_code, 2) << ::testing::PrintToString(usage);
    EXPECT_EQ(result.standard_error.rfind("quernpack: ", 0), 0u) << result.standard_error;
  }
}

// What a person who types a little wrong is told: the short usage for no
// command, the nearest command for a misspelt one, and "command" for what the
// parser calls a subcommand.
TEST_F(CommandTest, AMistypedCommandLineIsAnsweredInTheCommandsOwnWords) {
  const ToolResult bare = Run({});
  EXPECT_EQ(bare.exit_code, 2);
  // The short usage goes to standard error, so a script that reads standard output gets nothing
  // from a wrong call.
  EXPECT_EQ(bare.standard_output, "");
  // The text is compared whole, so adding, renaming or reordering a command means changing this
  // list as well.
  EXPECT_EQ(bare.standard_error,
            "Usage: quernpack COMMAND ARGUMENTS...\n"
            "The commands are list, extract, add, remove, check, compact, rename, copy, restore, "
            "diff, apply and show.\n"
            "Run \"quernpack --help\" for more, \"quernpack COMMAND --help\" for a command's.\n");
  // `nearest` is the command the tool should suggest, and an empty string means that it should
  // suggest none.
  const struct {
    const char* typed;
    const char* nearest;
  } kTypos[] = {{"lst", "list"},   {"LIST", "list"},  {"extrct", "extract"},
                {"dif", "diff"},   {"aply", "apply"}, {"zzzzzz", ""}};
  for (const auto& [typed, nearest] : kTypos) {
    // Adds the typed word to any failure message from this round of the loop.
    SCOPED_TRACE(typed);
    const ToolResult result = Run({typed, "a.lod"});
    EXPECT_EQ(result.exit_code, 2);
    const std::string suggestion = std::string("did you mean \"") + nearest + "\"?";
    // Contains must agree with whether a suggestion is expected. For "lst" the text did you mean
    // "list"? has to be there; for "zzzzzz" the text becomes did you mean ""? and has to be
    // absent.
    EXPECT_EQ(Contains(result.standard_error, suggestion), *nearest != 0) << result.standard_error;
    EXPECT_TRUE(Contains(result.standard_error, std::string("quernpack: ") + typed +
                                                    ": unknown command"))
        << result.standard_error;
  }
  for (const std::vector<std::string>& usage :
       std::vector<std::vector<std::string>>{{"--bogus"}, {"-q"}, {"list"}}) {
    const ToolResult result = Run(usage);
    EXPECT_EQ(result.exit_code, 2);
    // The first letter is left out so that both "Subcommand" and "subcommand" are caught.
    EXPECT_FALSE(Contains(result.standard_error, "ubcommand")) << result.standard_error;
  }
}

// --version names the platform and width the build is for: an address from
// a failure report is looked up in the matching build.
TEST_F(CommandTest, TheVersionNamesThePlatformAndWidth) {
  const ToolResult result = Run({"--version"});
  EXPECT_EQ(result.exit_code, 0);
#if defined(_WIN64)
  // 64-bit Windows builds define _WIN32 too, so _WIN64 has to be tested first.
  const char* platform = "Windows 64-bit";
#elif defined(_WIN32)
  const char* platform = "Windows 32-bit";
#elif defined(__linux__) && defined(__x86_64__)
  const char* platform = "Linux x86-64";
#elif defined(__linux__) && defined(__i386__)
  const char* platform = "Linux i386";
#else
  const char* platform = " ";
#endif
  EXPECT_TRUE(Contains(result.standard_output, std::string(" for ") + platform + " (build "))
      << result.standard_output;
}

TEST_F(CommandTest, AMissingArchiveIsNeverCreatedButByAdd) {
  for (const char* command : {"list", "extract", "check", "compact"}) {
    const ToolResult result = Run({command, "none.lod"});
    EXPECT_EQ(result.exit_code, 2) << command;
    // The archive is named as it was typed, not by its full path, and nothing else is printed.
    EXPECT_EQ(result.standard_error, "quernpack: none.lod: no such archive\n") << command;
    EXPECT_FALSE(fs::exists(Path("none.lod"))) << command;
  }
  // This one stands outside the loop because remove needs the name of an entry as well; without it
  // the command line itself would be wrong.
  EXPECT_EQ(Run({"remove", "none.lod", "a.txt"}).exit_code, 2);
  EXPECT_FALSE(fs::exists(Path("none.lod")));
}

TEST_F(CommandTest, ListsNamesInTableOrderAndALongTable) {
  Write("b.txt", std::string(100, 'b'));
  Write("A.txt", "short");
  Write("c.txt", "last");
  // Added in the order b, A, c but listed below as A, b, c: the table is kept sorted by name,
  // whatever the order on the command line.
  ASSERT_EQ(Run({"add", "x.lod", "b.txt", "A.txt", "c.txt"}).exit_code, 0);
  const ToolResult names = Run({"list", "x.lod"});
  EXPECT_EQ(names.exit_code, 0);
  EXPECT_EQ(names.standard_output, "A.txt\nb.txt\nc.txt\n");

  const ToolResult table = Run({"list", "-l", "x.lod"});
  EXPECT_EQ(table.exit_code, 0);
  // The last column is the offset. The table has room for 10000 records and ends at 92 + 32 *
  // 10000 = 320092. b.txt was stored first and its 100 equal letters pack into 12 bytes, so A.txt
  // starts at 320104.
  EXPECT_TRUE(Contains(table.standard_output,
                       "A.txt                    2          5          5  100.0%     320104\n"))
      << table.standard_output;
  // 9997 is 10000 less the three entries, and 21 is the stored size of all data: 12 for b.txt, 5
  // for A.txt and 4 for c.txt. A change in how data is packed would move these numbers.
  EXPECT_TRUE(
      Contains(table.standard_output,
               "3 entries, 9997 free record slots, 21 bytes of data, 0 bytes no entry uses\n"))
      << table.standard_output;
  ASSERT_EQ(Run({"add", "one.lod", "c.txt"}).exit_code, 0);
  // A single entry is counted as "1 entry", not "1 entries". The leading line break ties the match
  // to the start of the summary line.
  EXPECT_TRUE(Contains(Run({"list", "-l", "one.lod"}).standard_output, "\n1 entry, 9999 free"));
  // A replacement that does not fit leaves its old 5 bytes behind.
  Write("A.txt", "longer than before");
  // The new text has 18 bytes and the old place holds 5, so the data goes elsewhere.
  ASSERT_EQ(Run({"add", "--no-backup", "x.lod", "A.txt"}).exit_code, 0);
  EXPECT_TRUE(Contains(Run({"list", "-l", "x.lod"}).standard_output, ", 5 bytes no entry uses\n"));
}

TEST_F(CommandTest, ExtractsWhatIsNamedWithWildcardsIgnoringTheCaseOfLetters) {
  MakeArchive("x.lod", {{"Alpha.txt", "a"}, {"beta.txt", "b"}, {"gamma.def", "g"}});
  // "*.TXT" takes Alpha.txt and beta.txt, and "GAMMA.de?" takes gamma.def, each written under the
  // name as the archive spells it. The folder "out" does not exist yet, so extract has to make it.
  const ToolResult result = Run({"extract", "x.lod", "*.TXT", "GAMMA.de?", "-C", "out"});
  EXPECT_EQ(result.exit_code, 0) << result.standard_error;
  EXPECT_EQ(testing::ReadFile(Path("out/Alpha.txt")), testing::ToBytes("a"));
  EXPECT_EQ(testing::ReadFile(Path("out/beta.txt")), testing::ToBytes("b"));
  EXPECT_EQ(testing::ReadFile(Path("out/gamma.def")), testing::ToBytes("g"));

  const ToolResult none = Run({"extract", "x.lod", "delta*", "-C", "out"});
  EXPECT_EQ(none.exit_code, 1);
  // The pattern is quoted as typed, with its wildcard.
  EXPECT_EQ(none.standard_error, "quernpack: x.lod: no entry matches \"delta*\"\n");
}

TEST_F(CommandTest, ExtractTakesEveryPatternThatMatches) {
  MakeArchive("x.lod", {{"a.txt", "a"}, {"c.def", "c"}});
  // a.txt is all that either pattern matches: each of them counts as used,
  // and it is written once.
  const ToolResult result = Run({"extract", "x.lod", "a.txt", "*.txt", "-C", "out"});
  EXPECT_EQ(result.exit_code, 0) << result.standard_error;
  EXPECT_EQ(result.standard_error, "");
  // One line is printed for each file written, so a single line break shows that a.txt was not
  // written twice.
  EXPECT_EQ(std::count(result.standard_output.begin(), result.standard_output.end(), '\n'), 1)
      << result.standard_output;
  EXPECT_EQ(testing::ReadFile(Path("out/a.txt")), testing::ToBytes("a"));
  EXPECT_FALSE(fs::exists(Path("out/c.def")));
}

TEST_F(CommandTest, ExtractNeverWritesOutsideItsFolder) {
  // The names cover path separators, a drive prefix, reserved device names with and without an
  // extension, and a control byte. The test runs on every platform, so names that only Windows
  // reserves have to be refused elsewhere too.
  MakeArchive("x.lod", {{"..", "up"},
                        {"../escape.txt", "up"},
                        {"a\\b.txt", "back"},
                        {"c:d.txt", "drive"},
                        {"CON", "device"},
                        {"lpt1.txt", "device"},
                        {"con .txt", "device"},
                        {"CONOUT$", "device"},
                        {std::string("com\xB9.bin"), "device"},
                        {std::string("bell\x07.txt"), "control"},
                        {"fine.txt", "fine"}});
  // A refused entry makes the status 1 but does not stop the rest: fine.txt comes last in this
  // list and is still written.
  const ToolResult result = Run({"extract", "x.lod", "-C", "out"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(testing::ReadFile(Path("out/fine.txt")), testing::ToBytes("fine"));
  // "../escape.txt" taken from "out" would land here, in the scratch folder itself.
  EXPECT_FALSE(fs::exists(Path("escape.txt")));
  std::vector<std::string> written;
  // Comparing the whole listing also catches a file written under some altered name, which a check
  // for each expected name would not see.
  for (const auto& file : fs::directory_iterator(Path("out"))) {
    written.push_back(file.path().filename().string());
  }
  EXPECT_EQ(written, std::vector<std::string>{"fine.txt"});
  for (const char* refusal :
       {"quernpack: x.lod: entry \"..\": not written: its name is \"..\"\n",
        "quernpack: x.lod: entry \"../escape.txt\": not written: its name holds \"/\"\n",
        "quernpack: x.lod: entry \"a\\b.txt\": not written: its name holds \"\\\"\n",
        "quernpack: x.lod: entry \"c:d.txt\": not written: its name holds \":\"\n",
        "quernpack: x.lod: entry \"CON\": not written: its name is a reserved device name",
        "quernpack: x.lod: entry \"lpt1.txt\": not written: its name is a reserved device name",
        "quernpack: x.lod: entry \"con .txt\": not written: its name is a reserved device name",
        "quernpack: x.lod: entry \"CONOUT$\": not written: its name is a reserved device name",
        "quernpack: x.lod: entry \"bell\\x07.txt\": not written: its name holds a control "
        "byte\n"}) {
    // The device name messages are matched up to the word "name", so any text after it is left
    // open. The control byte is expected as the four characters \x07 and not as the raw byte.
    EXPECT_TRUE(Contains(result.standard_error, refusal)) << refusal << result.standard_error;
  }
}

TEST_F(CommandTest, ExtractReplacesAFileOnlyWhenForced) {
  MakeArchive("x.lod", {{"a.txt", "archived"}});
  Write("a.txt", "mine");
  const ToolResult refused = Run({"extract", "x.lod"});
  EXPECT_EQ(refused.exit_code, 1);
  // Without -C the files go to the current folder, and the path is shown with a leading "." and
  // the platform's own delimiter, such as "./a.txt" on Linux.
  EXPECT_EQ(refused.standard_error,
            std::string("quernpack: .") + os::PathDelimiter() +
                "a.txt: exists already; not replaced (--force replaces it)\n");
  EXPECT_EQ(testing::ReadFile(Path("a.txt")), testing::ToBytes("mine"));
  EXPECT_EQ(Run({"extract", "x.lod", "--force"}).exit_code, 0);
  EXPECT_EQ(testing::ReadFile(Path("a.txt")), testing::ToBytes("archived"));
}

TEST_F(CommandTest, PicturesComeOutAsBmpOrPcxFilesOrAsTheirPayload) {
  testing::WriteFile(Path("Sky.bmp"), EightBitBmp());
  ASSERT_EQ(Run({"add", "x.lod", "Sky.bmp"}).exit_code, 0);
  // Each form goes to its own folder. --pcx and --raw both write a file called Sky.pcx, and
  // extract would not replace the first with the second.
  ASSERT_EQ(Run({"extract", "x.lod", "-C", "bmp"}).exit_code, 0);
  // The picture is held in the archive as Sky.pcx, yet it comes out as a BMP file equal byte for
  // byte to the one that was added.
  EXPECT_EQ(testing::ReadFile(Path("bmp/Sky.bmp")), testing::ReadFile(Path("Sky.bmp")));
  ASSERT_EQ(Run({"extract", "x.lod", "--pcx", "-C", "pcx"}).exit_code, 0);
  // A PCX file starts with the byte 10.
  EXPECT_EQ(testing::ReadFile(Path("pcx/Sky.pcx")).at(0), 10);
  ASSERT_EQ(Run({"extract", "x.lod", "--raw", "-C", "raw"}).exit_code, 0);
  // With --raw the file holds the entry's contents as stored for the picture, under the entry's
  // own name.
  EXPECT_EQ(testing::ReadFile(Path("raw/Sky.pcx")),
            testing::ReadEntry(Path("x.lod"), "Sky.pcx")->contents);
  // The PCX file stores the same picture again.
  ASSERT_EQ(Run({"add", "y.lod", "pcx/Sky.pcx"}).exit_code, 0);
  EXPECT_EQ(testing::ReadEntry(Path("y.lod"), "Sky.pcx")->contents,
            testing::ReadEntry(Path("x.lod"), "Sky.pcx")->contents);
}

// A picture goes by the name of its file too (stone.pcx comes out and backs up
// as stone.bmp); an entry that only bears a picture's extension does not.
TEST_F(CommandTest, APictureIsFoundByItsFileNameAndATextNamedLikeOneIsNot) {
  testing::WriteFile(Path("stone.bmp"), EightBitBmp());
  Write("notes.txt", "plain text");
  ASSERT_EQ(Run({"add", "a.lod", "stone.bmp", "notes.txt"}).exit_code, 0);
  // Renaming changes the name and leaves the contents, which gives an entry with a picture's
  // extension and plain text inside.
  ASSERT_EQ(Run({"rename", "a.lod", "notes.txt", "notes.pcx"}).exit_code, 0);

  const ToolResult text = Run({"extract", "a.lod", "notes.bmp", "-C", "out"});
  EXPECT_EQ(text.exit_code, 1);
  EXPECT_TRUE(Contains(text.standard_error, "no entry matches \"notes.bmp\""))
      << text.standard_error;
  EXPECT_FALSE(fs::exists(Path("out/notes.bmp")));
  const ToolResult named = Run({"extract", "a.lod", "notes.pcx", "-C", "out"});
  EXPECT_EQ(named.exit_code, 0) << named.standard_error;
  // Under its entry name the text is found and written unchanged, with no attempt to turn it into
  // a picture.
  EXPECT_EQ(testing::ReadFile(Path("out/notes.pcx")), testing::ToBytes("plain text"));

  // stone.pcx replaced: its backup is stone.bmp, which restore finds by
  // either name.
  const Bytes picture = testing::ReadEntry(Path("a.lod"), "stone.pcx")->contents;
  // The entry's own name, the file's name in another case, and a wildcard. Each round starts from
  // the picture that the round before restored.
  for (const char* pattern : {"stone.pcx", "STONE.BMP", "stone.*"}) {
    SCOPED_TRACE(pattern);
    Write("stone.txt", "in its place");
    ASSERT_EQ(Run({"add", "a.lod", "stone.txt"}).exit_code, 0);
    // The name stone.pcx is taken, so --force is given; the entry it displaces goes to the backup
    // folder.
    ASSERT_EQ(Run({"rename", "a.lod", "stone.txt", "stone.pcx", "--force"}).exit_code, 0);
    // Makes sure that the picture is really gone from the archive. Otherwise the comparison after
    // restore would hold even if restore did nothing.
    ASSERT_NE(testing::ReadEntry(Path("a.lod"), "stone.pcx")->contents, picture);
    ASSERT_TRUE(fs::exists(Path("a.lod Backup/stone.bmp")));
    const ToolResult restored = Run({"restore", "a.lod", pattern});
    EXPECT_EQ(restored.exit_code, 0) << restored.standard_error;
    EXPECT_EQ(testing::ReadEntry(Path("a.lod"), "stone.pcx")->contents, picture);
  }
}

// A save in the backup folder that a crash cut short leaves a temporary file
// there; it is nobody's backup.
TEST_F(CommandTest, RestoreTakesNoTemporaryFileForABackup) {
  Write("n.txt", "first");
  ASSERT_EQ(Run({"add", "a.lod", "n.txt"}).exit_code, 0);
  Write("n.txt", "second");
  // The second add replaces the entry, and that puts "first" into the backup folder.
  ASSERT_EQ(Run({"add", "a.lod", "n.txt"}).exit_code, 0);
  Write("a.lod Backup/.n.quern-tmp", "half a save");
  Write("a.lod Backup/.n.txt.quern-tmp", "half another");
  // Without a pattern restore takes every backup there is. If it took the temporary files as well,
  // Count would rise above 1 below.
  const ToolResult all = Run({"restore", "a.lod"});
  EXPECT_EQ(all.exit_code, 0) << all.standard_error;
  EXPECT_EQ(all.standard_error, "");
  EXPECT_EQ(testing::OpenArchive(Path("a.lod")).Header.Count, 1);
  EXPECT_EQ(testing::ReadEntry(Path("a.lod"), "n.txt")->contents, testing::ToBytes("first"));
  // Even a pattern that fits the temporary files by name must not reach them.
  const ToolResult named = Run({"restore", "a.lod", ".n*"});
  EXPECT_EQ(named.exit_code, 1);
  EXPECT_TRUE(Contains(named.standard_error, "no backup matches")) << named.standard_error;
  EXPECT_EQ(testing::OpenArchive(Path("a.lod")).Header.Count, 1);
}

// Two backups that would be one entry (a name in two cases, a picture as
// BMP and as PCX): restore stores neither, as add stores neither of two such
// files, rather than one over the other while saying it restored both.
TEST_F(CommandTest, RestoreRefusesTwoBackupsOfOneEntry) {
  Write("n.txt", "in the archive");
  ASSERT_EQ(Run({"add", "--no-backup", "a.lod", "n.txt"}).exit_code, 0);
  const Bytes before = testing::ReadFile(Path("a.lod"));
  std::vector<std::array<std::string, 3>> pairs = {{"sky.bmp", "sky.pcx", "sky.pcx"}};
#ifndef _WIN32
  // Windows keeps one file of a name in either case.
  pairs.push_back({"N.TXT", "n.txt", "n.txt"});
#endif
  for (const auto& [first, second, entry] : pairs) {
    SCOPED_TRACE(second);
    fs::remove_all(Path("a.lod Backup"));
    fs::create_directory(Path("a.lod Backup"));
    Write("a.lod Backup/" + first, "one");
    Write("a.lod Backup/" + second, "two");
    const ToolResult result = Run({"restore", "a.lod"});
    EXPECT_EQ(result.exit_code, 1);
    // Named by the backup folder, whatever the system's delimiter after it.
    EXPECT_TRUE(Contains(result.standard_error, "a.lod Backup")) << result.standard_error;
    EXPECT_TRUE(Contains(result.standard_error,
                         ": \"" + first + "\" and \"" + second + "\" would both be the entry \"" +
                             entry + "\"; nothing restored: move one of them out of the backup "
                             "folder\n"))
        << result.standard_error;
    EXPECT_EQ(testing::ReadFile(Path("a.lod")), before);
  }
}

TEST_F(CommandTest, ABatchStoresEveryGoodFileAndCountsTheBadOnes) {
  Write("one.txt", "first file");
  Write("Sky.bmp", "this is no picture");
  // Four leading bytes and the 9 characters of " and more" make 13. The length is given because a
  // plain literal would stop at the first zero.
  Write("three.def", std::string("\x43\0\0\0 and more", 13));
  const ToolResult result = Run({"add", "x.lod", "one.txt", "Sky.bmp", "missing.txt", "three.def"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.standard_error,
            "quernpack: Sky.bmp: not a BMP file (Bitmap image is not valid)\n"
            "quernpack: missing.txt: no such file\n"
            "quernpack: x.lod: 2 of 4 files not stored\n");
  // The type shown for three.def is 67, which is 0x43, the file's first byte. The two failures
  // between the good files leave no line here; they are counted in the last line and explained on
  // standard error.
  EXPECT_EQ(result.standard_output,
            "created x.lod\n"
            "one.txt: stored one.txt (type 2, 10 bytes, 10 stored)\n"
            "three.def: stored three.def (type 67, 13 bytes, 13 stored)\n"
            "2 stored, 0 replaced, 0 unchanged, 2 failed\n");
  TLOD lod = testing::OpenArchive(Path("x.lod"));
  EXPECT_EQ(lod.Header.Count, 2);
  // Same length, with one letter in another case: this has to count as a change, and the old
  // contents go to the backup folder. The -q below silences only the report, not the backup.
  Write("one.txt", "first File");
  EXPECT_EQ(Run({"add", "-q", "x.lod", "one.txt"}).standard_output, "");
  EXPECT_TRUE(fs::exists(Path("x.lod Backup/one.txt")));
}

TEST_F(CommandTest, ExtractThenAddGivesTheSameEntries) {
  // A long run that packs well, a file of 4 bytes, a .def with its own leading bytes and a
  // picture, so that the round trip covers differently treated kinds of entry.
  Write("notes.txt", std::string(300, 'n'));
  Write("tiny.bin", "tiny");
  Write("shape.def", std::string("\x42\0\0\0", 4) + std::string(40, 'd'));
  testing::WriteFile(Path("Sky.bmp"), EightBitBmp());
  ASSERT_EQ(Run({"add", "a.lod", "notes.txt", "tiny.bin", "shape.def", "Sky.bmp"}).exit_code, 0);
  ASSERT_EQ(Run({"extract", "a.lod", "-C", "out"}).exit_code, 0);
  std::vector<std::string> files;
  // The paths carry the folder "out/", yet the entries in b.lod must be called as in a.lod, so add
  // has to drop the folder from the name.
  for (const char* name : {"out/notes.txt", "out/tiny.bin", "out/shape.def", "out/Sky.bmp"}) {
    files.push_back(name);
  }
  std::vector<std::string> arguments = {"add", "b.lod"};
  arguments.insert(arguments.end(), files.begin(), files.end());
  ASSERT_EQ(Run(arguments).exit_code, 0);
  TLOD a = testing::OpenArchive(Path("a.lod"));
  TLOD b = testing::OpenArchive(Path("b.lod"));
  ASSERT_EQ(a.Header.Count, b.Header.Count);
  // Both tables are sorted by name, so equal archives match index by index.
  for (std::int32_t i = 0; i < a.Header.Count; ++i) {
    const TLodEntry& x = a.Entries[static_cast<std::size_t>(i)];
    const TLodEntry& y = b.Entries[static_cast<std::size_t>(i)];
    EXPECT_EQ(x.NameText(), y.NameText());
    EXPECT_EQ(x.FileType, y.FileType) << x.NameText();
    // ReadEntry gives the unpacked contents. The packed form and the offsets are not compared.
    EXPECT_EQ(testing::ReadEntry(Path("a.lod"), x.NameText())->contents,
              testing::ReadEntry(Path("b.lod"), y.NameText())->contents)
        << x.NameText();
  }
}

TEST_F(CommandTest, RemoveBacksUpFirstAndNamesWhatIsMissing) {
  MakeArchive("x.lod", {{"a.txt", "aaa"}, {"b.txt", "bbb"}, {"c.txt", "ccc"}});
  // "A.TXT" finds a.txt because case is ignored, and the unknown name in the middle does not keep
  // c.txt from being removed.
  const ToolResult result = Run({"remove", "x.lod", "A.TXT", "zz.txt", "c.txt"});
  EXPECT_EQ(result.exit_code, 1);
  // The nearest names include a.txt and c.txt, which this same command removes: names are matched
  // against the table as it was before.
  EXPECT_EQ(result.standard_error,
            "quernpack: x.lod: no entry matches \"zz.txt\"; the nearest names are a.txt, b.txt, "
            "c.txt\n");
  EXPECT_EQ(Run({"list", "x.lod"}).standard_output, "b.txt\n");
  EXPECT_EQ(testing::ReadFile(Path("x.lod Backup/a.txt")), testing::ToBytes("aaa"));
  EXPECT_EQ(testing::ReadFile(Path("x.lod Backup/c.txt")), testing::ToBytes("ccc"));
  // The freed records are table space again.
  const Bytes bytes = testing::ReadFile(Path("x.lod"));
  // b.txt has moved up to record 0, at bytes 92 to 123. Records 1 and 2, the 64 bytes from 124 to
  // 187, must be zeros again.
  EXPECT_EQ(Bytes(bytes.begin() + 92 + 32, bytes.begin() + 92 + 96), Bytes(64, 0));
  EXPECT_EQ(Run({"remove", "--no-backup", "x.lod", "b.txt"}).exit_code, 0);
  EXPECT_FALSE(fs::exists(Path("x.lod Backup/b.txt")));
  EXPECT_EQ(Run({"list", "x.lod"}).standard_output, "");
}

// Hostile archives: every command that reads one refuses it, naming the
// archive and the entry, and check lists every fault.
TEST_F(CommandTest, DamagedArchivesAreRefusedAndCheckNamesEveryFault) {
  const std::uint32_t data = 92 + 32 * 4;
  // The data starts at 220 and the file ends at 240. a.txt, from 220 to 230, is sound, while x.def
  // starts at 230 and claims 500 bytes, up to 730.
  testing::WriteFile(Path("past.lod"),
                     RawArchive({{"a.txt", data, 10}, {"x.def", data + 10, 500}}, 4, data + 20));
  // Adding past.lod to itself merely saves making another file: the archive has to be refused
  // before anything is stored.
  for (const std::vector<std::string>& command :
       std::vector<std::vector<std::string>>{{"list", "past.lod"},
                                             {"extract", "past.lod"},
                                             {"compact", "past.lod"},
                                             {"add", "past.lod", "past.lod"},
                                             {"remove", "past.lod", "a.txt"}}) {
    const Bytes before = testing::ReadFile(Path("past.lod"));
    const ToolResult result = Run(command);
    EXPECT_EQ(result.exit_code, 1) << command[0];
    EXPECT_TRUE(Contains(result.standard_error,
                         "past.lod: entry \"x.def\" reaches past the end of the file\n"))
        << command[0] << ": " << result.standard_error;
    // A refused command must leave the archive byte for byte as it was, even one that would have
    // rewritten it.
    EXPECT_EQ(testing::ReadFile(Path("past.lod")), before) << command[0];
  }

  // The table ends at 220 and the file at 260. b.txt covers 220 to 230 and a.txt 225 to 235, so
  // they overlap and are also out of order. A.TXT equals a.txt but for case and points to byte 20,
  // before the data. p.pcx lies inside the file, but its 12 bytes are filler letters. That makes
  // the five faults counted in the last message.
  testing::WriteFile(Path("bad.lod"), RawArchive({{"b.txt", data, 10},
                                                  {"a.txt", data + 5, 10},
                                                  {"A.TXT", 20, 4},
                                                  {"p.pcx", data + 20, 12, 16}},
                                                 4, data + 40));
  const ToolResult check = Run({"check", "bad.lod"});
  EXPECT_EQ(check.exit_code, 1);
  for (const char* fault :
       {"quernpack: bad.lod: entry \"a.txt\" is out of order (after \"b.txt\")\n",
        "quernpack: bad.lod: entries \"a.txt\" and \"A.TXT\" have the same name\n",
        "quernpack: bad.lod: entry \"A.TXT\" lies inside the entry table\n",
        "quernpack: bad.lod: entries \"b.txt\" and \"a.txt\" overlap\n",
        "quernpack: bad.lod: entry \"p.pcx\" is not a valid picture (Picture entry is not valid",
        "quernpack: bad.lod: 5 faults found\n"}) {
    EXPECT_TRUE(Contains(check.standard_error, fault)) << fault << check.standard_error;
  }

  // Room 0 cuts the one record off while the header still counts it. The file has 92 + 20 = 112
  // bytes, and a table of one record needs 92 + 32 = 124.
  testing::WriteFile(Path("short.lod"), RawArchive({{"a.txt", data, 10}}, 0, 92 + 20));
  const ToolResult table = Run({"check", "short.lod"});
  // Here the status is 2 and not 1: the file is not accepted as an archive, so no entry is
  // checked.
  EXPECT_EQ(table.exit_code, 2);
  EXPECT_TRUE(Contains(
      table.standard_error,
      "quernpack: short.lod: too short to be a LOD archive (112 bytes; its table of 1 records "
      "needs 124)\n"))
      << table.standard_error;
}

// A crafted SOURCE with two entries of one name: the later is refused by
// name, in a new TARGET and in one that holds the name, rather than replacing
// (and, in a new one, backing up beside its temporary file) what the copy
// itself stored.
TEST_F(CommandTest, CopyTakesTheFirstOfTwoSourceEntriesOfOneName) {
  const std::uint32_t data = 92 + 32 * 3;
  testing::WriteFile(Path("src.lod"), RawArchive({{"a.txt", data, 3},
                                                  {"A.TXT", data + 3, 3},
                                                  {"b.txt", data + 6, 3}},
                                                 3, data + 9));
  const Bytes source = testing::ReadFile(Path("src.lod"));
  const Bytes first(source.begin() + data, source.begin() + data + 3);
  testing::WriteFile(Path("a.txt"), testing::ToBytes("old"));
  ASSERT_EQ(Run({"add", "-q", "old.lod", "a.txt"}).exit_code, 0);
  for (const char* target : {"new.lod", "old.lod"}) {
    SCOPED_TRACE(target);
    const ToolResult result = Run({"copy", "src.lod", target});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_TRUE(Contains(result.standard_error,
                         "quernpack: src.lod: entry \"A.TXT\": not copied: \"a.txt\" before it has "
                         "the same name, and an archive holds one entry of each name "
                         "(\"quernpack check src.lod\" lists the archive's faults)\n"))
        << result.standard_error;
    EXPECT_EQ(testing::ReadEntry(Path(target), "a.txt")->contents, first);
    EXPECT_TRUE(testing::ReadEntry(Path(target), "b.txt"));
  }
  // The one backup is old.lod's own entry; nothing else was made.
  EXPECT_EQ(testing::ReadFile(Path("old.lod Backup/a.txt")), testing::ToBytes("old"));
  std::vector<std::string> made;
  for (const auto& item : fs::directory_iterator(dir_.Path())) {
    const std::string name = item.path().filename().string();
    if (name.rfind("quernpack", 0) != 0) made.push_back(name);  // the tool's own copy
  }
  std::sort(made.begin(), made.end());
  EXPECT_EQ(made,
            (std::vector<std::string>{"a.txt", "new.lod", "old.lod", "old.lod Backup", "src.lod"}));
}

TEST_F(CommandTest, CheckFindsDamagedDataAndPassesASoundArchive) {
  Write("notes.txt", std::string(400, 'q'));
  testing::WriteFile(Path("Sky.bmp"), EightBitBmp());
  Write("ZEOBJTS.txt", "1\r\nan object line\r\n");
  ASSERT_EQ(Run({"add", "a.lod", "notes.txt", "Sky.bmp", "ZEOBJTS.txt"}).exit_code, 0);
  const ToolResult sound = Run({"check", "a.lod"});
  EXPECT_EQ(sound.exit_code, 0) << sound.standard_error;
  EXPECT_EQ(sound.standard_output, "a.lod: sound\n");

  // Only the loose file in the current folder changes; the entry inside a.lod keeps its sound
  // list. check therefore has to read the loose file as well.
  Write("ZEOBJTS.txt", "many\r\n");
  const ToolResult list = Run({"check", "a.lod"});
  EXPECT_EQ(list.exit_code, 1);
  EXPECT_TRUE(Contains(list.standard_error, "ZEOBJTS.txt: ")) << list.standard_error;
  // Removed so that the checks below report on the archive alone.
  fs::remove(Path("ZEOBJTS.txt"));

  // A bit flipped inside the compressed notes.
  TLOD lod = testing::OpenArchive(Path("a.lod"));
  const TLodEntry notes = lod.Entries[static_cast<std::size_t>(lod.Find("notes.txt"))];
  Bytes bytes = testing::ReadFile(Path("a.lod"));
  // 0x55 has four bits set, so the XOR is sure to change this byte. It lies 4 bytes into the
  // stored data of notes.txt, past its start and away from the table.
  bytes[static_cast<std::size_t>(notes.Offset) + 4] ^= 0x55;
  testing::WriteFile(Path("a.lod"), bytes);
  const ToolResult damaged = Run({"check", "a.lod"});
  EXPECT_EQ(damaged.exit_code, 1);
  EXPECT_TRUE(Contains(damaged.standard_error,
                       "quernpack: a.lod: entry \"notes.txt\" has damaged compressed data ("))
      << damaged.standard_error;
  const ToolResult extract = Run({"extract", "a.lod", "-C", "out"});
  EXPECT_EQ(extract.exit_code, 1);
  EXPECT_TRUE(Contains(extract.standard_error,
                       "quernpack: a.lod: entry \"notes.txt\" has damaged compressed data ("))
      << extract.standard_error;
  // No partial file may be left under the entry's name, while the undamaged picture is still
  // written.
  EXPECT_FALSE(fs::exists(Path("out/notes.txt")));
  EXPECT_TRUE(fs::exists(Path("out/Sky.bmp")));
}

TEST_F(CommandTest, CheckReadsTheObjectListEntryWhereverItLies) {
  // Alone it is record 0; after a.txt it is record 1.
  const std::vector<std::vector<std::pair<std::string, std::string>>> archives = {
      {{"ZEOBJTS.txt", "many\r\n"}},
      {{"a.txt", "a"}, {"ZEOBJTS.txt", "many\r\n"}},
  };
  // a.txt sorts before ZEOBJTS.txt and pushes it to record 1. Index 0 is a valid result of a
  // search and must not be taken for "not found".
  for (const auto& entries : archives) {
    SCOPED_TRACE(entries.size());
    MakeArchive("x.lod", entries);
    const ToolResult result = Run({"check", "x.lod"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_TRUE(Contains(result.standard_error, "quernpack: x.lod: entry \"ZEOBJTS.txt\": "))
        << result.standard_error;
    // The next round creates its archive under the same name and starts with none there.
    fs::remove(Path("x.lod"));
  }
}

// Only the count line of the list entry is read, however long that line is
// (spaces may lead the number).
TEST_F(CommandTest, CheckReadsTheWholeCountLineOfTheObjectList) {
  // Long enough that a read of just a few hundred or thousand bytes would see nothing but spaces
  // and miss the number.
  const std::string spaces(10000, ' ');
  const struct {
    std::string list;
    int exit_code;
  } kLists[] = {
      {spaces + "1\r\nan object line\r\n", 0},
      {spaces + "1", 0},
      {spaces + "x\r\nan object line\r\n", 1},
  };
  // The second list ends right after its number, with no line break, and is still valid. In the
  // first and third the line after the count is no number, but only the count line decides the
  // result.
  for (const auto& [list, exit_code] : kLists) {
    MakeArchive("x.lod", {{"ZEOBJTS.txt", list}});
    const ToolResult result = Run({"check", "x.lod"});
    // The leading spaces are cut from the failure message, which would otherwise be 10000
    // characters long.
    EXPECT_EQ(result.exit_code, exit_code) << list.substr(spaces.size()) << result.standard_error;
    fs::remove(Path("x.lod"));
  }
}

// A list of megabytes whose first line holds no number costs a check no more
// than its first bytes, and the fault quotes no more than a piece of it.
TEST_F(CommandTest, CheckOfAHugeObjectListReadsItsStartAndQuotesAPiece) {
  // 3 << 20 is 3145728 bytes without one line break, so the count line never ends within the limit
  // of 65536.
  const std::string endless(3 << 20, 'x');
  // This line does end within the limit, after 5001 characters, but its last one is no digit. It
  // is the case where the fault quotes the line itself.
  const std::string long_line = std::string(5000, '7') + "z\r\nan object line\r\n";
  const struct {
    std::string list;
    // True puts the list beside the archive as a file of its own; false stores it as an entry. The
    // messages differ in how they begin.
    bool loose;
    std::string fault;
  } kLists[] = {
      {endless, false, "entry \"ZEOBJTS.txt\": its count line runs past its first 65536 bytes"},
      {endless, true, "ZEOBJTS.txt: its count line runs past its first 65536 bytes"},
      {long_line, false, "entry \"ZEOBJTS.txt\": '777"},
      {long_line, true, "ZEOBJTS.txt: '777"},
  };
  for (const auto& [list, loose, fault] : kLists) {
    SCOPED_TRACE(fault);
    if (loose) {
      // The archive still needs to exist for check to run, so it gets one harmless entry and no
      // list.
      MakeArchive("x.lod", {{"a.txt", "a"}});
      Write("ZEOBJTS.txt", list);
    } else {
      MakeArchive("x.lod", {{"ZEOBJTS.txt", list}});
    }
    const ToolResult result = Run({"check", "x.lod"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_TRUE(Contains(result.standard_error, fault)) << result.standard_error;
    // Holds the whole message down, not just the quoted part, so none of the lists can flood the
    // output.
    EXPECT_LT(result.standard_error.size(), 400u) << result.standard_error;
    fs::remove(Path("x.lod"));
    // In the rounds without a loose file there is nothing to remove; fs::remove then returns false
    // and does not throw.
    fs::remove(Path("ZEOBJTS.txt"));
  }
}

TEST_F(CommandTest, CompactReclaimsDeadBytesAndKeepsEveryEntry) {
  Write("a.txt", std::string(1000, 'a'));
  Write("b.bin", "0123456789abcdefghijklmnopqrstuvwxyz0123456789");
  Write("c.txt", "tiny");
  // An entry without any bytes has to survive compacting too.
  Write("e.txt", "");
  ASSERT_EQ(Run({"add", "x.lod", "a.txt", "b.bin", "c.txt", "e.txt"}).exit_code, 0);
  // b.bin grows from 46 bytes to 3036. The run of equal letters packs well, but the 36 different
  // characters after it hardly do, so the new data does not fit the old place and leaves dead
  // bytes behind.
  Write("b.bin", std::string(3000, 'b') + "0123456789abcdefghijklmnopqrstuvwxyz");
  ASSERT_EQ(Run({"add", "--no-backup", "x.lod", "b.bin"}).exit_code, 0);
  // Keeps the table as it was before compacting, for the comparison entry by entry below.
  const TLOD before = testing::OpenArchive(Path("x.lod"));
  const auto size_before = fs::file_size(Path("x.lod"));

  const ToolResult result = Run({"compact", "x.lod"});
  EXPECT_EQ(result.exit_code, 0) << result.standard_error;
  const auto reclaimed = size_before - fs::file_size(Path("x.lod"));
  EXPECT_GT(reclaimed, 0u);
  EXPECT_EQ(result.standard_output, "x.lod: " + std::to_string(reclaimed) + " bytes reclaimed\n");
  EXPECT_TRUE(Contains(Run({"list", "-l", "x.lod"}).standard_output, ", 0 bytes no entry uses\n"));
  EXPECT_EQ(Run({"check", "x.lod"}).exit_code, 0);

  const TLOD after = testing::OpenArchive(Path("x.lod"));
  ASSERT_EQ(after.Header.Count, before.Header.Count);
  // Offset is the one field left out on purpose in this comparison, since compacting moves data.
  // Order, names, sizes and types must stay.
  for (std::size_t i = 0; i < after.Entries.size(); ++i) {
    const TLodEntry& x = before.Entries[i];
    const TLodEntry& y = after.Entries[i];
    EXPECT_EQ(x.Name, y.Name);
    EXPECT_EQ(x.Size, y.Size);
    EXPECT_EQ(x.PackedSize, y.PackedSize);
    EXPECT_EQ(x.FileType, y.FileType);
    EXPECT_EQ(testing::ReadEntry(Path("x.lod"), y.NameText())->contents.size(),
              static_cast<std::size_t>(y.Size));
  }
  EXPECT_EQ(testing::ReadEntry(Path("x.lod"), "b.bin")->contents, testing::ReadFile(Path("b.bin")));
  // The table keeps its room: the first entry's bytes stay where they were.
  EXPECT_EQ(after.TableRoomEnd(), 320092);
  // A second run finds nothing more to reclaim.
  EXPECT_EQ(Run({"compact", "x.lod"}).standard_output, "x.lod: 0 bytes reclaimed\n");
}

#ifndef _WIN32
// An archive reached through a symbolic link is compacted where it lies: the
// link stays a link (it was replaced by a copy of the archive).
TEST_F(CommandTest, CompactThroughALinkReplacesTheFileItLeadsTo) {
  Write("a.txt", std::string(1000, 'a'));
  Write("b.txt", "bee");
  fs::create_directory(Path("store"));
  ASSERT_EQ(Run({"add", "store/x.lod", "b.txt", "a.txt"}).exit_code, 0);
  // Removing a.txt frees its record but leaves its data in the file, which gives compact something
  // to reclaim.
  ASSERT_EQ(Run({"remove", "--no-backup", "store/x.lod", "a.txt"}).exit_code, 0);
  // A relative target is resolved from the folder the link lies in, so it is written without Path.
  fs::create_symlink("store/x.lod", Path("link.lod"));
  const auto size = fs::file_size(Path("store/x.lod"));

  const ToolResult result = Run({"compact", "link.lod"});
  EXPECT_EQ(result.exit_code, 0) << result.standard_error;
  EXPECT_TRUE(fs::is_symlink(Path("link.lod")));
  EXPECT_LT(fs::file_size(Path("store/x.lod")), size);
  EXPECT_EQ(testing::ReadEntry(Path("store/x.lod"), "b.txt")->contents, testing::ToBytes("bee"));
  // Collects names that start with a dot, the form temporary files have here. None may be left
  // beside the link after the archive is replaced in its own folder.
  std::vector<std::string> stray;
  for (const auto& file : fs::directory_iterator(Path("."))) {
    if (file.path().filename().string()[0] == '.') stray.push_back(file.path().string());
  }
  // The text after << is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(stray.empty()) << stray.front();
}
#endif

// Backup file names pass extract's checks: an entry named to climb out of
// the backup folder is backed up inside it, under its name with each unsafe
// byte replaced, and the output names that file.
TEST_F(CommandTest, BackupsStayInsideTheBackupFolder) {
  // Two levels deep, so that "../../pwned.txt" stays inside the scratch folder even if it were
  // followed: from d1/d2 it leads to the top, and from the backup folder to d1. Both places are
  // checked below.
  fs::create_directories(Path("d1/d2"));
  MakeArchive("d1/d2/x.lod", {{"../../pwned.txt", "crafted"}, {"../up.pcx", "not a picture"}});
  const ToolResult result = Run({"remove", "d1/d2/x.lod", "../../pwned.txt"});
  EXPECT_EQ(result.exit_code, 0) << result.standard_error;
  EXPECT_FALSE(fs::exists(Path("pwned.txt")));
  EXPECT_FALSE(fs::exists(Path("d1/pwned.txt")));
  // Each "/" becomes "_" and the dots stay, so "../../pwned.txt" turns into ".._.._pwned.txt".
  const std::string backup = os::FullPathName(Path("d1/d2/x.lod Backup/.._.._pwned.txt"));
  EXPECT_EQ(testing::ReadFile(backup), testing::ToBytes("crafted"));
  EXPECT_TRUE(Contains(result.standard_output, ", backup " + backup)) << result.standard_output;
  // The walk is recursive, so a backup placed in a subfolder would be found and fail the
  // comparison.
  for (const auto& item : fs::recursive_directory_iterator(Path("d1/d2/x.lod Backup"))) {
    EXPECT_EQ(item.path().parent_path(), fs::path(Path("d1/d2/x.lod Backup")));
  }
}

TEST(SafeFileNameTest, UnsafeBytesAreReplacedAndReservedNamesPrefixed) {
  // Two rules are shown. A separator, colon or control byte is replaced by "_" one for one, as in
  // "a\b:c" to "a_b_c". A name that is bad as a whole, being empty, made of dots or reserved, gets
  // "_" in front.
  const std::pair<std::string, std::string> kNames[] = {{"fine.txt", "fine.txt"},
                                                        {"../../x.txt", ".._.._x.txt"},
                                                        {"a\\b:c", "a_b_c"},
                                                        {"bell\x07", "bell_"},
                                                        {"..", "_.."},
                                                        {".", "_."},
                                                        {"", "_"},
                                                        {"CON.txt", "_CON.txt"},
                                                        {"a/", "a_"}};
  for (const auto& [name, safe] : kNames) {
    EXPECT_EQ(SafeFileName(name), safe) << name;
    // An empty reason means that the name is accepted, so whatever SafeFileName returns has to
    // pass the check that extract applies.
    EXPECT_EQ(UnsafeFileNameReason(SafeFileName(name)), "") << name;
  }
}

#ifndef _WIN32
// A symbolic link where extract --force writes a file is replaced by the
// file: what it points to is neither changed (contents nor mode) nor made.
TEST_F(CommandTest, ExtractForceReplacesALinkInsteadOfWritingThroughIt) {
  MakeArchive("x.lod", {{"a.txt", "archived a"}, {"b.txt", "archived b"}});
  fs::create_directories(Path("out"));
  Write("victim", "precious");
  // A mode other than the usual default, so that a change of mode through the link would show.
  ASSERT_EQ(chmod(Path("victim").c_str(), 0640), 0);
  fs::create_symlink(Path("victim"), Path("out/a.txt"));
  // This link leads to a file that does not exist. Writing through it would create "nowhere".
  fs::create_symlink(Path("nowhere"), Path("out/b.txt"));
  const ToolResult result = Run({"extract", "x.lod", "--force", "-C", "out"});
  EXPECT_EQ(result.exit_code, 0) << result.standard_error;
  EXPECT_EQ(testing::ReadFile(Path("victim")), testing::ToBytes("precious"));
  EXPECT_EQ(fs::status(Path("victim")).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_FALSE(fs::exists(fs::symlink_status(Path("nowhere"))));
  for (const char* name : {"a.txt", "b.txt"}) {
    // symlink_status looks at the name itself, while status would follow a link and call its
    // target a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(Path(std::string("out/") + name))));
  }
  EXPECT_EQ(testing::ReadFile(Path("out/a.txt")), testing::ToBytes("archived a"));
  EXPECT_EQ(testing::ReadFile(Path("out/b.txt")), testing::ToBytes("archived b"));
}

// A link put in the backup folder is no older backup: the backup replaces
// it, and the file it points to keeps its contents and its mode.
// A link where a backup goes is no older backup: the entry is kept, the link
// named; a backup that replaces older ones replaces the link, never writing
// through it.
TEST_F(CommandTest, ALinkInTheBackupFolderIsNeitherABackupNorFollowed) {
  MakeArchive("x.lod", {{"a.txt", "aaa"}});
  fs::create_directories(Path("x.lod Backup"));
  Write("victim", "precious");
  // Read-only for everyone; the exact mode is compared again after the backup is written.
  ASSERT_EQ(chmod(Path("victim").c_str(), 0444), 0);
  fs::create_symlink(Path("victim"), Path("x.lod Backup/a.txt"));
  const ToolResult refused = Run({"remove", "x.lod", "a.txt"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_TRUE(testing::Contains(refused.standard_error, "x.lod Backup/a.txt\" is no backup"))
      << refused.standard_error;
  EXPECT_TRUE(testing::Contains(refused.standard_error, messages::kNoBackupOption))
      << refused.standard_error;
  // With no backup made, the entry must not be removed either.
  EXPECT_EQ(testing::ReadEntry(Path("x.lod"), "a.txt")->contents, testing::ToBytes("aaa"));

  Write("a.txt", "new");
  const ToolResult replaced = Run({"add", "--overwrite-backup", "x.lod", "a.txt"});
  EXPECT_EQ(replaced.exit_code, 0) << replaced.standard_error;
  EXPECT_EQ(testing::ReadFile(Path("victim")), testing::ToBytes("precious"));
  EXPECT_EQ(fs::status(Path("victim")).permissions(),
            fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(Path("x.lod Backup/a.txt"))));
  // The backup holds the old contents "aaa", not the "new" that was just added.
  EXPECT_EQ(testing::ReadFile(Path("x.lod Backup/a.txt")), testing::ToBytes("aaa"));
}

// The attack: in a shared folder a second user, who cannot touch
// v.lod, puts a sealed 20-byte journal (old length 0) beside it. The owner's
// next command refuses it and leaves v.lod byte for byte.
TEST_F(CommandTest, AJournalPlantedByAnotherUserIsRefused) {
  // Skipping ends the test here, before any file is made.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  MakeArchive("v.lod", {{"a.txt", "aaa"}});
  const Bytes before = testing::ReadFile(Path("v.lod"));
  Bytes journal = testing::ToBytes("QJNL");
  journal.resize(16, 0);
  // The checksum covers the 16 bytes before it and is correct, so the journal is refused for its
  // owner and not as damaged.
  testing::PutU32(&journal, static_cast<std::uint32_t>(crc32(0, journal.data(), 16)));
  ASSERT_EQ(journal.size(), 20u);
  testing::WriteFile(Path("v.lod-journal"), journal);
  // Done after the file is written. The archive keeps the owner running the test, so the two files
  // now belong to different users.
  ASSERT_EQ(chown(Path("v.lod-journal").c_str(), 12345, 12345), 0);
  // The first element spells out its type because the loop deduces the element type from it; the
  // plain braced lists that follow are converted to that type.
  for (const std::vector<std::string>& command : {std::vector<std::string>{"list", "v.lod"},
                                                  {"add", "v.lod", "v.lod-journal"},
                                                  {"compact", "v.lod"}}) {
    const ToolResult result = Run(command);
    EXPECT_EQ(result.exit_code, 1) << command[0];
    EXPECT_TRUE(Contains(result.standard_error,
                         "v.lod-journal\" belongs to a user who owns "
                         "neither the archive"))
        << result.standard_error;
    EXPECT_EQ(testing::ReadFile(Path("v.lod")), before) << command[0];
  }
}

// A pipe where a file is expected is refused at once, never waited on.
TEST_F(CommandTest, APipeAsTheArchiveIsRefusedWithoutWaiting) {
  // Opening a pipe for reading normally blocks until some writer opens it, so a tool that simply
  // opened p.lod would hang and the test with it.
  ASSERT_EQ(mkfifo(Path("p.lod").c_str(), 0666), 0);
  Write("a.txt", "aaa");
  // The command runs inside RunReleasingPipe rather than by a plain Run, so that the pipe is
  // looked after while the tool is running.
  const ToolResult result = testing::RunReleasingPipe(Path("p.lod"), [&] {
    return Run({"add", "p.lod", "a.txt"});
  });
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_TRUE(Contains(result.standard_error, "p.lod")) << result.standard_error;
}
#endif

}  // namespace
}  // namespace quern
