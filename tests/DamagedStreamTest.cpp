// Every command that unpacks an entry, and the archive-named tool's backup,
// given an entry whose zlib stream is damaged in each of the ways that an
// unpacking which stops at the record's size would miss.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>

#include "lod/LOD.h"
#include "support/Coding.h"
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

// Text of words that deflate packs into a stream of some length.
std::string Notes(std::size_t length, unsigned seed) {
  static const char* const kWords[] = {"quern ", "stone ", "grain ", "mill ",   "wheel ",
                                       "flour ", "sack ",  "river ", "miller ", "bread "};
  std::string text;
  for (unsigned i = seed; text.size() < length; i = i * 1103515245u + 12345u) {
    text += kWords[(i >> 16) % 10];
  }
  text.resize(length);
  return text;
}

Bytes Deflated(const std::string& text) {
  Bytes out(compressBound(static_cast<uLong>(text.size())));
  uLongf length = static_cast<uLongf>(out.size());
  compress2(out.data(), &length, reinterpret_cast<const Bytef*>(text.data()),
            static_cast<uLong>(text.size()), Z_DEFAULT_COMPRESSION);
  out.resize(length);
  return out;
}

// Where the fields of a table record lie, from the record's start.
constexpr std::size_t kOffsetField = 16;
constexpr std::size_t kSizeField = 20;
constexpr std::size_t kPackedField = 28;

// The bytes of an archive and where the damaged entry's record and stored
// bytes lie in them.
struct Target {
  Bytes* bytes;
  std::size_t record;  // the record's place
  std::size_t stream;  // the stored bytes' place
  std::size_t packed;  // their length
};

// Puts stored at the end of the file and points the record at it.
void Relocate(const Target& t, const Bytes& stored) {
  const auto at = static_cast<std::uint32_t>(t.bytes->size());
  t.bytes->insert(t.bytes->end(), stored.begin(), stored.end());
  EncodeFixed32(t.bytes->data() + t.record + kOffsetField, at);
  EncodeFixed32(t.bytes->data() + t.record + kPackedField,
                static_cast<std::uint32_t>(stored.size()));
}

struct StreamDamage {
  const char* what;
  std::function<void(const Target&)> damage;
  // What the fault says after the entry's name.
  const char* fault;
};

void PrintTo(const StreamDamage& damage, std::ostream* out) { *out << damage.what; }

constexpr std::size_t kNotesSize = 900;

const StreamDamage kDamages[] = {
    {"zeroed tail",
     [](const Target& t) {
       std::fill_n(t.bytes->begin() + static_cast<std::ptrdiff_t>(t.stream + t.packed - 12), 12, 0);
     },
     "unpacks to more than its 900 bytes"},
    {"wrong checksum", [](const Target& t) { (*t.bytes)[t.stream + t.packed - 1] ^= 0x01; },
     "has damaged compressed data (incorrect data check)"},
    // A sound stream of 1000 bytes under the record of 900.
    {"unpacks too far", [](const Target& t) { Relocate(t, Deflated(Notes(1000, 7))); },
     "unpacks to more than its 900 bytes"},
    {"stored bytes after the stream",
     [](const Target& t) {
       Bytes stored = Deflated(Notes(kNotesSize, 7));
       stored.insert(stored.end(), {1, 2, 3, 4, 5});
       Relocate(t, stored);
     },
     "has 5 stored bytes after the end of its compressed data"},
    // The record's packed size ends before the checksum.
    {"stream cut short",
     [](const Target& t) {
       EncodeFixed32(t.bytes->data() + t.record + kPackedField,
                     static_cast<std::uint32_t>(t.packed - 4));
     },
     "has compressed data that does not end within its"},
    {"stream ends early", [](const Target& t) { Relocate(t, Deflated(Notes(800, 7))); },
     "unpacks to 800 of its 900 bytes"},
};

class DamagedStreamTest : public ::testing::TestWithParam<StreamDamage> {
 protected:
  std::string Path(const std::string& name) const { return dir_ / name; }
  ToolResult Run(const std::vector<std::string>& arguments) const { return tool_.Run(arguments); }

  // An archive holding notes.txt (seed's text, packed) and other.txt.
  void MakeArchive(const std::string& name, unsigned seed) const {
    TLOD lod;
    lod.FileName = Path(name);
    lod.CreateNew();
    lod.Add(testing::ToBytes(Notes(kNotesSize, seed)), "notes.txt");
    lod.Add(testing::ToBytes(Notes(2000, 99)), "other.txt");
  }
  // Damages the stored bytes of entry name of the archive at path.
  void Damage(const std::string& path, const std::string& name = "notes.txt") const {
    const TLOD lod = testing::OpenArchive(path);
    const std::int32_t index = lod.Find(name);
    ASSERT_GE(index, 0);
    const TLodEntry& entry = lod.Entries[static_cast<std::size_t>(index)];
    ASSERT_GT(entry.PackedSize, 0);
    Bytes bytes = testing::ReadFile(path);
    GetParam().damage({&bytes, static_cast<std::size_t>(kTableOffset + 32 * index),
                       static_cast<std::size_t>(entry.Offset),
                       static_cast<std::size_t>(entry.PackedSize)});
    testing::WriteFile(path, bytes);
  }
  // The damaged a.lod, and what it names.
  void SetUp() override {
    MakeArchive("a.lod", 7);
    Damage(Path("a.lod"));
    damaged_ = testing::ReadFile(Path("a.lod"));
  }
  std::string Fault() const { return std::string("entry \"notes.txt\" ") + GetParam().fault; }

  TempDir dir_;
  ToolCopy tool_{dir_, "quernpack"};
  Bytes damaged_;
};

TEST_P(DamagedStreamTest, CheckNamesTheEntryAndTheFault) {
  const ToolResult check = Run({"check", "a.lod"});
  EXPECT_EQ(check.exit_code, 1);
  EXPECT_TRUE(Contains(check.standard_error, "quernpack: a.lod: " + Fault()))
      << check.standard_error;
  EXPECT_FALSE(Contains(check.standard_error, "other.txt")) << check.standard_error;

  const ToolResult json = Run({"check", "a.lod", "--json"});
  EXPECT_EQ(json.exit_code, 1);
  EXPECT_TRUE(Contains(json.standard_output, "\"sound\": false")) << json.standard_output;
  EXPECT_TRUE(Contains(json.standard_output, GetParam().fault)) << json.standard_output;
}

TEST_P(DamagedStreamTest, ExtractWritesNoFileForItAndGoesOn) {
  const ToolResult all = Run({"extract", "a.lod", "-C", "out"});
  EXPECT_EQ(all.exit_code, 1);
  EXPECT_TRUE(Contains(all.standard_error, "quernpack: a.lod: " + Fault())) << all.standard_error;
  EXPECT_TRUE(Contains(all.standard_error, "; not written")) << all.standard_error;
  EXPECT_FALSE(fs::exists(Path("out/notes.txt")));
  EXPECT_EQ(testing::ReadFile(Path("out/other.txt")), testing::ToBytes(Notes(2000, 99)));
  // Nothing else stays in the folder, not even a part of notes.txt.
  EXPECT_EQ(std::distance(fs::directory_iterator(Path("out")), fs::directory_iterator()), 1);

  // A file in its way stays as it was, --force or not.
  testing::WriteFile(Path("out/notes.txt"), "kept");
  const ToolResult forced = Run({"extract", "a.lod", "notes.txt", "-C", "out", "--force"});
  EXPECT_EQ(forced.exit_code, 1);
  EXPECT_EQ(testing::ReadFile(Path("out/notes.txt")), testing::ToBytes("kept"));
  EXPECT_EQ(testing::ReadFile(Path("a.lod")), damaged_);
}

TEST_P(DamagedStreamTest, DiffAndApplyRefuseItAndChangeNothing) {
  // b.lod: sound, its notes.txt of the same size and type but other words,
  // so that telling them apart takes unpacking both.
  MakeArchive("b.lod", 11);
  const Bytes sound = testing::ReadFile(Path("b.lod"));
  for (const auto& sides : {std::vector<std::string>{"a.lod", "b.lod"},
                            std::vector<std::string>{"b.lod", "a.lod", "--patch", "p.lod"}}) {
    std::vector<std::string> arguments = {"diff"};
    arguments.insert(arguments.end(), sides.begin(), sides.end());
    const ToolResult diff = Run(arguments);
    EXPECT_EQ(diff.exit_code, 2) << sides[0];
    EXPECT_TRUE(Contains(diff.standard_error, Fault())) << diff.standard_error;
  }
  EXPECT_FALSE(fs::exists(Path("p.lod")));

  // A patch from b.lod to c.lod changes notes.txt: a.lod's copy is damaged.
  MakeArchive("c.lod", 13);
  ASSERT_EQ(Run({"diff", "b.lod", "c.lod", "--patch", "p.lod"}).exit_code, 0);
  for (const bool dry_run : {true, false}) {
    std::vector<std::string> arguments = {"apply", "a.lod", "p.lod"};
    if (dry_run) arguments.push_back("--dry-run");
    const ToolResult apply = Run(arguments);
    EXPECT_EQ(apply.exit_code, 1) << dry_run;
    EXPECT_TRUE(Contains(apply.standard_error, Fault())) << apply.standard_error;
    EXPECT_EQ(testing::ReadFile(Path("a.lod")), damaged_);
  }

  // A patch whose own notes.txt is damaged is refused before b.lod changes.
  Damage(Path("p.lod"));
  const ToolResult patch = Run({"apply", "b.lod", "p.lod"});
  EXPECT_EQ(patch.exit_code, 1);
  EXPECT_TRUE(Contains(patch.standard_error, Fault())) << patch.standard_error;
  EXPECT_EQ(testing::ReadFile(Path("b.lod")), sound);
}

TEST_P(DamagedStreamTest, ABackupOfItFailsNamingItAndGoingOnWithoutOneReplacesIt) {
  const std::string newer = Notes(1200, 21);
  testing::WriteFile(Path("notes.txt"), newer);
  const ToolResult add = Run({"add", "a.lod", "notes.txt"});
  EXPECT_EQ(add.exit_code, 1);
  EXPECT_TRUE(Contains(add.standard_error, Fault())) << add.standard_error;
  EXPECT_TRUE(Contains(add.standard_error, "--no-backup goes on without a backup"))
      << add.standard_error;
  EXPECT_EQ(testing::ReadFile(Path("a.lod")), damaged_);
  EXPECT_FALSE(fs::exists(Path("a.lod Backup/notes.txt")));
  // remove names the entry once, as the fault does.
  const ToolResult remove = Run({"remove", "a.lod", "notes.txt"});
  EXPECT_EQ(remove.exit_code, 1);
  EXPECT_TRUE(Contains(remove.standard_error, "a.lod: " + Fault())) << remove.standard_error;
  EXPECT_EQ(testing::ReadFile(Path("a.lod")), damaged_);

  // The archive-named tool, on the same archive.
  const ToolCopy named(dir_, "h3bitmap");
  testing::WriteFile(named.Archive(), damaged_);
  const ToolResult tool = named.Run({"/Silent", "notes.txt"});
  EXPECT_EQ(tool.exit_code, 1);
  EXPECT_TRUE(Contains(tool.standard_error, Fault())) << tool.standard_error;
  EXPECT_TRUE(Contains(tool.standard_error, "; /NoBackup replaces the entry without a backup at "))
      << tool.standard_error;
  EXPECT_EQ(testing::ReadFile(named.Archive()), damaged_);
  EXPECT_FALSE(fs::exists(named.Archive() + " Backup/notes.txt"));

  const ToolResult no_backup = named.Run({"/Silent", "/NoBackup", "notes.txt"});
  EXPECT_EQ(no_backup.exit_code, 0) << no_backup.standard_error;
  const auto stored = testing::ReadEntry(named.Archive(), "notes.txt");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->contents, testing::ToBytes(newer));
  const ToolResult command = Run({"add", "a.lod", "notes.txt", "--no-backup"});
  EXPECT_EQ(command.exit_code, 0) << command.standard_error;
  EXPECT_EQ(Run({"check", "a.lod"}).exit_code, 0);
}

TEST_P(DamagedStreamTest, CopyMovesTheStoredBytesAndClaimsNothingOfThem) {
  const ToolResult copy = Run({"copy", "a.lod", "c.lod", "notes.txt"});
  EXPECT_EQ(copy.exit_code, 0) << copy.standard_error;
  EXPECT_EQ(copy.standard_output,
            "created c.lod\ncopied notes.txt\n1 stored, 0 replaced, 0 unchanged, 0 failed\n");
  const TLOD source = testing::OpenArchive(Path("a.lod"));
  const TLOD target = testing::OpenArchive(Path("c.lod"));
  const TLodEntry& from = source.Entries[static_cast<std::size_t>(source.Find("notes.txt"))];
  const TLodEntry& to = target.Entries[static_cast<std::size_t>(target.Find("notes.txt"))];
  EXPECT_EQ(to.Size, from.Size);
  EXPECT_EQ(to.PackedSize, from.PackedSize);
  const Bytes a = testing::ReadFile(Path("a.lod"));
  const Bytes c = testing::ReadFile(Path("c.lod"));
  EXPECT_TRUE(std::equal(a.begin() + from.Offset, a.begin() + from.Offset + from.PackedSize,
                         c.begin() + to.Offset));
  const ToolResult check = Run({"check", "c.lod"});
  EXPECT_EQ(check.exit_code, 1);
  EXPECT_TRUE(Contains(check.standard_error, Fault())) << check.standard_error;
}

INSTANTIATE_TEST_SUITE_P(Damages, DamagedStreamTest, ::testing::ValuesIn(kDamages),
                         [](const ::testing::TestParamInfo<StreamDamage>& info) {
                           std::string name = info.param.what;
                           std::replace(name.begin(), name.end(), ' ', '_');
                           return name;
                         });

}  // namespace
}  // namespace quern
