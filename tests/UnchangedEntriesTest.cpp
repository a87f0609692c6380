// A store of what an entry holds already is no change: add, copy and restore
// leave the archive and its backup folder byte for byte as they were and
// say "unchanged"; contents that differ in one byte, in their type or in the
// letter case of their name are still stored, backed up first.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "images/Bitmap.h"
#include "lod/LOD.h"
#include "platform/Os.h"
#include "support/Streams.h"
#include "tests/ArchiveProbe.h"
#include "tests/ToolRunner.h"

namespace quern {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::Contains;
using testing::TempDir;
using testing::ToolCopy;
using testing::ToolResult;

// An 8-bit BMP file of 5 x 3 pixels; shade changes one pixel.
Bytes EightBitBmp(int shade) {
  // Without the line that sets shade, each pixel holds its own index, r * 5 + x, so the values run
  // from 0 to 14.
  TBitmap bitmap;
  bitmap.SetPixelFormat(TPixelFormat::k8bit);
  bitmap.SetSize(5, 3);
  for (int r = 0; r < 3; ++r) {
    for (int x = 0; x < 5; ++x) bitmap.ScanLine(r)[x] = static_cast<std::uint8_t>(r * 5 + x);
  }
  // The loop has already put 1 * 5 + 2 = 7 here, so a shade of 7 leaves the picture as it is,
  // while 8 or 9 makes a picture that differs from it in this one pixel.
  bitmap.ScanLine(1)[2] = static_cast<std::uint8_t>(shade);
  std::vector<TPaletteEntry> colours(256);
  for (int i = 0; i < 256; ++i)
    colours[static_cast<std::size_t>(i)] = {0, 0, static_cast<std::uint8_t>(i), 0};
  // All 256 colours differ, so another index in a pixel is also another colour, not just another
  // number for the same one.
  bitmap.SetPalette(TPalette(colours));
  TMemoryStream file;
  bitmap.SaveToStream(file);
  return Bytes(file.Memory(), file.Memory() + file.Size());
}

// Text of length bytes, packed well.
std::string Text(std::size_t length) {
  // Each line carries the length so far modulo 89: "stone 0", "stone 8", "stone 16", "stone 25".
  // The text depends on length alone, so two calls with the same length give equal bytes, which
  // the stories that compare Text(400) with itself rely on.
  std::string text;
  while (text.size() < length) text += "stone " + std::to_string(text.size() % 89) + "\n";
  // The loop adds whole lines and may run past length by up to 8 bytes; the cut makes the size
  // exact.
  text.resize(length);
  return text;
}

// The archive's bytes and every file of its backup folder with its bytes: all
// that a change could touch.
struct Snapshot {
  Bytes archive;
  std::map<std::string, Bytes> backups;
  // Compares the archive's bytes, then the names and bytes of the backups, so a backup added,
  // removed or rewritten with other contents makes two snapshots unequal.
  bool operator==(const Snapshot&) const = default;
};

// A scratch folder with its own copy of the command, for one story.
class Scratch {
 public:
  // Hands back the exit code unjudged; steps that have to succeed go through Runs instead.
  ToolResult Run(const std::vector<std::string>& arguments) const { return tool_.Run(arguments); }
  std::string Path(const std::string& name) const { return dir_ / name; }
  void Write(const std::string& name, const Bytes& bytes) const {
    // Lets a story name a file such as art/sub/land.bmp without making its folders first; folders
    // that are there already are no error.
    fs::create_directories(fs::path(Path(name)).parent_path());
    testing::WriteFile(Path(name), bytes);
  }
  void Write(const std::string& name, const std::string& text) const {
    Write(name, testing::ToBytes(text));
  }
  // Runs a step of the story, which must succeed.
  void Runs(const std::vector<std::string>& arguments) const {
    const ToolResult result = Run(arguments);
    // ASSERT_EQ leaves only this function, so a story goes on to its next step after a failure.
    // Check looks for the failure once the whole story has run.
    ASSERT_EQ(result.exit_code, 0) << result.standard_error;
  }
  Snapshot Take(const std::string& archive) const {
    Snapshot snapshot{testing::ReadFile(Path(archive)), {}};
    const std::string folder = Path(archive + " Backup");
    // An archive that was never backed up has no such folder, which counts as no backups.
    if (!fs::exists(folder)) return snapshot;
    for (const auto& file : fs::directory_iterator(folder)) {
      // The map sorts by file name, so the order in which the directory iterator finds the files
      // has no effect on a comparison.
      snapshot.backups[file.path().filename().string()] = testing::ReadFile(file.path().string());
    }
    return snapshot;
  }

 private:
  TempDir dir_;
  // Must stay below dir_: members are constructed in the order of their declaration, and the copy
  // of the tool is made in that folder.
  ToolCopy tool_{dir_, "quernpack"};
};

// One story: what makes the archive a.lod, then a command run on it, parts
// of what it says, and the backup files the folder holds after it (for a
// command that changes nothing, the archive and the backups as they were).
struct Case {
  const char* label;
  // Runs before the first snapshot, so whatever it stores or backs up counts as the state before
  // the command.
  std::function<void(const Scratch&)> prepare;
  std::vector<std::string> arguments;
  // Each part must occur somewhere in standard output. The order of the parts is not checked;
  // lines that must follow one another go into one part, joined by a newline.
  std::vector<std::string> said;
  bool changes;
  // Read only where changes is true. The names must be in sorted order, as the snapshot's map
  // yields them; left empty, the folder must hold no backup, as with --no-backup.
  std::vector<std::string> backups = {};
};

// "a.lod Backup/NAME" as the lines print it.
std::string BackupOf(const std::string& name) {
  return std::string("a.lod Backup") + os::PathDelimiter() + name;
}

// Plays one story in a scratch folder of its own: prepare, snapshot, command, snapshot, and then a
// comparison that depends on c.changes.
void Check(const Case& c) {
  SCOPED_TRACE(c.label);
  Scratch run;
  c.prepare(run);
  // Without a sound starting archive the comparisons below would only add misleading failures.
  if (::testing::Test::HasFatalFailure()) return;
  const Snapshot before = run.Take("a.lod");
  const ToolResult result = run.Run(c.arguments);
  // Finding nothing to change is a success too, so both kinds of story expect exit code 0.
  EXPECT_EQ(result.exit_code, 0) << result.standard_error;
  for (const std::string& part : c.said) {
    EXPECT_TRUE(Contains(result.standard_output, part)) << part << "\n--\n"
                                                        << result.standard_output;
  }
  const Snapshot after = run.Take("a.lod");
  if (c.changes) {
    EXPECT_NE(after.archive, before.archive);
    std::vector<std::string> backups;
    for (const auto& file : after.backups) backups.push_back(file.first);
    EXPECT_EQ(backups, c.backups);
  } else {
    // Compared inside EXPECT_TRUE, so a failure prints this sentence and not the bytes of both
    // snapshots.
    EXPECT_TRUE(after == before) << "the archive or its backup folder changed";
  }
  // Holds for every story, including those that begin with a damaged entry: the command must leave
  // an archive that check accepts.
  EXPECT_EQ(run.Run({"check", run.Path("a.lod")}).exit_code, 0);
}

// A file stored, then changed back: the backup holds "old", the archive "new".
void StoreOldThenNew(const Scratch& run, const std::string& name, const Bytes& old_bytes,
                     const Bytes& new_bytes) {
  // Both adds use the same file name, so the second replaces the entry made by the first and, as
  // --no-backup is not given, backs it up first.
  run.Write(name, old_bytes);
  run.Runs({"add", "a.lod", name});
  run.Write(name, new_bytes);
  run.Runs({"add", "a.lod", name});
}

// Each story stores something, then has the command store the same contents again, by the same
// route or by another one.
TEST(UnchangedEntriesTest, AStoreOfWhatTheEntryHoldsChangesNoByte) {
  const Case kCases[] = {
      {"a text file added again",
       [](const Scratch& run) {
         // These 26 bytes pack to 34: a deflate block of 3 + 26 * 8 + 7 = 218 bits fills 28 bytes,
         // and zlib adds a 2-byte header and a 4-byte checksum.
         run.Write("notes.txt", std::string("Remember the quern stones."));
         run.Runs({"add", "a.lod", "notes.txt"});
       },
       {"add", "a.lod", "notes.txt"},
       {"notes.txt: unchanged notes.txt (type 2, 26 bytes, 34 stored)\n"
        "0 stored, 0 replaced, 1 unchanged, 0 failed\n"},
       false},
      {"a BMP picture added again",
       [](const Scratch& run) {
         run.Write("land.bmp", EightBitBmp(7));
         run.Runs({"add", "a.lod", "land.bmp"});
       },
       {"add", "a.lod", "land.bmp"},
       {"land.bmp: unchanged land.pcx (type 16, ", "0 stored, 0 replaced, 1 unchanged, 0 failed\n"},
       false},
      {"a picture's PCX file, extracted, added back",
       [](const Scratch& run) {
         run.Write("land.bmp", EightBitBmp(7));
         run.Runs({"add", "a.lod", "land.bmp"});
         // The second add then starts from a PCX file instead of the BMP, and must still arrive at
         // the contents of the entry.
         run.Runs({"extract", "a.lod", "--pcx", "-C", "pcx"});
       },
       {"add", "a.lod", "pcx/land.pcx"},
       {"unchanged land.pcx", "0 stored, 0 replaced, 1 unchanged, 0 failed\n"},
       false},
      {"a folder added again with -r, packed ahead on two threads",
       [](const Scratch& run) {
         run.Write("art/a.txt", Text(3000));
         // The length 4 is needed because the string would otherwise end at its first zero byte.
         // The first byte, 0x43, is 67, the type the report names, and 4 + 200 gives its 204
         // bytes.
         run.Write("art/shape.def", std::string("\x43\0\0\0", 4) + Text(200));
         run.Write("art/sub/land.bmp", EightBitBmp(7));
         run.Write("art/sub/empty.dat", std::string());
         run.Runs({"add", "a.lod", "art", "-r"});
       },
       {"add", "a.lod", "art", "-r", "--jobs", "2"},
       {"unchanged a.txt (type 2, 3000 bytes", "unchanged shape.def (type 67, 204 bytes",
        "unchanged land.pcx", "unchanged empty.dat (type 1, 0 bytes",
        "0 stored, 0 replaced, 4 unchanged, 0 failed\n"},
       false},
      {"a file over 1 MiB, compared piece by piece, added again",
       [](const Scratch& run) {
         // 1,048,576 + 4,096 = 1,052,672 bytes, just past 1 MiB.
         run.Write("large.txt", Text((1 << 20) + 4096));
         run.Runs({"add", "a.lod", "large.txt"});
       },
       {"add", "a.lod", "large.txt"},
       {"unchanged large.txt", "0 stored, 0 replaced, 1 unchanged, 0 failed\n"},
       false},
      {"entries copied again",
       [](const Scratch& run) {
         run.Write("notes.txt", Text(500));
         run.Write("land.bmp", EightBitBmp(7));
         run.Runs({"add", "src.lod", "notes.txt", "land.bmp"});
         run.Runs({"copy", "src.lod", "a.lod"});
       },
       {"copy", "src.lod", "a.lod"},
       {"unchanged land.pcx\nunchanged notes.txt\n0 stored, 0 replaced, 2 unchanged, 0 failed\n"},
       false},
      {"a text's backup restored again",
       [](const Scratch& run) {
         StoreOldThenNew(run, "notes.txt", testing::ToBytes("old"), testing::ToBytes("new"));
         // This first restore puts "old" back into the archive; the one under test then finds the
         // entry equal to its backup.
         run.Runs({"restore", "a.lod"});
       },
       {"restore", "a.lod"},
       {"unchanged notes.txt, the same as ", BackupOf("notes.txt") + "\n",
        "0 stored, 0 replaced, 1 unchanged, 0 failed\n"},
       false},
      {"a picture's backup restored again, read ahead on two threads",
       [](const Scratch& run) {
         // The backup is the BMP file while the entry is land.pcx, so the two can only be found
         // equal once the picture has been converted.
         StoreOldThenNew(run, "land.bmp", EightBitBmp(7), EightBitBmp(9));
         run.Runs({"restore", "a.lod"});
       },
       {"restore", "a.lod", "--jobs", "2"},
       {"unchanged land.pcx, the same as ", BackupOf("land.bmp") + "\n",
        "0 stored, 0 replaced, 1 unchanged, 0 failed\n"},
       false},
  };
  for (const Case& c : kCases) Check(c);
}

// An archive made directly, with notes.txt's contents under another type or
// name, or damaged.
void WriteArchive(const Scratch& run, const std::string& name, std::int32_t type) {
  // Goes round the command, which would choose the type and the entry's name itself.
  TLOD lod;
  lod.FileName = run.Path("a.lod");
  lod.CreateNew();
  lod.AddData(testing::ToBytes(Text(400)), name, type);
}

TEST(UnchangedEntriesTest, ContentsThatDifferAtAllAreStoredAndBackedUp) {
  const Case kCases[] = {
      {"a text file that differs in one byte",
       [](const Scratch& run) {
         run.Write("notes.txt", std::string("Remember the quern stones."));
         run.Runs({"add", "a.lod", "notes.txt"});
         // Only one "s" became "S". Length and packed size stay 26 and 34, so the sizes cannot
         // tell the two texts apart.
         run.Write("notes.txt", std::string("Remember the quern stoneS."));
       },
       {"add", "a.lod", "notes.txt"},
       {"notes.txt: stored notes.txt (type 2, 26 bytes, 34 stored), backup ",
        BackupOf("notes.txt") + "\n0 stored, 1 replaced, 0 unchanged, 0 failed\n"},
       true,
       {"notes.txt"}},
      {"a picture that differs in one pixel",
       [](const Scratch& run) {
         run.Write("land.bmp", EightBitBmp(7));
         run.Runs({"add", "a.lod", "land.bmp"});
         run.Write("land.bmp", EightBitBmp(8));
       },
       {"add", "a.lod", "land.bmp", "--jobs", "2"},
       {"stored land.pcx", "0 stored, 1 replaced, 0 unchanged, 0 failed\n"},
       true,
       {"land.bmp"}},
      {"a folder with one file changed: only that one is backed up",
       [](const Scratch& run) {
         run.Write("art/a.txt", std::string("a"));
         run.Write("art/b.txt", std::string("b"));
         run.Write("art/c.txt", std::string("c"));
         run.Runs({"add", "a.lod", "art"});
         run.Write("art/b.txt", std::string("B"));
       },
       {"add", "a.lod", "art"},
       {"unchanged a.txt", "stored b.txt", "unchanged c.txt",
        "0 stored, 1 replaced, 2 unchanged, 0 failed\n"},
       true,
       {"b.txt"}},
      {"the same contents under another type",
       [](const Scratch& run) {
         // The command gives notes.txt type 2, so the type is all that differs from the entry made
         // here.
         WriteArchive(run, "notes.txt", 96);
         run.Write("notes.txt", Text(400));
       },
       {"add", "a.lod", "notes.txt"},
       {"stored notes.txt (type 2, ", "0 stored, 1 replaced, 0 unchanged, 0 failed\n"},
       true,
       {"notes.txt"}},
      {"the same contents under the name in another letter case",
       [](const Scratch& run) {
         // The name is matched without regard to case, hence one replaced and none stored, but the
         // difference in case alone is enough to write the entry again.
         WriteArchive(run, "Notes.txt", 2);
         run.Write("notes.txt", Text(400));
       },
       {"add", "a.lod", "notes.txt"},
       {"stored notes.txt (type 2, ", "0 stored, 1 replaced, 0 unchanged, 0 failed\n"},
       true,
       {"notes.txt"}},
      {"an entry that unpacks to the same contents but whose checksum is damaged",
       [](const Scratch& run) {
         WriteArchive(run, "notes.txt", 2);
         const TLOD lod = testing::OpenArchive(run.Path("a.lod"));
         // The archive was opened only to learn where the entry lies. An entry at offset 100 with
         // 40 packed bytes would end at index 139; XOR with a value other than zero is sure to
         // change that byte, while the packed contents before it stay whole.
         Bytes bytes = testing::ReadFile(run.Path("a.lod"));
         // The last byte of the zlib stream's checksum.
         bytes[static_cast<std::size_t>(lod.Entries[0].Offset + lod.Entries[0].PackedSize - 1)] ^=
             0x55;
         testing::WriteFile(run.Path("a.lod"), bytes);
         run.Write("notes.txt", Text(400));
       },
       {"add", "--no-backup", "a.lod", "notes.txt"},
       {"replaced notes.txt (type 2, 400 bytes", "0 stored, 1 replaced, 0 unchanged, 0 failed\n"},
       true},
      {"an entry whose record counts a stray byte after its packed contents",
       [](const Scratch& run) {
         WriteArchive(run, "notes.txt", 2);
         TLOD lod = testing::OpenArchive(run.Path("a.lod"));
         Bytes bytes = testing::ReadFile(run.Path("a.lod"));
         bytes.push_back(0);
         // The record now covers the zero byte appended to the file. The contents still unpack the
         // same, but the packed size no longer matches a fresh packing.
         ++lod.Entries[0].PackedSize;
         // The entry is the first in the table, so its record starts right at kTableOffset.
         lod.Entries[0].EncodeTo(bytes.data() + kTableOffset);
         testing::WriteFile(run.Path("a.lod"), bytes);
         run.Write("notes.txt", Text(400));
       },
       {"add", "--no-backup", "a.lod", "notes.txt"},
       {"replaced notes.txt (type 2, 400 bytes", "0 stored, 1 replaced, 0 unchanged, 0 failed\n"},
       true},
      {"an entry copied over one that differs in one byte",
       [](const Scratch& run) {
         run.Write("notes.txt", std::string("Remember the quern stones."));
         run.Runs({"add", "a.lod", "notes.txt"});
         // a.lod already has the first text, so rewriting the file here gives src.lod the
         // differing one under the same name.
         run.Write("notes.txt", std::string("Remember the quern stoneS."));
         run.Runs({"add", "src.lod", "notes.txt"});
       },
       {"copy", "src.lod", "a.lod"},
       {"copied notes.txt, backup ", BackupOf("notes.txt") + "\n",
        "0 stored, 1 replaced, 0 unchanged, 0 failed\n"},
       true,
       {"notes.txt"}},
      {"a backup restored over an entry that differs",
       [](const Scratch& run) { StoreOldThenNew(run, "land.bmp", EightBitBmp(7), EightBitBmp(9)); },
       {"restore", "a.lod", "--jobs", "2"},
       {"restored land.pcx from ", "0 stored, 1 replaced, 0 unchanged, 0 failed\n"},
       true,
       {"land.bmp"}},
  };
  for (const Case& c : kCases) Check(c);
}

}  // namespace
}  // namespace quern
