// Archives, files and pictures near the limits of the sizes a build holds:
// sparse files, so that gigabytes cost nothing to make. What needs no more
// than a small part of a large file works in every build; what would have to
// be held in memory whole is refused, naming it, where the build cannot hold
// it (a 32-bit build takes kMaxMemorySize bytes in one piece), and the
// archive is left as it was. Cases a 64-bit build does store are not run
// there: packing hundreds of megabytes takes longer than a test may.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>

#include "images/Bitmap.h"
#include "images/PictureEntry.h"
#include "lod/LOD.h"
#include "support/KvSysUtils.h"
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

// Makes the file at path size bytes long, the bytes not written reading as
// zero and taking no room on the disk.
void MakeSparse(const std::string& path, std::int64_t size) {
  if (!fs::exists(path)) std::ofstream(path, std::ios::binary);
  fs::resize_file(path, static_cast<std::uintmax_t>(size));
}

void WriteAt(const std::string& path, std::int64_t offset, const Bytes& bytes) {
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  file.seekp(offset);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(file.good()) << path;
}

// What a 32-bit build says of subject, size bytes long.
std::string TooLarge(const std::string& subject, std::int64_t size) {
  return Format(messages::kTooLargeForBuild,
                {subject, std::to_string(size), std::to_string(kMaxMemorySize)});
}

struct Record {
  std::string name;
  std::uint32_t offset;
  std::uint32_t size;
  std::uint32_t packed_size = 0;
  std::uint32_t type = kTypeOther;
};

// The header and a table of the records, with room for room records in all
// (no more room than the records take by default).
Bytes HeadAndTable(const std::vector<Record>& records, std::uint32_t room = 0) {
  Bytes bytes = testing::ToBytes(std::string("LOD\0", 4));
  testing::PutU32(&bytes, kNewArchiveVersion);
  testing::PutU32(&bytes, static_cast<std::uint32_t>(records.size()));
  bytes.resize(kTableOffset, 0);
  for (const Record& record : records) {
    Bytes name = testing::ToBytes(record.name);
    name.resize(TLodEntry::kNameLength, 0);
    bytes.insert(bytes.end(), name.begin(), name.end());
    for (const std::uint32_t field :
         {record.offset, record.size, record.type, record.packed_size}) {
      testing::PutU32(&bytes, field);
    }
  }
  const auto room_end = static_cast<std::size_t>(kTableOffset + room * TLodEntry::kEncodedLength);
  bytes.resize(std::max(bytes.size(), room_end));
  return bytes;
}

// A header announcing a table of count records, in a sparse file of size
// bytes: records of zeros, without names or stored bytes.
void MakeLongTable(const std::string& path, std::uint32_t count, std::int64_t size) {
  Bytes head = HeadAndTable({});
  head[8] = static_cast<std::uint8_t>(count);
  head[9] = static_cast<std::uint8_t>(count >> 8);
  head[10] = static_cast<std::uint8_t>(count >> 16);
  head[11] = static_cast<std::uint8_t>(count >> 24);
  testing::WriteFile(path, head);
  MakeSparse(path, size);
}

class LargeSizesTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_ / name; }
  ToolResult Run(const std::vector<std::string>& arguments) const { return tool_.Run(arguments); }

  TempDir dir_;
  ToolCopy tool_{dir_, "quernpack"};
};

// An archive of 1.9 GB: a small entry, one of 1.9 GB (its bytes a hole in
// the file) and another small one after it, behind a table with room for
// more.
constexpr std::uint32_t kBigEntry = 1900000000;
const Bytes kFirst = testing::ToBytes("first");
const Bytes kLast = testing::ToBytes("last");

void MakeLargeArchive(const std::string& path, const std::string& big_name = "big.bin",
                      std::uint32_t big_type = kTypeOther) {
  constexpr std::uint32_t kRoom = 100;
  const std::uint32_t data = kTableOffset + kRoom * TLodEntry::kEncodedLength;
  const std::uint32_t big = data + static_cast<std::uint32_t>(kFirst.size());
  testing::WriteFile(path, HeadAndTable({{"a.txt", data, 5, 0, kTypeText},
                                         {big_name, big, kBigEntry, 0, big_type},
                                         {"z.txt", big + kBigEntry, 4, 0, kTypeText}},
                                        kRoom));
  MakeSparse(path, std::int64_t{big} + kBigEntry + static_cast<std::int64_t>(kLast.size()));
  WriteAt(path, data, kFirst);
  WriteAt(path, std::int64_t{big} + kBigEntry, kLast);
}

// The header and table as the file holds them, and its length: what a
// refused change must leave alone.
std::pair<Bytes, std::uintmax_t> TableAndLength(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  Bytes head(kTableOffset + 4 * TLodEntry::kEncodedLength);
  file.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
  return {head, fs::file_size(path)};
}

TEST_F(LargeSizesTest, ALargeArchiveIsListedCheckedExtractedAndAddedToWhereSmallEntriesAreAsked) {
  MakeLargeArchive(Path("big.lod"));
  const ToolResult list = Run({"list", "big.lod"});
  EXPECT_EQ(list.exit_code, 0) << list.standard_error;
  EXPECT_EQ(list.standard_output, "a.txt\nbig.bin\nz.txt\n");
  // The 1.9 GB entry is stored as it is and is no picture: nothing in it is
  // read.
  const ToolResult check = Run({"check", "big.lod"});
  EXPECT_EQ(check.exit_code, 0) << check.standard_error << check.standard_output;

  const ToolResult extract = Run({"extract", "big.lod", "a.txt", "z.txt", "-C", "out"});
  EXPECT_EQ(extract.exit_code, 0) << extract.standard_error;
  EXPECT_EQ(testing::ReadFile(Path("out/a.txt")), kFirst);
  EXPECT_EQ(testing::ReadFile(Path("out/z.txt")), kLast);

  testing::WriteFile(Path("new.txt"), std::string("added past 1.9 GB"));
  const ToolResult add = Run({"add", "big.lod", "new.txt"});
  EXPECT_EQ(add.exit_code, 0) << add.standard_error;
  EXPECT_GT(fs::file_size(Path("big.lod")), std::uintmax_t{kBigEntry});
  ASSERT_EQ(Run({"extract", "big.lod", "new.txt", "-C", "again"}).exit_code, 0);
  EXPECT_EQ(testing::ReadFile(Path("again/new.txt")), testing::ReadFile(Path("new.txt")));
}

// Extract and backups take an entry in pieces, whatever its size, but a
// picture is converted whole, which a 32-bit build cannot hold for this one.
TEST_F(LargeSizesTest, APictureTooLargeToHoldIsRefusedByName) {
  if (!kAddressSpaceIs32Bit) {
    GTEST_SKIP() << "a 64-bit build converts the 1.9 GB picture: gigabytes written";
  }
  MakeLargeArchive(Path("big.lod"), "big.pcx", picture::kType8bit);
  const std::string refusal = TooLarge(
      Format(messages::kEntrySubject, {"big.pcx", os::FullPathName(Path("big.lod"))}), kBigEntry);
  const ToolResult extract = Run({"extract", "big.lod", "big.pcx", "-C", "out"});
  EXPECT_EQ(extract.exit_code, 1);
  EXPECT_TRUE(Contains(extract.standard_error, refusal)) << extract.standard_error;
  EXPECT_FALSE(fs::exists(Path("out/big.bmp")));

  // Removing it backs it up first, as a BMP file, which is refused: the
  // archive stays as it was. Without a backup the entry goes.
  const auto before = TableAndLength(Path("big.lod"));
  const ToolResult removed = Run({"remove", "big.lod", "big.pcx"});
  EXPECT_EQ(removed.exit_code, 1);
  EXPECT_TRUE(Contains(removed.standard_error, refusal)) << removed.standard_error;
  EXPECT_EQ(TableAndLength(Path("big.lod")), before);
  ASSERT_EQ(Run({"remove", "--no-backup", "big.lod", "big.pcx"}).exit_code, 0);
  EXPECT_EQ(Run({"list", "big.lod"}).standard_output, "a.txt\nz.txt\n");
}

// Contents of some megabytes, half text and half noise: packing gains on
// them, but not everywhere. A ".def" names its own type in its first bytes.
Bytes Megabytes(std::size_t megabytes, std::uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes(megabytes << 20);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = (i / 4096) % 2 == 0 ? static_cast<std::uint8_t>('a' + i % 23)
                                   : static_cast<std::uint8_t>(random());
  }
  bytes[0] = 0x47;
  bytes[1] = bytes[2] = bytes[3] = 0;
  return bytes;
}

// Files too long to be held whole are stored, backed up and restored in
// pieces: what the archive and the backup folder hold is what they hold for
// a small file, byte for byte.
TEST_F(LargeSizesTest, ContentsStoredAndBackedUpInPiecesAreExact) {
  const Bytes first = Megabytes(3, 1);
  const Bytes second = Megabytes(2, 2);
  const auto stored_as_packed = [&](const Bytes& contents, const std::string& archive = "x.lod") {
    TLodEntry record;
    const TByteDynArray packed = PackPayload(TByteDynArray(contents.begin(), contents.end()),
                                             &record);
    TLOD lod = testing::OpenArchive(Path(archive));
    const std::int32_t index = lod.Find("shapes.def");
    EXPECT_GE(index, 0);
    if (index < 0) return;
    const TLodEntry& entry = lod.Entries[static_cast<std::size_t>(index)];
    EXPECT_EQ(entry.FileType, 0x47);
    EXPECT_EQ(entry.Size, record.Size);
    EXPECT_EQ(entry.PackedSize, record.PackedSize);
    EXPECT_TRUE(lod.ReadStored(index) == packed);
  };
  testing::WriteFile(Path("shapes.def"), first);
  ASSERT_EQ(Run({"add", "x.lod", "shapes.def"}).exit_code, 0);
  stored_as_packed(first);

  testing::WriteFile(Path("shapes.def"), second);
  const ToolResult replaced = Run({"add", "x.lod", "shapes.def"});
  ASSERT_EQ(replaced.exit_code, 0) << replaced.standard_error;
  stored_as_packed(second);
  EXPECT_EQ(testing::ReadFile(Path("x.lod Backup/shapes.def")), first);

  const ToolResult restored = Run({"restore", "x.lod", "shapes.def"});
  ASSERT_EQ(restored.exit_code, 0) << restored.standard_error;
  stored_as_packed(first);
  EXPECT_EQ(Run({"check", "x.lod"}).exit_code, 0);

  // Stored bytes move in pieces too: into a copy, into a patch, and from the
  // patch into the copy.
  ASSERT_EQ(Run({"copy", "x.lod", "y.lod"}).exit_code, 0);
  stored_as_packed(first, "y.lod");
  ASSERT_EQ(Run({"add", "--no-backup", "x.lod", "shapes.def"}).exit_code, 0);
  const ToolResult diff = Run({"diff", "y.lod", "x.lod", "--patch", "p.lod"});
  ASSERT_TRUE(fs::exists(Path("p.lod"))) << diff.standard_error;
  const ToolResult applied = Run({"apply", "y.lod", "p.lod"});
  ASSERT_EQ(applied.exit_code, 0) << applied.standard_error;
  stored_as_packed(second, "y.lod");
  EXPECT_EQ(Run({"check", "y.lod"}).exit_code, 0);
}

TEST(LargeEntryTest, ContentsAnnouncedNear2GiBAreRefusedBeforeAnythingIsAllocated) {
  if (!kAddressSpaceIs32Bit) {
    GTEST_SKIP() << "a 64-bit build holds 2 GiB of contents: it fills them before it inflates";
  }
  // Sizes a record may have: 2 MB of packed bytes may unpack to 2 GiB.
  constexpr std::uint32_t kSize = 0x7FFFFFF0;
  constexpr std::uint32_t kPacked = kSize / kMaxInflateRatio + 1;
  constexpr std::uint32_t kData = kTableOffset + TLodEntry::kEncodedLength;
  TempDir dir;
  TLOD lod;
  lod.FileName = dir / "huge.lod";
  testing::WriteFile(lod.FileName, HeadAndTable({{"huge.bin", kData, kSize, kPacked}}));
  MakeSparse(lod.FileName, std::int64_t{kData} + kPacked);
  lod.Open();
  EXPECT_EQ(lod.ReadStored(0).size(), kPacked);
  try {
    lod.Extract(0, "");
    FAIL() << "extracted";
  } catch (const EOutOfMemory& failure) {
    EXPECT_EQ(failure.Message(),
              TooLarge(Format(messages::kEntrySubject, {"huge.bin", lod.FileName}), kSize));
  }
}

// A table may not reach past 2 GiB, where no stored byte can be; a table
// below that is refused only by a build that cannot hold it.
TEST_F(LargeSizesTest, ATableReachingPast2GiBIsRefused) {
  struct Case {
    std::uint32_t count;
    std::int64_t file_size;
    bool refused_by_64_bits;
  };
  const Case kCases[] = {
      {68000000, 2200000000, true},
      {20000000, 700000000, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.count);
    if (!c.refused_by_64_bits && !kAddressSpaceIs32Bit) continue;
    const std::string path = Path(std::to_string(c.count) + ".lod");
    MakeLongTable(path, c.count, c.file_size);
    const std::string refusal =
        c.refused_by_64_bits ? Format(messages::kTableTooLong, {std::to_string(c.count)})
                             : TooLarge(Format(messages::kTableSubject, {os::FullPathName(path)}),
                                        std::int64_t{c.count} * TLodEntry::kEncodedLength);
    for (const char* command : {"list", "check"}) {
      const ToolResult result = Run({command, fs::path(path).filename().string()});
      EXPECT_EQ(result.exit_code, 1) << command;
      EXPECT_TRUE(Contains(result.standard_error + result.standard_output, refusal))
          << command << ": " << result.standard_error << result.standard_output;
    }
  }
}

// A BMP file's headers: 1, 8 (uncompressed or RLE8) or 24 bits a pixel, a
// grey palette where there is one, the pixels from the end of the headers.
Bytes BmpHeaders(std::int32_t width, std::int32_t height, int bits, bool rle,
                 std::uint32_t pixel_bytes) {
  const std::uint32_t colours = bits <= 8 ? 1u << bits : 0;
  const std::uint32_t offset = 14 + 40 + 4 * colours;
  Bytes bytes = {'B', 'M'};
  testing::PutU32(&bytes, offset + pixel_bytes);
  testing::PutU32(&bytes, 0);
  testing::PutU32(&bytes, offset);
  testing::PutU32(&bytes, 40);
  testing::PutU32(&bytes, static_cast<std::uint32_t>(width));
  testing::PutU32(&bytes, static_cast<std::uint32_t>(height));
  testing::PutU16(&bytes, 1);
  testing::PutU16(&bytes, static_cast<std::uint32_t>(bits));
  testing::PutU32(&bytes, rle ? 1 : 0);
  testing::PutU32(&bytes, pixel_bytes);
  for (int i = 0; i < 4; ++i) testing::PutU32(&bytes, 0);
  for (std::uint32_t i = 0; i < colours; ++i) {
    const auto grey = static_cast<std::uint8_t>(i * 255 / (colours - 1));
    bytes.insert(bytes.end(), {grey, grey, grey, 0});
  }
  return bytes;
}

// A sparse file, a header and then zeros: a BMP of 30000 x 30000 pixels, or
// a plain file, of every size a build treats differently.
struct LargeFile {
  const char* name;
  std::int64_t size;
  // The headers the file begins with; none for a plain file.
  std::function<Bytes()> head;
  // The refusal of a 32-bit and of a 64-bit build, of the file as named
  // and its size; nothing where the build stores the file.
  using Refusal = std::function<std::optional<std::string>(const std::string&, std::int64_t)>;
  Refusal refusal_32;
  Refusal refusal_64;
};

constexpr std::int32_t kSide = 30000;

std::optional<std::string> FileTooLarge(const std::string& name, std::int64_t) {
  return Format(messages::kFileTooLarge, {name});
}

std::optional<std::string> FileTooLargeForBuild(const std::string& name, std::int64_t size) {
  return TooLarge(Format(messages::kFileSubject, {name}), size);
}

std::optional<std::string> Stored(const std::string&, std::int64_t) { return std::nullopt; }

// 900 MB of 8-bit pixels, whatever the file's size.
std::optional<std::string> PixelsTooLarge(const std::string&, std::int64_t) {
  return TooLarge(Format(messages::kBitmapSubject, {std::to_string(kSide), std::to_string(kSide)}),
                  std::int64_t{kSide} * kSide);
}

std::optional<std::string> OutOfRange(const std::string&, std::int64_t) {
  return Format(messages::kInvalidBitmapSize, {std::to_string(kSide), std::to_string(kSide)});
}

const LargeFile kLargeFiles[] = {
    // Stored piece by piece: no build holds it whole.
    {"plain.dat", std::int64_t{1} << 30, nullptr, Stored, Stored},
    {"plain.dat", std::int64_t{5} << 29, nullptr, FileTooLarge, FileTooLarge},
    // 2.7 GB of pixels.
    {"true.bmp", 54 + std::int64_t{kSide} * kSide * 3,
     [] { return BmpHeaders(kSide, kSide, 24, false, 0); }, FileTooLarge, FileTooLarge},
    // 900 MB.
    {"grey.bmp", 1078 + std::int64_t{kSide} * kSide,
     [] { return BmpHeaders(kSide, kSide, 8, false, kSide * kSide); }, FileTooLargeForBuild,
     Stored},
    // 3.6 MB of run-length data (lines that end at once) for 900 MB of
    // pixels.
    {"runs.bmp", 1078 + 3600000, [] { return BmpHeaders(kSide, kSide, 8, true, 3600000); },
     PixelsTooLarge, Stored},
    // 112 MB, decoded in every build; as 24 bits a pixel it would be 2.7 GB.
    {"mono.bmp", 62 + std::int64_t{3752} * kSide,
     [] { return BmpHeaders(kSide, kSide, 1, false, 3752 * kSide); }, OutOfRange, OutOfRange},
};

// Both faces refuse the file, naming it, and store nothing; none crashes.
TEST_F(LargeSizesTest, AFileOrPictureTooLargeIsRefusedAndNothingIsStored) {
  const ToolCopy h3bitmap(dir_, "h3bitmap");
  for (const LargeFile& file : kLargeFiles) {
    SCOPED_TRACE(std::string(file.name) + ", " + std::to_string(file.size) + " bytes");
    const std::string path = Path(file.name);
    fs::remove(path);
    if (file.head) testing::WriteFile(path, file.head());
    MakeSparse(path, file.size);
    const auto refusal =
        (kAddressSpaceIs32Bit ? file.refusal_32 : file.refusal_64)(file.name, file.size);
    if (!refusal) continue;
    const ToolResult add = Run({"add", "x.lod", file.name});
    EXPECT_EQ(add.exit_code, 1);
    EXPECT_TRUE(Contains(add.standard_error, *refusal)) << add.standard_error;
    const ToolResult tool = h3bitmap.Run({"/Silent", file.name});
    EXPECT_EQ(tool.exit_code, 1);
    EXPECT_TRUE(Contains(tool.standard_error, *refusal)) << tool.standard_error;
    for (const char* archive : {"x.lod", "h3bitmap.lod"}) {
      const ToolResult list = Run({"list", archive});
      EXPECT_EQ(list.standard_output, "") << archive;
    }
  }
}

}  // namespace
}  // namespace quern
