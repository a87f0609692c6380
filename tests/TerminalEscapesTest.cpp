// Bytes that steer a terminal (C0 controls, DEL, C1 controls such as 0x9B,
// which some terminals take as ESC [) never reach it from the quernpack
// command: every name and path it prints comes out escaped, whichever message
// carries it. Run through the built executable with names and paths that
// hold such bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "command/Output.h"
#include "lod/LOD.h"
#include "lod/LodPatch.h"
#include "tests/ArchiveProbe.h"
#include "tests/PackageBuilder.h"
#include "tests/ToolRunner.h"

namespace quern {
namespace {

// The length of 4 in the first row is needed because the text starts with a zero byte, which would
// otherwise end it at once. Bytes from 0xA0 up pass unchanged, which keeps the é of the fourth row
// whole: its bytes are C3 A9. A backslash is not escaped either, so the output is for reading and
// cannot be turned back with certainty.
TEST(PrintableTest, EscapesC0DelAndC1AndNothingElse) {
  const struct {
    std::string text;
    std::string shown;
  } kCases[] = {
      {std::string("\x00\x01\n\x1f", 4), "\\x00\\x01\\x0A\\x1F"},
      {" ~\x7f", " ~\\x7F"},
      {"\x80\x9b\x9f", "\\x80\\x9B\\x9F"},
      {"caf\xc3\xa9 \xa0\xff", "caf\xc3\xa9 \xa0\xff"},
      {"a\\x41", "a\\x41"},
  };
  for (const auto& [text, shown] : kCases) EXPECT_EQ(Printable(text), shown) << shown;
}

#ifndef _WIN32  // file names holding control bytes

namespace fs = std::filesystem;
using testing::ToolCopy;
using testing::ToolResult;

using testing::Contains;

// An entry name add stores (C1 only; add refuses C0), and a part of a path
// that holds ESC as well. Each shows as "...\x9B31m..." when escaped.
const std::string kName =
    "e\x9b"
    "31m.txt";
// The literal is split because a hex escape takes in all the hex digits that follow: unsplit, the
// 31 would be read as part of \x9b.
const std::string kPath =
    "p\x1b[2J\x9b"
    "31m";
// Both kName and kPath contain this piece once escaped, so a single check serves whichever of them
// a message prints.
constexpr char kShown[] = "\\x9B31m";

// The first byte of text a terminal would act on (all but a line end), or
// -1 when there is none.
int SteeringByte(const std::string& text) {
  for (const char c : text) {
    // char may be signed, which would make 0x9B negative and put it below 32; as an unsigned char
    // it is compared by its byte value.
    const auto byte = static_cast<unsigned char>(c);
    // Works byte by byte, without regard to UTF-8, so a letter with a byte from 0x80 to 0x9F
    // inside it would count too. The names used in these tests have no such letters.
    if ((byte < 32 && c != '\n') || byte == 127 || (byte >= 0x80 && byte <= 0x9F)) return byte;
  }
  return -1;
}

// Prepares archives and patches by running the tool itself, so that each case starts from files
// the command would really meet. The helpers build on one another: StoreTwice starts with
// StoreOnce, and EditPatch needs the p.lod that MakePatch leaves.
class TerminalEscapesTest : public ::testing::Test {
 protected:
  ToolResult Run(const std::vector<std::string>& arguments) const { return tool_.Run(arguments); }
  std::string Path(const std::string& name) const { return dir_ / name; }
  void Write(const std::string& name, const std::string& text) const {
    testing::WriteFile(Path(name), text);
  }
  void MustRun(const std::vector<std::string>& arguments) const {
    const ToolResult result = Run(arguments);
    // Codes 0 and 1 both count as having run; anything higher fails. The assertion leaves only
    // this helper, so the preparation goes on after a failure.
    ASSERT_LE(result.exit_code, 1) << arguments.front() << ": " << result.standard_error;
  }
  // archive holds kName and b.txt, which the files of those names in the
  // folder would replace.
  void StoreOnce(const std::string& archive) const {
    // The files are rewritten after the add, so a later add of them finds other contents and has
    // to replace the entries instead of reporting them unchanged.
    Write(kName, "first");
    Write("b.txt", "first b");
    MustRun({"add", archive, kName, "b.txt"});
    Write(kName, "second, longer");
    Write("b.txt", "second b, longer");
  }
  // StoreOnce, then replaced by the files: a backup of each entry is kept.
  void StoreTwice(const std::string& archive) const {
    StoreOnce(archive);
    // Run without --no-backup, so the first contents end up in the backup folder, which the
    // restore cases read.
    MustRun({"add", archive, kName, "b.txt"});
  }
  // A patch from old.lod (b.txt) to new.lod (b.txt and kName), at p.lod.
  void MakePatch() const {
    Write("b.txt", "old b");
    MustRun({"add", "--no-backup", "old.lod", "b.txt"});
    // new.lod starts as a copy of old.lod, so b.txt is the same in both and the patch has only
    // kName to add.
    fs::copy_file(Path("old.lod"), Path("new.lod"));
    Write(kName, "new");
    MustRun({"add", "--no-backup", "new.lod", kName});
    MustRun({"diff", "old.lod", "new.lod", "--patch", "p.lod"});
  }
  void EditPatch(const std::function<void(TLOD&)>& edit) const {
    // The archive object ends with this function, before the tool opens p.lod in the case's own
    // run.
    TLOD patch = testing::OpenArchive(Path("p.lod"));
    edit(patch);
  }

  testing::TempDir dir_;
  ToolCopy tool_{dir_, "quernpack"};
};

TEST_F(TerminalEscapesTest, EveryMessageShowsNamesAndPathsEscaped) {
  const std::string archive = kPath + ".lod";
  // Each case has a label for the trace, a preparation, the command under test and a piece of
  // text. The preparation is a function so that it runs after the folder has been cleared; it
  // captures archive by reference, which outlives the loop.
  const struct {
    const char* what;
    std::function<void()> prepare;
    std::vector<std::string> arguments;
    const char* said;  // a piece of the message that shows the name or path
  } kCases[] = {
      {"the stored line and its backup",
       [&] { StoreOnce(archive); },
       {"add", archive, kName},
       ", backup "},
      {"add -r of a folder's paths",
       [&] {
         fs::create_directories(Path("dir/" + kPath));
         Write("dir/" + kPath + "/f.txt", "f");
       },
       {"add", "-r", "x.lod", "dir"},
       "/f.txt: stored f.txt"},
      {"add of an object package without an object list",
       [&] {
         // Only the package is put in the folder, with no object list beside it, so add fails and
         // has to name the path it looked in.
         fs::create_directory(Path(kPath));
         testing::WriteFile(Path(kPath + "/Tree.obj"), testing::PackageSpec{}.Build());
       },
       {"add", "x.lod", kPath + "/Tree.obj"},
       "Can't find"},
      {"remove, backup",
       [&] { StoreOnce(archive); },
       {"remove", archive, "b.txt"},
       "removed b.txt, backup "},
      {"remove of the entry of a C1 name",
       [&] { StoreOnce("x.lod"); },
       {"remove", "x.lod", kName},
       "removed e"},
      {"copy, backup",
       [&] {
         StoreOnce(archive);
         // Gives the source's b.txt contents unlike those in the target, so the copy replaces an
         // entry and prints the path of its backup.
         Write("b.txt", "from the source");
         MustRun({"add", "--no-backup", "src.lod", "b.txt"});
       },
       {"copy", "src.lod", archive},
       "copied b.txt, backup "},
      {"rename over another entry, backup",
       [&] { StoreOnce(archive); },
       {"rename", archive, kName, "b.txt", "--force"},
       "; replaced b.txt"},
      {"restore's backup paths",
       [&] { StoreTwice(archive); },
       {"restore", archive},
       "restored b.txt from "},
      {"restore of a backup it cannot store",
       [&] {
         StoreTwice(archive);
         // The name is 16 bytes long: 13 for sixteen-bytes, one for 0x9B and two for .x. That is
         // one more than the 15 an entry name can hold, so restore must report it.
         Write(archive + " Backup/sixteen-bytes\x9b.x", "too long a name");
       },
       {"restore", archive},
       "not restored"},
      {"check's fault lines",
       [&] {
         StoreOnce("x.lod");
         // kName's record (the second) pointed at b.txt's bytes.
         testing::Bytes bytes = testing::ReadFile(Path("x.lod"));
         // Records start at byte 92 and take 32 bytes each, with a 4-byte offset 16 bytes in.
         // Bytes 108 to 111 of the first record are copied over 140 to 143 of the second, so both
         // point at the same data.
         std::copy_n(bytes.begin() + 92 + 16, 4, bytes.begin() + 92 + 32 + 16);
         testing::WriteFile(Path("x.lod"), bytes);
       },
       {"check", "x.lod"},
       "overlap"},
      {"apply of an unsound patch",
       [&] {
         MakePatch();
         testing::Bytes bytes = testing::ReadFile(Path("p.lod"));
         // The same overlap made in the patch: its first two records now share their data, and
         // apply has to reject the file as a whole.
         std::copy_n(bytes.begin() + 92 + 16, 4, bytes.begin() + 92 + 32 + 16);
         testing::WriteFile(Path("p.lod"), bytes);
       },
       {"apply", "old.lod", "p.lod"},
       "not a sound patch"},
      {"apply of a patch with an entry not in its manifest",
       [&] {
         MakePatch();
         // The entry is added behind the manifest's back, so the patch is still a sound archive
         // and only the comparison with the manifest can catch it.
         EditPatch([](TLOD& patch) {
           patch.Add(testing::ToBytes("extra"),
                     "z\x9b"
                     "31m.txt");
         });
       },
       {"apply", "old.lod", "p.lod"},
       "is not in its manifest"},
      {"apply of a patch missing an entry",
       [&] {
         MakePatch();
         // The opposite case: the manifest still lists kName, but the contents to store for it are
         // gone.
         EditPatch([](TLOD& patch) { patch.Remove(kName); });
       },
       {"apply", "old.lod", "p.lod"},
       "to store"},
      {"apply, backup",
       [&] {
         // MakePatch alone gives a patch that only adds. Here b.txt is also taken out of new.lod
         // and the patch is made again, from the archive with the odd path, so that apply removes
         // an entry and prints where it was backed up.
         MakePatch();
         fs::copy_file(Path("old.lod"), Path(archive));
         MustRun({"remove", "--no-backup", "new.lod", "b.txt"});
         // The first patch goes before diff writes another of the same name.
         fs::remove(Path("p.lod"));
         MustRun({"diff", archive, "new.lod", "--patch", "p.lod"});
       },
       {"apply", archive, "p.lod"},
       "removed b.txt, backup "},
      {"apply where the archive differs",
       [&] {
         MakePatch();
         Write(kName, "in the way");
         // After the patch was made, old.lod gains a kName of its own with other contents, so it
         // is no longer the archive the patch was made from.
         MustRun({"add", "old.lod", kName});
       },
       {"apply", "old.lod", "p.lod"},
       "not as in the archive"},
      {"diff of two names that are one entry",
       [&] {
         fs::create_directory(Path(kPath));
         // The two file names differ only in letter case. On a case-sensitive file system they are
         // two files, but an archive would hold them as one entry.
         Write(kPath + "/" + kName, "one");
         Write(kPath +
                   "/E\x9b"
                   "31M.TXT",
               "two");
         // The archive only has to exist for diff to open it; the message under test is about the
         // folder.
         Write("b.txt", "b");
         MustRun({"add", "x.lod", "b.txt"});
       },
       {"diff", "x.lod", kPath},
       "would be the same entry"},
      {"diff of a folder's object package",
       [&] {
         fs::create_directory(Path(kPath));
         // The .obj extension decides here: the text is no real package, and diff reports the file
         // as left out.
         Write(kPath + "/tree.obj", "not compared");
         Write("b.txt", "b");
         MustRun({"add", "x.lod", "b.txt"});
       },
       {"diff", "x.lod", kPath},
       "left out"},
      {"diff of a folder's name too long",
       [&] {
         fs::create_directory(Path(kPath));
         // Again 16 bytes, with plain letters this time, so the escaped piece in the message has
         // to come from the folder's path.
         Write(kPath + "/sixteen-bytes.xx", "too long");
         Write("b.txt", "b");
         MustRun({"add", "x.lod", "b.txt"});
       },
       {"diff", "x.lod", kPath},
       "15 bytes"},
      {"list's long lines",
       [&] { StoreOnce("x.lod"); },
       {"list", "-l", "x.lod"},
       "\ne\\x9B31m.txt             2 "},
      {"diff's lines", [&] { MakePatch(); }, {"diff", "old.lod", "new.lod"}, "added e"},
      {"extract of a name that matches nothing",
       [&] { StoreOnce("x.lod"); },
       {"extract", "x.lod",
        "q\x9b"
        "31m*"},
       "no entry matches"},
      {"a usage error quoting an argument", [] {}, {"list", "x.lod", kName}, "list --help"},
      {"an unknown command", [] {}, {kName}, "unknown command"},
  };
  for (const auto& [what, prepare, arguments, said] : kCases) {
    SCOPED_TRACE(what);
    for (const auto& file : fs::directory_iterator(dir_.Path())) {
      // Clears what earlier cases left, since an old archive or backup could change the outcome.
      // The tool's copy stays: the fixture makes it once for the whole test, and later cases still
      // need it.
      if (file.path().filename() != "quernpack") fs::remove_all(file.path());
    }
    prepare();
    const ToolResult result = Run(arguments);
    // Both streams are joined, because some cases report on standard output and others on standard
    // error.
    const std::string shown = result.raw_standard_output + result.raw_standard_error;
    // Three checks work together: no steering byte got through, the escaped form is there, so the
    // name was shown and not dropped, and the expected words prove that the intended message was
    // reached. The exit code is left out, as some cases succeed and others fail.
    EXPECT_EQ(SteeringByte(shown), -1) << shown;
    EXPECT_TRUE(Contains(shown, kShown)) << shown;
    EXPECT_TRUE(Contains(shown, said)) << shown;
  }
}

#endif

}  // namespace
}  // namespace quern
