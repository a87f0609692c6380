// diff, apply and show run as a user runs them: the built executable in a scratch
// folder, comparing archives and folders, writing patches and applying them,
// with patches made for other archives and patches tampered with.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <functional>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "command/CommandDiffApply.h"
#include "command/FilesToStore.h"
#include "images/Bitmap.h"
#include "lod/LOD.h"
#include "lod/LodPatch.h"
#include "platform/Os.h"
#include "support/Streams.h"
#include "tests/ArchiveProbe.h"
#include "tests/ToolRunner.h"

namespace quern {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::Noise;
using testing::TempDir;
using testing::ToolCopy;
using testing::ToolResult;

using testing::Contains;

// A BMP file of 5 x 3 pixels in the format given, its pixels from seed.
Bytes BmpFile(TPixelFormat format, int seed) {
  TBitmap bitmap;
  bitmap.SetPixelFormat(format);
  bitmap.SetSize(5, 3);
  const int bytes = format == TPixelFormat::k8bit ? 5 : 15;
  for (int r = 0; r < 3; ++r) {
    for (int x = 0; x < bytes; ++x) bitmap.ScanLine(r)[x] = static_cast<std::uint8_t>(seed + r * x);
  }
  if (format == TPixelFormat::k8bit) {
    std::vector<TPaletteEntry> colours(256);
    for (int i = 0; i < 256; ++i) colours[i] = {static_cast<std::uint8_t>(i), 7, 0, 0};
    bitmap.SetPalette(TPalette(colours));
  }
  TMemoryStream file;
  bitmap.SaveToStream(file);
  return Bytes(file.Memory(), file.Memory() + file.Size());
}

// bytes with four bytes appended that give the whole the CRC-32 crc: the
// register that crc needs is walked back through the four bytes, each step
// found by the top byte that only one entry of the CRC table has.
Bytes WithCrc(Bytes bytes, std::uint32_t crc) {
  std::uint32_t table[256];
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  const std::uint32_t before =
      ~static_cast<std::uint32_t>(::crc32(0, bytes.data(), static_cast<uInt>(bytes.size())));
  std::uint32_t wanted = ~crc;
  for (int step = 0; step < 4; ++step) {
    std::uint32_t i = 0;
    while (table[i] >> 24 != wanted >> 24) ++i;
    wanted = ((wanted ^ table[i]) << 8) | i;
  }
  const std::uint32_t tail = wanted ^ before;
  for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<std::uint8_t>(tail >> (8 * k)));
  return bytes;
}

// Every record of an archive with its stored bytes, in table order.
using Stored = testing::StoredRecord;
using testing::StoredTable;

class DiffApplyTest : public ::testing::Test {
 protected:
  ToolResult Run(const std::vector<std::string>& arguments) const { return tool_.Run(arguments); }
  std::string Path(const std::string& name) const { return dir_ / name; }
  void Write(const std::string& name, const std::string& text) const {
    testing::WriteFile(Path(name), text);
  }
  void Write(const std::string& name, const Bytes& bytes) const {
    testing::WriteFile(Path(name), bytes);
  }
  void Add(const std::string& archive, const std::vector<std::string>& files) const {
    std::vector<std::string> arguments = {"add", "-q", "--no-backup", archive};
    arguments.insert(arguments.end(), files.begin(), files.end());
    const ToolResult result = Run(arguments);
    ASSERT_EQ(result.exit_code, 0) << result.standard_error;
  }
  // old.lod and new.lod: new.lod changes a text, a picture (8 to 24 bits)
  // and a type (the same bytes as a .def), removes one entry and adds two.
  void MakeOldAndNew() const {
    Write("notes.txt", "the first notes\n");
    Write("data.bin", Noise(3000, 1));
    Write("Sky.bmp", BmpFile(TPixelFormat::k8bit, 3));
    Write("gone.txt", "removed later");
    Write("same.dat", Noise(5000, 2));
    Write("tiny.txt", "tiny");
    Add("old.lod", {"notes.txt", "data.bin", "Sky.bmp", "gone.txt", "same.dat", "tiny.txt"});
    fs::copy_file(Path("old.lod"), Path("new.lod"));
    Write("notes.txt", "the second notes, longer\n");
    Write("Sky.bmp", BmpFile(TPixelFormat::k24bit, 4));
    Write("new.bin", Noise(700, 3));
    Write("Tiny.TXT", "TINY");
    Add("new.lod", {"notes.txt", "Sky.bmp", "new.bin", "Tiny.TXT"});
    ASSERT_EQ(Run({"remove", "--no-backup", "new.lod", "gone.txt"}).exit_code, 0);
  }
  // old.lod and renamed.lod: renamed.lod holds big.bin as moved.bin and the
  // picture Sky.pcx as Cloud.pcx, renamed in place; dup.txt's words under
  // two new names; and a.txt's bytes changed under a new name, b.txt.
  void MakeOldAndRenamed() const {
    Write("big.bin", Noise(200000, 11));
    Write("Sky.bmp", BmpFile(TPixelFormat::k8bit, 6));
    Write("dup.txt", "the same words");
    Write("a.txt", "alpha");
    Write("keep.txt", "kept");
    Add("old.lod", {"big.bin", "Sky.bmp", "dup.txt", "a.txt", "keep.txt"});
    fs::copy_file(Path("old.lod"), Path("renamed.lod"));
    ASSERT_EQ(Run({"rename", "renamed.lod", "big.bin", "moved.bin"}).exit_code, 0);
    ASSERT_EQ(Run({"rename", "renamed.lod", "Sky.pcx", "Cloud.pcx"}).exit_code, 0);
    ASSERT_EQ(Run({"remove", "--no-backup", "renamed.lod", "dup.txt", "a.txt"}).exit_code, 0);
    Write("b.txt", "alphA");
    Write("dup1.txt", "the same words");
    Write("dup2.txt", "the same words");
    Add("renamed.lod", {"b.txt", "dup1.txt", "dup2.txt"});
  }

  TempDir dir_;
  ToolCopy tool_{dir_, "quernpack"};
};

// Entries are compared a piece at a time: a difference anywhere counts, in the
// first piece, across a piece's end or in the last byte, between two archives
// and between an archive and a folder; stored bytes alike are contents alike.
TEST_F(DiffApplyTest, ADifferenceAnywhereInALargeEntryIsFound) {
  const std::string base = Noise(200000, 9);
  Write("big.bin", base);
  Add("a.lod", {"big.bin"});
  for (const std::size_t at : {std::size_t{0}, std::size_t{65535}, std::size_t{65536},
                               std::size_t{131073}, base.size() - 1}) {
    SCOPED_TRACE(at);
    std::string changed = base;
    changed[at] ^= 0x20;
    fs::create_directories(Path("folder"));
    Write("folder/big.bin", changed);
    fs::remove(Path("b.lod"));
    Add("b.lod", {Path("folder/big.bin")});
    for (const char* other : {"b.lod", "folder"}) {
      const ToolResult diff = Run({"diff", "a.lod", other});
      EXPECT_EQ(diff.exit_code, 1) << other << diff.standard_error;
      EXPECT_EQ(diff.standard_output, "changed big.bin: contents differ\n")
          << other;
    }
  }
  Write("folder/big.bin", base);
  const ToolResult folder = Run({"diff", "a.lod", "folder"});
  EXPECT_EQ(folder.exit_code, 0) << folder.standard_output << folder.standard_error;
  fs::copy_file(Path("a.lod"), Path("c.lod"));
  const ToolResult same = Run({"diff", "a.lod", "c.lod"});
  EXPECT_EQ(same.exit_code, 0) << same.standard_output << same.standard_error;
}

// The manifest's checksums cover the whole of an entry read in pieces, and an
// archive whose entry differs from OLD past the first piece is no OLD.
TEST_F(DiffApplyTest, ChecksumsCoverEveryPieceOfALargeEntry) {
  const std::string old_text = Noise(200000, 9);
  std::string new_text = old_text;
  new_text[150000] ^= 0x20;
  Write("big.bin", old_text);
  Add("old.lod", {"big.bin"});
  Write("big.bin", new_text);
  Add("new.lod", {"big.bin"});
  ASSERT_EQ(Run({"diff", "old.lod", "new.lod", "--patch", "p.lod"}).exit_code, 0);
  const auto crc = [](const std::string& text) {
    char hex[9];
    std::snprintf(
        hex, sizeof hex, "%08lX",
        crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
    return std::string(hex);
  };
  const auto manifest = testing::ReadEntry(Path("p.lod"), messages::kPatchManifestName);
  ASSERT_TRUE(manifest);
  const std::string text(manifest->contents.begin(), manifest->contents.end());
  EXPECT_TRUE(Contains(text, "1,200000," + crc(old_text))) << text;
  EXPECT_TRUE(Contains(text, "1,200000," + crc(new_text))) << text;

  std::string other = old_text;
  other[199999] ^= 0x01;
  Write("big.bin", other);
  Add("other.lod", {"big.bin"});
  const Bytes before = testing::ReadFile(Path("other.lod"));
  const ToolResult apply = Run({"apply", "other.lod", "p.lod"});
  EXPECT_EQ(apply.exit_code, 1);
  EXPECT_TRUE(Contains(apply.standard_error, "big.bin")) << apply.standard_error;
  EXPECT_EQ(testing::ReadFile(Path("other.lod")), before);
}

TEST_F(DiffApplyTest, ListsWhatWasAddedRemovedAndChangedWithTheExitStatusOfDiff) {
  MakeOldAndNew();
  const ToolResult result = Run({"diff", "old.lod", "new.lod"});
  EXPECT_EQ(result.exit_code, 1) << result.standard_error;
  EXPECT_EQ(result.standard_output,
            "removed gone.txt: 13 bytes, type 2\n"
            "added new.bin: 700 bytes, type 1\n"
            "changed notes.txt: 16 bytes, type 2 -> 25 bytes, type 2\n"
            "changed Sky.pcx: 795 bytes, type 16 -> 57 bytes, type 17\n"
            "changed Tiny.TXT: contents differ\n")
      << result.standard_output;
  const ToolResult same = Run({"diff", "old.lod", "old.lod"});
  EXPECT_EQ(same.exit_code, 0);
  EXPECT_EQ(same.standard_output, "no differences\n");
  const ToolResult quiet = Run({"diff", "-q", "old.lod", "old.lod"});
  EXPECT_EQ(quiet.exit_code, 0);
  EXPECT_EQ(quiet.standard_output, "");
  const ToolResult quiet_differ = Run({"diff", "-q", "old.lod", "new.lod"});
  EXPECT_EQ(quiet_differ.exit_code, 1);
  EXPECT_EQ(quiet_differ.standard_output, "");
  for (const std::vector<std::string>& trouble : std::vector<std::vector<std::string>>{
           {"diff", "none.lod", "new.lod"}, {"diff", "old.lod", "notes.txt"}}) {
    const ToolResult failed = Run(trouble);
    EXPECT_EQ(failed.exit_code, 2) << trouble[1];
    EXPECT_TRUE(Contains(failed.standard_error, "quernpack: " + trouble[1] + ": ") ||
                Contains(failed.standard_error, "quernpack: " + trouble[2] + ": "))
        << failed.standard_error;
  }
}

// show reads the manifest as apply does: each change with its sizes and
// types (a replacement old -> new), then the counts; --json the same as one
// document. A file that is no patch is trouble, a damaged manifest a failure.
TEST_F(DiffApplyTest, ShowSaysWhatAPatchStoresReplacesAndRemoves) {
  MakeOldAndNew();
  ASSERT_EQ(Run({"diff", "-q", "old.lod", "new.lod", "--patch", "p.lod"}).exit_code, 0);
  const ToolResult shown = Run({"show", "p.lod"});
  EXPECT_EQ(shown.exit_code, 0) << shown.standard_error;
  EXPECT_EQ(shown.standard_output,
            "removes gone.txt: 13 bytes, type 2\n"
            "stores new.bin: 700 bytes, type 1\n"
            "replaces notes.txt: 16 bytes, type 2 -> 25 bytes, type 2\n"
            "replaces Sky.pcx: 795 bytes, type 16 -> 57 bytes, type 17\n"
            "replaces Tiny.TXT: 4 bytes, type 2 -> 4 bytes, type 2\n"
            "1 stored, 3 replaced, 0 renamed, 1 removed\n");
  const ToolResult json = Run({"show", "--json", "p.lod"});
  EXPECT_EQ(json.exit_code, 0) << json.standard_error;
  EXPECT_EQ(json.standard_output,
            "{\n"
            "  \"patch\": \"p.lod\",\n"
            "  \"stored\": [\n"
            "    {\"name\": \"new.bin\", \"type\": 1, \"size\": 700}\n"
            "  ],\n"
            "  \"replaced\": [\n"
            "    {\"name\": \"notes.txt\", \"old\": {\"name\": \"notes.txt\", \"type\": 2, "
            "\"size\": 16}, \"new\": {\"name\": \"notes.txt\", \"type\": 2, \"size\": 25}},\n"
            "    {\"name\": \"Sky.pcx\", \"old\": {\"name\": \"Sky.pcx\", \"type\": 16, "
            "\"size\": 795}, \"new\": {\"name\": \"Sky.pcx\", \"type\": 17, \"size\": 57}},\n"
            "    {\"name\": \"Tiny.TXT\", \"old\": {\"name\": \"Tiny.TXT\", \"type\": 2, "
            "\"size\": 4}, \"new\": {\"name\": \"Tiny.TXT\", \"type\": 2, \"size\": 4}}\n"
            "  ],\n"
            "  \"renamed\": [],\n"
            "  \"removed\": [\n"
            "    {\"name\": \"gone.txt\", \"type\": 2, \"size\": 13}\n"
            "  ]\n"
            "}\n");

  TLOD damaged;
  damaged.FileName = Path("damaged.lod");
  damaged.CreateNew();
  damaged.Add(testing::ToBytes("not a manifest\n"), messages::kPatchManifestName);
  struct Case {
    std::string file;
    int exit_code;
    std::string said;
  };
  for (const Case& c :
       std::vector<Case>{{"old.lod", 2, "not a patch: it has no entry \"quernpatch.txt\""},
                         {"notes.txt", 2, "not a LOD archive"},
                         {"none.lod", 2, "no such archive"},
                         {"damaged.lod", 1, "not a patch this version reads"}}) {
    const ToolResult text = Run({"show", c.file});
    EXPECT_EQ(text.exit_code, c.exit_code) << c.file;
    EXPECT_EQ(text.standard_output, "") << c.file;
    EXPECT_TRUE(Contains(text.standard_error, "quernpack: " + c.file + ": "))
        << text.standard_error;
    EXPECT_TRUE(Contains(text.standard_error, c.said)) << text.standard_error;
    const ToolResult document = Run({"show", "--json", c.file});
    EXPECT_EQ(document.exit_code, c.exit_code) << c.file;
    EXPECT_TRUE(Contains(document.standard_output, "\"exit_code\": " + std::to_string(c.exit_code)))
        << document.standard_output;
  }
}

// diff -r reads a folder's subfolders as add -r stores them: the same entry
// names, the same refusal of two files that would be one entry.
TEST_F(DiffApplyTest, DiffReadsSubfoldersAsAddStoresThem) {
  fs::create_directories(Path("newstuff/sub/deeper"));
  Write("newstuff/a.txt", "a");
  Write("newstuff/sub/b.txt", "b");
  Write("newstuff/sub/deeper/Sky.bmp", BmpFile(TPixelFormat::k8bit, 5));
  ASSERT_EQ(Run({"add", "-q", "-r", "ns.lod", "newstuff"}).exit_code, 0);
  for (const auto& sides : {std::pair<std::string, std::string>("newstuff", "ns.lod"),
                            std::pair<std::string, std::string>("ns.lod", "newstuff")}) {
    const ToolResult same = Run({"diff", "-r", sides.first, sides.second});
    EXPECT_EQ(same.exit_code, 0) << same.standard_error;
    EXPECT_EQ(same.standard_output, "no differences\n");
  }
  const ToolResult flat = Run({"diff", "newstuff", "ns.lod"});
  EXPECT_EQ(flat.exit_code, 1) << flat.standard_error;
  EXPECT_EQ(flat.standard_output,
            "added b.txt: 1 bytes, type 2\nadded Sky.pcx: 795 bytes, type 16\n");

  Write("newstuff/sub/deeper/A.TXT", "another a");
  EXPECT_EQ(Run({"add", "-q", "-r", "ns.lod", "newstuff"}).exit_code, 1);
  const ToolResult twins = Run({"diff", "-r", "newstuff", "ns.lod"});
  EXPECT_EQ(twins.exit_code, 2);
  EXPECT_TRUE(Contains(twins.standard_error, "would be the same entry")) << twins.standard_error;
}

TEST_F(DiffApplyTest, ThePatchTurnsACopyOfOldIntoNewStoredBytesAndAll) {
  MakeOldAndNew();
  fs::copy_file(Path("old.lod"), Path("copy.lod"));
  const ToolResult diff = Run({"diff", "old.lod", "new.lod", "--patch", "p.qpatch"});
  EXPECT_EQ(diff.exit_code, 0) << diff.standard_error;
  EXPECT_TRUE(Contains(diff.standard_output,
                       "wrote patch p.qpatch: 4 entries to store, 0 to rename, 1 to remove"))
      << diff.standard_output;
  // The patch is an archive like any other.
  EXPECT_EQ(Run({"check", "p.qpatch"}).exit_code, 0);

  const ToolResult dry = Run({"apply", "copy.lod", "p.qpatch", "--dry-run"});
  EXPECT_EQ(dry.exit_code, 0) << dry.standard_error;
  EXPECT_TRUE(Contains(dry.standard_output, "would remove gone.txt\n")) << dry.standard_output;
  EXPECT_EQ(testing::ReadFile(Path("copy.lod")), testing::ReadFile(Path("old.lod")));

  // An older backup of an entry stays, as add and remove keep it.
  fs::create_directory(Path("copy.lod Backup"));
  Write("copy.lod Backup/notes.txt", "an older backup");
  const ToolResult apply = Run({"apply", "copy.lod", "p.qpatch"});
  EXPECT_EQ(apply.exit_code, 0) << apply.standard_error;
  EXPECT_TRUE(Contains(apply.standard_output, "added new.bin\n")) << apply.standard_output;
  EXPECT_EQ(StoredTable(Path("copy.lod")), StoredTable(Path("new.lod")));
  // Replaced and removed entries were backed up first, the picture as a BMP.
  EXPECT_EQ(testing::ReadFile(Path("copy.lod Backup/gone.txt")), testing::ToBytes("removed later"));
  EXPECT_EQ(testing::ReadFile(Path("copy.lod Backup/notes.txt")),
            testing::ToBytes("an older backup"));
  EXPECT_TRUE(fs::exists(Path("copy.lod Backup/Sky.bmp")));
  EXPECT_EQ(Run({"diff", "copy.lod", "new.lod"}).exit_code, 0);

  // A second time there is nothing to do, and the archive stays as it is.
  const Bytes applied = testing::ReadFile(Path("copy.lod"));
  const ToolResult again = Run({"apply", "copy.lod", "p.qpatch"});
  EXPECT_EQ(again.exit_code, 0) << again.standard_error;
  EXPECT_EQ(again.standard_output,
            Format(messages::kApplyAlreadyApplied, {"copy.lod"}) +
                "\n0 stored, 0 replaced, 0 renamed, 0 removed, 5 unchanged\n");
  EXPECT_EQ(testing::ReadFile(Path("copy.lod")), applied);
}

// An entry only in OLD and one only in NEW holding the same type and contents
// are a rename: each OLD entry takes the first NEW entry in table order still
// free (dup.txt's words went to dup1.txt and dup2.txt), and contents changed
// with the name are no rename. A folder's files are read as they would store.
TEST_F(DiffApplyTest, DiffShowsARenameOfTheSameContentsAsOne) {
  MakeOldAndRenamed();
  const std::string lines =
      "removed a.txt: 5 bytes, type 2\n"
      "added b.txt: 5 bytes, type 2\n"
      "renamed big.bin -> moved.bin: 200000 bytes, type 1\n"
      "renamed dup.txt -> dup1.txt: 14 bytes, type 2\n"
      "added dup2.txt: 14 bytes, type 2\n"
      "renamed Sky.pcx -> Cloud.pcx: 795 bytes, type 16\n";
  const ToolResult diff = Run({"diff", "old.lod", "renamed.lod"});
  EXPECT_EQ(diff.exit_code, 1) << diff.standard_error;
  EXPECT_EQ(diff.standard_output, lines);
  ASSERT_EQ(Run({"extract", "renamed.lod", "-C", "out"}).exit_code, 0);
  const ToolResult folder = Run({"diff", "old.lod", "out"});
  EXPECT_EQ(folder.exit_code, 1) << folder.standard_error;
  EXPECT_EQ(folder.standard_output, lines);
  // A rename alone is a difference too.
  fs::copy_file(Path("old.lod"), Path("moved.lod"));
  ASSERT_EQ(Run({"rename", "moved.lod", "keep.txt", "kept.txt"}).exit_code, 0);
  const ToolResult renamed_only = Run({"diff", "old.lod", "moved.lod"});
  EXPECT_EQ(renamed_only.exit_code, 1);
  EXPECT_EQ(renamed_only.standard_output, "renamed keep.txt -> kept.txt: 4 bytes, type 2\n");

  const ToolResult json = Run({"diff", "--json", "old.lod", "renamed.lod"});
  EXPECT_EQ(json.exit_code, 1);
  EXPECT_TRUE(Contains(json.standard_output,
                       "  \"changed\": [],\n"
                       "  \"renamed\": [\n"
                       "    {\"name\": \"moved.bin\", \"old\": {\"name\": \"big.bin\", "
                       "\"type\": 1, \"size\": 200000}, \"new\": {\"name\": \"moved.bin\", "
                       "\"type\": 1, \"size\": 200000}},\n"
                       "    {\"name\": \"dup1.txt\", \"old\": {\"name\": \"dup.txt\", "
                       "\"type\": 2, \"size\": 14}, \"new\": {\"name\": \"dup1.txt\", "
                       "\"type\": 2, \"size\": 14}},\n"
                       "    {\"name\": \"Cloud.pcx\", \"old\": {\"name\": \"Sky.pcx\", "
                       "\"type\": 16, \"size\": 795}, \"new\": {\"name\": \"Cloud.pcx\", "
                       "\"type\": 16, \"size\": 795}}\n"
                       "  ],\n"))
      << json.standard_output;
  EXPECT_TRUE(Contains(json.standard_output,
                       "  \"removed\": [\n"
                       "    {\"name\": \"a.txt\", \"type\": 2, \"size\": 5}\n"
                       "  ],\n"))
      << json.standard_output;
}

// The patch carries no stored bytes for a rename, only its manifest lines;
// show and apply say "renames" and "renamed"; applied, the copy of OLD holds
// NEW's stored bytes, and no backup is made of an entry that was only
// renamed: nothing of it was lost.
TEST_F(DiffApplyTest, APatchCarriesARenameWithoutTheContents) {
  MakeOldAndRenamed();
  const ToolResult diff = Run({"diff", "old.lod", "renamed.lod", "--patch", "p.lod"});
  EXPECT_EQ(diff.exit_code, 0) << diff.standard_error;
  EXPECT_TRUE(Contains(diff.standard_output,
                       "wrote patch p.lod: 2 entries to store, 3 to rename, 1 to remove"))
      << diff.standard_output;
  EXPECT_LT(fs::file_size(Path("p.lod")), 4096u);
  std::vector<std::string> carried;
  for (const Stored& entry : StoredTable(Path("p.lod"))) carried.push_back(entry.name);
  EXPECT_EQ(carried, (std::vector<std::string>{"b.txt", "dup2.txt", messages::kPatchManifestName}));
  const ToolResult listed = Run({"list", "p.lod"});
  EXPECT_EQ(listed.exit_code, 0) << listed.standard_error;
  EXPECT_FALSE(Contains(listed.standard_output, "moved.bin")) << listed.standard_output;
  const auto manifest = testing::ReadEntry(Path("p.lod"), messages::kPatchManifestName);
  ASSERT_TRUE(manifest);
  const std::string text(manifest->contents.begin(), manifest->contents.end());
  EXPECT_EQ(text.rfind("quernpack patch 2\n", 0), 0u) << text;
  EXPECT_TRUE(Contains(text, "\nmoved.bin - 1,200000,")) << text;
  EXPECT_TRUE(Contains(text, " <big.bin\nbig.bin 1,200000,")) << text;

  const ToolResult shown = Run({"show", "p.lod"});
  EXPECT_EQ(shown.exit_code, 0) << shown.standard_error;
  EXPECT_EQ(shown.standard_output,
            "removes a.txt: 5 bytes, type 2\n"
            "stores b.txt: 5 bytes, type 2\n"
            "renames big.bin -> moved.bin: 200000 bytes, type 1\n"
            "renames dup.txt -> dup1.txt: 14 bytes, type 2\n"
            "stores dup2.txt: 14 bytes, type 2\n"
            "renames Sky.pcx -> Cloud.pcx: 795 bytes, type 16\n"
            "2 stored, 0 replaced, 3 renamed, 1 removed\n");
  const ToolResult shown_json = Run({"show", "--json", "p.lod"});
  EXPECT_TRUE(Contains(shown_json.standard_output,
                       "  \"renamed\": [\n"
                       "    {\"name\": \"moved.bin\", \"old\": {\"name\": \"big.bin\", "
                       "\"type\": 1, \"size\": 200000}, \"new\": {\"name\": \"moved.bin\", "
                       "\"type\": 1, \"size\": 200000}},\n"))
      << shown_json.standard_output;

  fs::copy_file(Path("old.lod"), Path("copy.lod"));
  const ToolResult dry = Run({"apply", "copy.lod", "p.lod", "--dry-run"});
  EXPECT_EQ(dry.exit_code, 0) << dry.standard_error;
  EXPECT_TRUE(Contains(dry.standard_output, "would rename big.bin -> moved.bin\n"))
      << dry.standard_output;
  EXPECT_EQ(testing::ReadFile(Path("copy.lod")), testing::ReadFile(Path("old.lod")));
  const ToolResult apply = Run({"apply", "copy.lod", "p.lod"});
  EXPECT_EQ(apply.exit_code, 0) << apply.standard_error;
  EXPECT_TRUE(Contains(apply.standard_output,
                       "\nrenamed big.bin -> moved.bin\nrenamed dup.txt -> dup1.txt\n"))
      << apply.standard_output;
  EXPECT_TRUE(
      Contains(apply.standard_output, "2 stored, 0 replaced, 3 renamed, 1 removed, 0 unchanged\n"))
      << apply.standard_output;
  EXPECT_EQ(StoredTable(Path("copy.lod")), StoredTable(Path("renamed.lod")));
  std::vector<std::string> backups;
  for (const auto& file : fs::directory_iterator(Path("copy.lod Backup"))) {
    backups.push_back(file.path().filename().string());
  }
  EXPECT_EQ(backups, std::vector<std::string>{"a.txt"});

  const ToolResult again = Run({"apply", "--json", "copy.lod", "p.lod"});
  EXPECT_EQ(again.exit_code, 0) << again.standard_error;
  EXPECT_TRUE(Contains(again.standard_output, "\"changes\": []")) << again.standard_output;
  const ToolResult json = Run({"apply", "--json", "--dry-run", "old.lod", "p.lod"});
  EXPECT_TRUE(Contains(json.standard_output,
                       "{\"name\": \"moved.bin\", \"change\": \"renamed\", \"from\": "
                       "\"big.bin\", \"backup\": null}"))
      << json.standard_output;
}

// A rename is carried only from the state the patch was made from: its source
// holding those contents and its new name free. --force replaces an entry in
// the way (backed up, as it replaces any), but cannot rename other contents
// or none: the patch holds none to store instead. Twin files count the new
// name.
TEST_F(DiffApplyTest, ARenameIsCarriedOnlyFromTheContentsItWasMadeFrom) {
  MakeOldAndRenamed();
  ASSERT_EQ(Run({"diff", "-q", "old.lod", "renamed.lod", "--patch", "p.lod"}).exit_code, 0);
  fs::create_directory(Path("other"));
  Write("other/big.bin", Noise(200000, 12));
  Write("other/moved.bin", "in the way");
  const std::string unforced = Format(messages::kApplyRenameUnforced, {"1"});
  const std::string changed =
      Format(messages::kApplyDiffers, {"big.bin", messages::kApplyStateOther});
  const std::string missing =
      Format(messages::kApplyDiffers, {"big.bin", messages::kApplyStateAbsent});
  const std::string taken =
      Format(messages::kApplyDiffers, {"moved.bin", messages::kApplyStatePresent});
  const std::string twins = Format(messages::kApplyTwinRefused, {"1"});
  const std::string backed_up = "renamed big.bin -> moved.bin, backup ";
  // Each case runs one command on a copy of OLD, then applies the patch.
  const struct {
    std::vector<std::string> edit;
    bool force;
    int exit_code;
    std::string said;
  } kCases[] = {
      {{"add", "-q", "--no-backup", "t.lod", "other/big.bin"}, false, 1, changed},
      {{"add", "-q", "--no-backup", "t.lod", "other/big.bin"}, true, 1, unforced},
      {{"remove", "--no-backup", "t.lod", "big.bin"}, false, 1, missing},
      {{"remove", "--no-backup", "t.lod", "big.bin"}, true, 1, unforced},
      {{"add", "-q", "--no-backup", "t.lod", "other/moved.bin"}, false, 1, taken},
      {{"add", "-q", "--no-backup", "t.lod", "other/moved.bin"}, true, 0, backed_up},
      // keep.txt named Cloud.bmp extracts to the file the picture Cloud.pcx does.
      {{"rename", "t.lod", "keep.txt", "Cloud.bmp"}, false, 1, twins},
  };
  for (const auto& [edit, force, exit_code, said] : kCases) {
    SCOPED_TRACE(edit[0] + " " + edit.back() + (force ? " --force" : ""));
    fs::remove_all(Path("t.lod Backup"));
    fs::remove(Path("t.lod"));
    fs::copy_file(Path("old.lod"), Path("t.lod"));
    ASSERT_EQ(Run(edit).exit_code, 0);
    const Bytes before = testing::ReadFile(Path("t.lod"));
    std::vector<std::string> arguments = {"apply", "t.lod", "p.lod"};
    if (force) arguments.push_back("--force");
    const ToolResult result = Run(arguments);
    EXPECT_EQ(result.exit_code, exit_code) << result.standard_error;
    if (exit_code != 0) {
      EXPECT_TRUE(Contains(result.standard_error, "quernpack: t.lod: " + said))
          << result.standard_error;
      EXPECT_EQ(testing::ReadFile(Path("t.lod")), before);
      continue;
    }
    EXPECT_TRUE(Contains(result.standard_output, said)) << result.standard_output;
    EXPECT_EQ(StoredTable(Path("t.lod")), StoredTable(Path("renamed.lod")));
    EXPECT_EQ(testing::ReadFile(Path("t.lod Backup/moved.bin")), testing::ToBytes("in the way"));
  }
  // The entry in the way is replaced as any: an older backup of it stays, and
  // the line says so.
  fs::remove_all(Path("t.lod Backup"));
  fs::remove(Path("t.lod"));
  fs::copy_file(Path("old.lod"), Path("t.lod"));
  Add("t.lod", {"other/moved.bin"});
  fs::create_directory(Path("t.lod Backup"));
  Write("t.lod Backup/moved.bin", "an older backup");
  const ToolResult kept = Run({"apply", "--force", "t.lod", "p.lod"});
  EXPECT_EQ(kept.exit_code, 0) << kept.standard_error;
  EXPECT_TRUE(Contains(kept.standard_output, std::string("renamed big.bin -> moved.bin; ") +
                                                 messages::kNotBackedUpOlderKept + "\n"))
      << kept.standard_output;
  EXPECT_EQ(testing::ReadFile(Path("t.lod Backup/moved.bin")), testing::ToBytes("an older backup"));
}

// restore takes an applied patch back out: every entry of OLD is back as it
// was; what the patch added has no backup and stays.
TEST_F(DiffApplyTest, RestoreAfterApplyGivesOldsEntriesBack) {
  MakeOldAndNew();
  fs::copy_file(Path("old.lod"), Path("copy.lod"));
  ASSERT_EQ(Run({"diff", "old.lod", "new.lod", "--patch", "p.qpatch"}).exit_code, 0);
  ASSERT_EQ(Run({"apply", "copy.lod", "p.qpatch"}).exit_code, 0);
  const ToolResult restored = Run({"restore", "copy.lod"});
  EXPECT_EQ(restored.exit_code, 0) << restored.standard_error;
  const ToolResult diff = Run({"diff", "old.lod", "copy.lod"});
  EXPECT_EQ(diff.exit_code, 1);
  EXPECT_EQ(diff.standard_output, "added new.bin: 700 bytes, type 1\n");
  EXPECT_EQ(Run({"check", "copy.lod"}).exit_code, 0);
}

TEST_F(DiffApplyTest, AnArchiveAndTheFolderExtractMadeOfItHoldTheSame) {
  MakeOldAndNew();
  Write("box.def", Noise(40, 9));
  Add("new.lod", {"box.def"});
  ASSERT_EQ(Run({"extract", "new.lod", "-C", "out"}).exit_code, 0);
  // Subfolders are no entries; object packages are left out, with a note.
  fs::create_directory(Path("out/sub"));
  Write("out/sub/inner.txt", "not compared");
  Write("out/Tree.obj", "not compared either");
  const ToolResult result = Run({"diff", "new.lod", "out"});
  EXPECT_EQ(result.exit_code, 0) << result.standard_output << result.standard_error;
  EXPECT_EQ(result.standard_output, "no differences\n");
  EXPECT_TRUE(Contains(result.standard_error, messages::kDiffObjectLeftOut))
      << result.standard_error;
  EXPECT_EQ(Run({"diff", "out", "new.lod"}).exit_code, 0);
  // A folder's patch stores what add would: applied, the archive holds what
  // add of the folder's files gives.
  Write("out/notes.txt", "edited in the folder");
  fs::remove(Path("out/new.bin"));
  ASSERT_EQ(Run({"diff", "new.lod", "out", "--patch", "f.patch"}).exit_code, 0);
  ASSERT_EQ(Run({"apply", "new.lod", "f.patch"}).exit_code, 0);
  EXPECT_EQ(Run({"diff", "new.lod", "out"}).exit_code, 0);
  Add("fresh.lod", {"out/notes.txt", "out/Sky.bmp"});
  const std::vector<Stored> applied = StoredTable(Path("new.lod"));
  const std::vector<Stored> added = StoredTable(Path("fresh.lod"));
  for (const char* name : {"notes.txt", "Sky.pcx"}) {
    const auto named = [&](const std::vector<Stored>& table) {
      return *std::find_if(table.begin(), table.end(),
                           [&](const Stored& entry) { return entry.name == name; });
    };
    EXPECT_EQ(named(applied), named(added)) << name;
  }
}

// A folder's file whose entry name would pass 15 bytes cannot be compared or
// carried: diff names the file and the limit, and writes no patch.
TEST_F(DiffApplyTest, AFolderFileWhoseEntryNameIsTooLongIsNamedAndNoPatchWritten) {
  Write("old.txt", "old");
  Add("old.lod", {"old.txt"});
  const struct {
    const char* file;
    Bytes bytes;
    const char* entry;  // "" where the name fits
  } kFiles[] = {
      {"fifteen-bytes.x", testing::ToBytes("fits"), ""},
      {"sixteen-bytes.xx", testing::ToBytes("too long"), "sixteen-bytes.xx"},
      {"eleven-byte.bmp", BmpFile(TPixelFormat::k8bit, 1), ""},
      {"twelve-bytes.bmp", BmpFile(TPixelFormat::k8bit, 1), "twelve-bytes.pcx"},
  };
  for (const auto& [file, bytes, entry] : kFiles) {
    SCOPED_TRACE(file);
    fs::remove_all(Path("dir"));
    fs::create_directory(Path("dir"));
    Write(std::string("dir/") + file, bytes);
    for (const bool patch : {false, true}) {
      std::vector<std::string> arguments = {"diff", "old.lod", "dir"};
      if (patch) arguments.insert(arguments.end(), {"--patch", "p.lod"});
      const ToolResult result = Run(arguments);
      if (*entry == 0) {
        EXPECT_EQ(result.exit_code, patch ? 0 : 1) << result.standard_error;
        EXPECT_TRUE(Contains(result.standard_output, "added ")) << result.standard_output;
        EXPECT_EQ(fs::exists(Path("p.lod")), patch);
        fs::remove(Path("p.lod"));
        continue;
      }
      EXPECT_EQ(result.exit_code, 2);
      EXPECT_EQ(result.standard_output, "");
      EXPECT_EQ(result.standard_error, "quernpack: dir" + std::string(1, os::PathDelimiter()) +
                                           file + ": " +
                                           Format(messages::kDiffNameTooLong, {entry}) + "\n");
      EXPECT_FALSE(fs::exists(Path("p.lod")));
    }
  }
}

// Whatever record of the table an entry has, apply backs it up before it
// replaces or removes it: here the first and the last.
TEST_F(DiffApplyTest, ApplyBacksUpTheEntryOfEveryRecordItChanges) {
  Write("a.txt", "first record, old");
  Write("z.txt", "last record, old");
  Add("old.lod", {"a.txt", "z.txt"});
  fs::copy_file(Path("old.lod"), Path("replaced.lod"));
  Write("a.txt", "first record, new and longer");
  Write("z.txt", "last record, new");
  Add("replaced.lod", {"a.txt", "z.txt"});
  fs::copy_file(Path("old.lod"), Path("removed.lod"));
  ASSERT_EQ(Run({"remove", "--no-backup", "removed.lod", "*"}).exit_code, 0);
  for (const char* made : {"replaced.lod", "removed.lod"}) {
    SCOPED_TRACE(made);
    fs::remove_all(Path("copy.lod Backup"));
    fs::remove(Path("copy.lod"));
    fs::copy_file(Path("old.lod"), Path("copy.lod"));
    fs::remove(Path("p.lod"));
    ASSERT_EQ(Run({"diff", "old.lod", made, "--patch", "p.lod"}).exit_code, 0);
    const ToolResult applied = Run({"apply", "copy.lod", "p.lod"});
    EXPECT_EQ(applied.exit_code, 0) << applied.standard_error;
    EXPECT_EQ(Run({"diff", "copy.lod", made}).exit_code, 0);
    EXPECT_EQ(testing::ReadFile(Path("copy.lod Backup/a.txt")),
              testing::ToBytes("first record, old"));
    EXPECT_EQ(testing::ReadFile(Path("copy.lod Backup/z.txt")),
              testing::ToBytes("last record, old"));
    EXPECT_TRUE(Contains(applied.standard_output, "a.txt, backup ")) << applied.standard_output;
  }
}

TEST_F(DiffApplyTest, APatchMadeForOneArchiveIsRefusedOnAnotherNamingTheEntries) {
  MakeOldAndNew();
  ASSERT_EQ(Run({"diff", "old.lod", "new.lod", "--patch", "p.lod"}).exit_code, 0);
  Write("notes.txt", "other notes");
  Write("new.bin", "in the way");
  Add("other.lod", {"notes.txt", "new.bin", "data.bin"});
  const Bytes before = testing::ReadFile(Path("other.lod"));
  const ToolResult refused = Run({"apply", "other.lod", "p.lod"});
  EXPECT_EQ(refused.exit_code, 1);
  for (const auto& [name, state] : {std::pair{"notes.txt", messages::kApplyStateOther},
                                    std::pair{"new.bin", messages::kApplyStatePresent},
                                    std::pair{"Sky.pcx", messages::kApplyStateAbsent}}) {
    EXPECT_TRUE(
        Contains(refused.standard_error,
                 "quernpack: other.lod: " + Format(messages::kApplyDiffers, {name, state}) + "\n"))
        << refused.standard_error;
  }
  EXPECT_TRUE(Contains(refused.standard_error, Format(messages::kApplyRefused, {"4"})))
      << refused.standard_error;
  EXPECT_EQ(testing::ReadFile(Path("other.lod")), before);
  EXPECT_FALSE(fs::exists(Path("other.lod Backup")));

  const ToolResult forced = Run({"apply", "other.lod", "p.lod", "--force"});
  EXPECT_EQ(forced.exit_code, 0) << forced.standard_error;
  EXPECT_EQ(testing::ReadEntry(Path("other.lod"), "new.bin")->contents,
            testing::ReadEntry(Path("new.lod"), "new.bin")->contents);
}

// A patch is applied to another archive. Given the archive itself under a
// second name, apply used to wait 30 seconds for its own lock and then blame
// "another program".
TEST_F(DiffApplyTest, APatchGivenAsTheArchiveItselfUnderAnotherNameIsRefusedAtOnce) {
#ifdef _WIN32
  GTEST_SKIP() << "needs symbolic links";
#endif
  MakeOldAndNew();
  ASSERT_EQ(Run({"diff", "old.lod", "new.lod", "--patch", "p.lod"}).exit_code, 0);
  fs::create_symlink(Path("p.lod"), Path("link.lod"));
  fs::create_hard_link(Path("p.lod"), Path("second.lod"));
  const Bytes before = testing::ReadFile(Path("p.lod"));
  for (const char* patch : {"link.lod", "second.lod", "./p.lod"}) {
    const ToolResult result = Run({"apply", "p.lod", patch});
    EXPECT_EQ(result.exit_code, 1) << patch;
    EXPECT_EQ(result.standard_error,
              std::string("quernpack: ") + patch + ": " + messages::kApplySameFile + "\n");
    EXPECT_EQ(testing::ReadFile(Path("p.lod")), before);
  }
}

// The patch file is written over neither side, whatever name it is given:
// "--patch old.lod --force" used to replace old.lod with the patch.
TEST_F(DiffApplyTest, ThePatchFileIsNeverEitherSideUnderAnyName) {
#ifdef _WIN32
  GTEST_SKIP() << "needs symbolic links";
#endif
  MakeOldAndNew();
  fs::create_symlink(Path("old.lod"), Path("link.lod"));
  fs::create_hard_link(Path("new.lod"), Path("second.lod"));
  const Bytes old_bytes = testing::ReadFile(Path("old.lod"));
  const Bytes new_bytes = testing::ReadFile(Path("new.lod"));
  const struct {
    const char* patch;
    const char* side;
  } kPatches[] = {{"old.lod", "old.lod"},
                  {"new.lod", "new.lod"},
                  {"./new.lod", "new.lod"},
                  {"link.lod", "old.lod"},
                  {"second.lod", "new.lod"}};
  for (const auto& [patch, side] : kPatches) {
    for (const bool force : {false, true}) {
      SCOPED_TRACE(std::string(patch) + (force ? " --force" : ""));
      std::vector<std::string> arguments = {"diff", "old.lod", "new.lod", "--patch", patch};
      if (force) arguments.push_back("--force");
      const ToolResult result = Run(arguments);
      EXPECT_EQ(result.exit_code, 2);
      EXPECT_EQ(result.standard_error, std::string("quernpack: ") + patch + ": " +
                                           Format(messages::kDiffPatchIsSide, {side}) + "\n");
      EXPECT_EQ(result.standard_output, "");
      EXPECT_EQ(testing::ReadFile(Path("old.lod")), old_bytes);
      EXPECT_EQ(testing::ReadFile(Path("new.lod")), new_bytes);
      EXPECT_TRUE(fs::is_symlink(Path("link.lod")));
    }
  }
}

// Records that share stored bytes are damage, and reading them one by one
// reads one stretch once per record (a few bytes can stand for gigabytes):
// copy, diff and apply refuse them, naming the pair, as extract and compact
// do; copy of entries outside the pair goes on.
TEST_F(DiffApplyTest, ArchivesWhoseRecordsShareStoredBytesAreNeitherCopiedComparedNorPatched) {
  Write("a.bin", Noise(300, 5));
  Write("b.bin", Noise(300, 6));
  Write("c.txt", "not shared");
  Add("good.lod", {"a.bin", "b.bin", "c.txt"});
  Write("c.txt", "changed");
  Add("next.lod", {"a.bin", "b.bin", "c.txt"});
  ASSERT_EQ(Run({"diff", "good.lod", "next.lod", "--patch", "p.lod"}).exit_code, 0);
  // b.bin's record points at a.bin's bytes.
  Bytes shared = testing::ReadFile(Path("good.lod"));
  std::copy_n(shared.begin() + 92 + 16, 4, shared.begin() + 92 + 32 + 16);
  testing::WriteFile(Path("shared.lod"), shared);
  const std::string pair = Format(messages::kOverlap, {"a.bin", "b.bin"});
  const struct {
    std::vector<std::string> arguments;
    int exit_code;
    std::string said;
  } kRuns[] = {
      {{"diff", "shared.lod", "good.lod"}, 2, messages::kDiffOverlap},
      {{"diff", "good.lod", "shared.lod", "--patch", "q.lod"}, 2, messages::kDiffOverlap},
      {{"apply", "shared.lod", "p.lod"}, 1, messages::kApplyOverlap},
      {{"apply", "shared.lod", "p.lod", "--dry-run"}, 1, messages::kApplyOverlap},
      {{"copy", "shared.lod", "t.lod"}, 1, messages::kCopyOverlap},
      {{"copy", "shared.lod", "good.lod", "b.bin"}, 1, messages::kCopyOverlap},
  };
  const Bytes good = testing::ReadFile(Path("good.lod"));
  for (const auto& [arguments, exit_code, said] : kRuns) {
    SCOPED_TRACE(arguments[0] + " " + arguments[1] + " " + arguments[2]);
    const ToolResult result = Run(arguments);
    EXPECT_EQ(result.exit_code, exit_code);
    // copy ends with its counts, apply that is refused says nothing more.
    EXPECT_EQ(result.standard_output,
              arguments[0] == "copy" ? "0 stored, 0 replaced, 0 unchanged, 1 failed\n" : "");
    EXPECT_EQ(result.standard_error,
              "quernpack: shared.lod: " + pair + "\nquernpack: shared.lod: " + said + "\n");
    EXPECT_EQ(testing::ReadFile(Path("shared.lod")), shared);
    EXPECT_EQ(testing::ReadFile(Path("good.lod")), good);
    EXPECT_FALSE(fs::exists(Path("t.lod")));
    EXPECT_FALSE(fs::exists(Path("q.lod")));
  }
  const ToolResult outside = Run({"copy", "shared.lod", "t.lod", "c.txt"});
  EXPECT_EQ(outside.exit_code, 0) << outside.standard_error;
  EXPECT_EQ(testing::ReadEntry(Path("t.lod"), "c.txt")->contents, testing::ToBytes("not shared"));
}

// An entry with the length, type and CRC-32 that the patch leaves, but other
// contents, used to be "applied already"; the patch's stored bytes (or, packed
// otherwise, its contents) decide. big.bin is stored as it is and spans
// several pieces of the comparison; one of its copies differs only past the
// first.
TEST_F(DiffApplyTest, AnEntryIsAsThePatchLeavesItOnlyWithTheSameContents) {
  const Bytes notes = testing::ToBytes(Noise(400, 7));
  const Bytes big = testing::ToBytes(Noise(200000, 8));
  const auto crc_of = [](const Bytes& bytes) {
    return static_cast<std::uint32_t>(::crc32(0, bytes.data(), static_cast<uInt>(bytes.size())));
  };
  // Other contents of the same length and CRC-32: new bytes, or the same
  // bytes changed 150,000 bytes in.
  const Bytes forged_notes = WithCrc(testing::ToBytes(Noise(396, 9)), crc_of(notes));
  Bytes changed_late(big.begin(), big.end() - 4);
  changed_late[150000] ^= 0xFF;
  changed_late = WithCrc(changed_late, crc_of(big));
  ASSERT_EQ(crc_of(forged_notes), crc_of(notes));
  ASSERT_EQ(crc_of(changed_late), crc_of(big));
  ASSERT_NE(changed_late, big);
  const auto store_raw = [](TLOD& lod, const Bytes& bytes, const char* name, std::int32_t type) {
    TLodEntry record;
    record.Size = static_cast<std::int32_t>(bytes.size());
    record.FileType = type;
    lod.AddStored(bytes, record, name);
  };
  const auto archive_with = [&](const std::string& name, const std::function<void(TLOD&)>& store) {
    TLOD lod;
    lod.FileName = Path(name);
    lod.CreateNew();
    lod.Add(testing::ToBytes("kept"), "keep.txt");
    store(lod);
  };
  archive_with("old.lod", [](TLOD&) {});
  archive_with("new.lod", [&](TLOD& lod) {
    lod.Add(notes, "notes.txt");
    store_raw(lod, big, "big.bin", kTypeOther);
  });
  ASSERT_EQ(Run({"diff", "old.lod", "new.lod", "--patch", "p.lod"}).exit_code, 0);
  archive_with("forged.lod", [&](TLOD& lod) { lod.Add(forged_notes, "notes.txt"); });
  archive_with("late.lod", [&](TLOD& lod) { store_raw(lod, changed_late, "big.bin", kTypeOther); });
  // The same contents, notes.txt stored as it is instead of packed.
  archive_with("raw.lod", [&](TLOD& lod) {
    store_raw(lod, notes, "notes.txt", kTypeText);
    store_raw(lod, big, "big.bin", kTypeOther);
  });
  const struct {
    const char* archive;
    int exit_code;
    std::string said;
  } kArchives[] = {
      {"forged.lod", 1,
       "quernpack: forged.lod: " +
           Format(messages::kApplyDiffers, {"notes.txt", messages::kApplyStatePresent}) + "\n"},
      {"late.lod", 1,
       "quernpack: late.lod: " +
           Format(messages::kApplyDiffers, {"big.bin", messages::kApplyStatePresent}) + "\n"},
      {"new.lod", 0, ""},
      {"raw.lod", 0, ""},
  };
  for (const auto& [archive, exit_code, said] : kArchives) {
    SCOPED_TRACE(archive);
    const Bytes before = testing::ReadFile(Path(archive));
    for (const char* dry_run : {"--dry-run", ""}) {
      std::vector<std::string> arguments = {"apply", archive, "p.lod"};
      if (*dry_run != 0) arguments.push_back(dry_run);
      const ToolResult result = Run(arguments);
      EXPECT_EQ(result.exit_code, exit_code);
      EXPECT_TRUE(result.standard_error.rfind(said, 0) == 0) << result.standard_error;
      const std::string counts =
          *dry_run != 0 ? "" : "0 stored, 0 replaced, 0 renamed, 0 removed, 2 unchanged\n";
      EXPECT_EQ(
          result.standard_output,
          exit_code == 0 ? Format(messages::kApplyAlreadyApplied, {archive}) + "\n" + counts : "");
      EXPECT_EQ(testing::ReadFile(Path(archive)), before);
    }
  }
}

#ifndef _WIN32
// A dry run opens nothing for writing: it works on an archive the user may
// only read. As root, the run goes as nobody, whom modes still stop.
TEST_F(DiffApplyTest, ADryRunWorksOnAnArchiveTheUserMayOnlyRead) {
  MakeOldAndNew();
  ASSERT_EQ(Run({"diff", "old.lod", "new.lod", "--patch", "p.lod"}).exit_code, 0);
  fs::permissions(dir_.Path(), fs::perms::all);
  fs::permissions(Path("old.lod"),
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  std::vector<std::string> command = testing::ToolCommand(tool_.Path());
  command.insert(command.end(), {"apply", "old.lod", "p.lod", "--dry-run"});
  if (geteuid() == 0) {
    const std::string setpriv = "/usr/bin/setpriv";
    if (!fs::exists(setpriv)) GTEST_SKIP() << "as root, needs setpriv to run as nobody";
    command.insert(command.begin(), {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"});
  }
  const Bytes before = testing::ReadFile(Path("old.lod"));
  const ToolResult result = testing::RunCommand(command, dir_.Path().string());
  EXPECT_EQ(result.exit_code, 0) << result.standard_error;
  EXPECT_EQ(result.standard_error, "");
  EXPECT_TRUE(Contains(result.standard_output, "would remove gone.txt\nwould add new.bin\n"))
      << result.standard_output;
  EXPECT_TRUE(Contains(result.standard_output, Format(messages::kApplyDryRun, {"old.lod"})))
      << result.standard_output;
  EXPECT_EQ(testing::ReadFile(Path("old.lod")), before);
}
#endif

// Inside a folder that diff reads, a symbolic link may lead anywhere (a link
// to a private file once went into a patch): it is left out, with a line
// saying so, unless --follow-links is given.
TEST_F(DiffApplyTest, LinksInsideAFolderAreLeftOutUnlessFollowed) {
#ifdef _WIN32
  GTEST_SKIP() << "needs symbolic links";
#endif
  fs::create_directories(Path("a"));
  fs::create_directories(Path("b"));
  Write("a/same.txt", "same");
  Write("b/same.txt", "same");
  Write("private.txt", "not for a patch");
  fs::create_symlink(Path("private.txt"), Path("b/secret.txt"));
  const ToolResult left_out = Run({"diff", "a", "b", "--patch", "p.lod"});
  EXPECT_EQ(left_out.exit_code, 0) << left_out.standard_error;
  EXPECT_EQ(left_out.standard_error,
            std::string("quernpack: b/secret.txt: ") + messages::kLinkLeftOut + "\n");
  EXPECT_FALSE(testing::ReadEntry(Path("p.lod"), "secret.txt"));
  const ToolResult followed = Run({"diff", "a", "b", "--follow-links"});
  EXPECT_EQ(followed.exit_code, 1) << followed.standard_error;
  EXPECT_EQ(followed.standard_output, "added secret.txt: 15 bytes, type 2\n");
  EXPECT_EQ(followed.standard_error, "");
}

TEST_F(DiffApplyTest, JsonNamesEveryDifferenceWithItsBytesEscaped) {
  {
    TLOD lod;
    lod.FileName = Path("a.lod");
    lod.CreateNew();
    lod.Add(testing::ToBytes("x"), "caf\xE9.txt");
    lod.Add(testing::ToBytes("y"), "bell\x07\"q\\");
  }
  Write("empty.txt", "");
  Add("b.lod", {"empty.txt"});
  const ToolResult result = Run({"diff", "a.lod", "b.lod", "--json"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.standard_output,
            "{\n"
            "  \"old\": \"a.lod\",\n"
            "  \"new\": \"b.lod\",\n"
            "  \"same\": false,\n"
            "  \"added\": [\n"
            "    {\"name\": \"empty.txt\", \"type\": 2, \"size\": 0}\n"
            "  ],\n"
            "  \"removed\": [\n"
            "    {\"name\": \"bell\\u0007\\\"q\\\\\", \"type\": 1, \"size\": 1},\n"
            "    {\"name\": \"caf\\u00E9.txt\", \"type\": 2, \"size\": 1}\n"
            "  ],\n"
            "  \"changed\": [],\n"
            "  \"renamed\": [],\n"
            "  \"patch\": null\n"
            "}\n");
}

TEST_F(DiffApplyTest, ThePatchFileIsNeverReplacedButWithForceAndNeverHoldsTheReservedName) {
  MakeOldAndNew();
  Write("p.lod", "mine");
  const ToolResult kept = Run({"diff", "old.lod", "new.lod", "--patch", "p.lod"});
  EXPECT_EQ(kept.exit_code, 2);
  EXPECT_EQ(kept.standard_error,
            std::string("quernpack: p.lod: ") + messages::kDiffPatchExists + "\n");
  EXPECT_EQ(testing::ReadFile(Path("p.lod")), testing::ToBytes("mine"));
  EXPECT_EQ(Run({"diff", "old.lod", "new.lod", "--patch", "p.lod", "--force"}).exit_code, 0);
  EXPECT_EQ(Run({"check", "p.lod"}).exit_code, 0);

  // The manifest's name in any case of its letters.
  for (const std::string name : {messages::kPatchManifestName, "QUERNPATCH.TXT"}) {
    SCOPED_TRACE(name);
    fs::remove(Path("named.lod"));
    fs::copy_file(Path("new.lod"), Path("named.lod"));
    Write(name, "a name of its own");
    Add("named.lod", {name});
    const ToolResult reserved = Run({"diff", "old.lod", "named.lod", "--patch", "q.lod"});
    EXPECT_EQ(reserved.exit_code, 2);
    EXPECT_TRUE(Contains(reserved.standard_error, "quernpack: named.lod: holds an entry"))
        << reserved.standard_error;
    EXPECT_FALSE(fs::exists(Path("q.lod")));
    fs::remove(Path(name));
  }
  for (const auto& file : fs::directory_iterator(dir_.Path())) {
    EXPECT_FALSE(Contains(file.path().filename().string(), ".quern-tmp")) << file.path();
  }
}

// A patch is a hostile archive: each way of tampering with one is refused
// before the archive is touched.
TEST_F(DiffApplyTest, TamperedPatchesAreRefusedAndChangeNothing) {
  MakeOldAndNew();
  ASSERT_EQ(Run({"diff", "old.lod", "new.lod", "--patch", "p.lod"}).exit_code, 0);
  const Bytes patch = testing::ReadFile(Path("p.lod"));
  const auto manifest = testing::ReadEntry(Path("p.lod"), messages::kPatchManifestName);
  ASSERT_TRUE(manifest);
  const std::string text(manifest->contents.begin(), manifest->contents.end());
  const auto edited = [&](const std::function<void(TLOD&)>& edit) {
    testing::WriteFile(Path("t.lod"), patch);
    TLOD lod = testing::OpenArchive(Path("t.lod"));
    edit(lod);
    return testing::ReadFile(Path("t.lod"));
  };
  const auto manifest_with = [&](const std::string& changed) {
    return edited(
        [&](TLOD& lod) { lod.Add(testing::ToBytes(changed), messages::kPatchManifestName); });
  };
  // The manifest as version 2, with gone.txt's removal for a rename to take.
  const std::string renaming = "quernpack patch 2" + text.substr(text.find('\n'));
  const std::size_t gone = text.find("\ngone.txt ") + 10;
  const std::string gone_state = text.substr(gone, text.find(' ', gone) - gone);
  // The second record (notes.txt) pointed into the first's bytes (new.bin's).
  Bytes overlapping = patch;
  std::copy_n(overlapping.begin() + 92 + 16, 4, overlapping.begin() + 92 + 32 + 16);
  const struct {
    const char* what;
    Bytes bytes;
    const char* said;
  } kPatches[] = {
      {"cut short", Bytes(patch.begin(), patch.begin() + 200), "too short to be a LOD archive"},
      {"records overlapping", overlapping, "overlap"},
      {"no manifest", edited([](TLOD& lod) { lod.Remove(messages::kPatchManifestName); }),
       "not a patch"},
      {"an entry's contents swapped",
       edited([](TLOD& lod) { lod.Add(testing::ToBytes(Noise(700, 4)), "new.bin"); }),
       "its entry \"new.bin\" is not what its manifest says"},
      {"an entry the manifest does not name",
       edited([](TLOD& lod) { lod.Add(testing::ToBytes("extra"), "extra.txt"); }),
       "its entry \"extra.txt\" is not in its manifest"},
      {"an entry the manifest does not name, last in the table",
       edited([](TLOD& lod) { lod.Add(testing::ToBytes("extra"), "zzz.txt"); }),
       "its entry \"zzz.txt\" is not in its manifest"},
      {"an entry missing", edited([](TLOD& lod) { lod.Remove("new.bin"); }),
       "it has no entry \"new.bin\" to store"},
      {"an entry of a name add refuses", edited([&](TLOD& lod) {
         lod.Add(testing::ToBytes("pwned"), "a/b.txt");
         lod.Add(testing::ToBytes(text + "a%2Fb.txt - 2,5,D904537E\n"),
                 messages::kPatchManifestName);
       }),
       "its entry \"a/b.txt\" cannot be stored: its name holds \"/\""},
      {"a rename to a name add refuses",
       manifest_with(renaming + "a%2Fb.txt - " + gone_state + " <gone.txt\n"),
       "its entry \"a/b.txt\" cannot be stored: its name holds \"/\""},
      {"a rename carrying contents as well", edited([&](TLOD& lod) {
         lod.Add(testing::ToBytes("removed later"), "z.txt");
         lod.Add(testing::ToBytes(renaming + "z.txt - " + gone_state + " <gone.txt\n"),
                 messages::kPatchManifestName);
       }),
       "its entry \"z.txt\" is not in its manifest"},
      {"a rename whose source the patch leaves",
       manifest_with(renaming + "z.txt - 2,1,00000000 <data.bin\n"),
       "not removed by the same patch"},
      {"a size out of range", manifest_with(text + "x.txt - 2,2147483648,00000000\n"),
       "out of range"},
      {"a name too long", manifest_with(text + "abcdefghijklmnop - 2,1,00000000\n"),
       "1 to 15 bytes"},
      {"a name given twice", manifest_with(text + "NOTES.TXT - 2,1,00000000\n"),
       "a name given twice"},
      {"absent before and after", manifest_with(text + "z.txt - -\n"), "absent before and after"},
      {"no line end", manifest_with(text + "z.txt 2,1,00000000 -"), "no line end"},
      {"another first line", manifest_with("quernpack patch 3\n"), "not a patch"},
  };
  const Bytes before = testing::ReadFile(Path("old.lod"));
  for (const auto& [what, bytes, said] : kPatches) {
    SCOPED_TRACE(what);
    testing::WriteFile(Path("bad.lod"), bytes);
    const ToolResult result = Run({"apply", "old.lod", "bad.lod"});
    // A patch cut short is no LOD archive at all: trouble, as for every
    // command given one; the others are patches that cannot be applied.
    EXPECT_EQ(result.exit_code, std::string(what) == "cut short" ? 2 : 1);
    EXPECT_TRUE(Contains(result.standard_error, "quernpack: bad.lod: ")) << result.standard_error;
    EXPECT_TRUE(Contains(result.standard_error, said)) << result.standard_error;
    EXPECT_EQ(testing::ReadFile(Path("old.lod")), before);
  }
}

}  // namespace
}  // namespace quern
