// Archives whose records share stored bytes, given to the quernpack command:
// damage that check names, extract and compact refuse, and add neither
// multiplies nor leaves behind when it fails.
#include <gtest/gtest.h>

#include <filesystem>

#include "command/CommandTools.h"
#include "lod/LOD.h"
#include "tests/ArchiveProbe.h"
#include "tests/ToolRunner.h"

namespace quern {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::TempDir;
using testing::ToolCopy;
using testing::ToolResult;

struct Record {
  std::string name;
  std::uint32_t offset;
  std::uint32_t size;
  std::uint32_t packed = 0;
};

// Header, the records, table room for room records in all, then data from
// where the room ends.
Bytes Archive(const std::vector<Record>& records, std::uint32_t room, const Bytes& data) {
  Bytes bytes = testing::ToBytes(std::string("LOD\0", 4));
  testing::PutU32(&bytes, 200);
  testing::PutU32(&bytes, static_cast<std::uint32_t>(records.size()));
  bytes.resize(92, 0);
  for (const Record& record : records) {
    Bytes name = testing::ToBytes(record.name);
    name.resize(16, 0);
    bytes.insert(bytes.end(), name.begin(), name.end());
    for (const std::uint32_t field : {record.offset, record.size, 1u, record.packed}) {
      testing::PutU32(&bytes, field);
    }
  }
  bytes.resize(92 + 32 * room, 0);
  bytes.insert(bytes.end(), data.begin(), data.end());
  return bytes;
}

Bytes Letters(std::size_t count) {
  Bytes bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>('a' + i % 26);
  return bytes;
}

using testing::Contains;

class OverlapTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_ / name; }
  ToolResult Run(const std::vector<std::string>& arguments) const { return tool_.Run(arguments); }

  TempDir dir_;
  ToolCopy tool_{dir_, "quernpack"};
};

// Three records over one damaged zlib stream: check names the overlaps and
// does not inflate the shared bytes once per record (10,000 records over one
// big stream took days), so the stream's damage is not reported three times.
TEST_F(OverlapTest, CheckNamesOverlappingEntriesWithoutInflatingThem) {
  constexpr std::uint32_t kData = 92 + 32 * 4;
  const Bytes data = testing::ToBytes(std::string(100, 'U') + "sound");
  testing::WriteFile(Path("x.lod"), Archive({{"a.txt", kData, 5000, 100},
                                             {"b.txt", kData, 5000, 100},
                                             {"c.txt", kData + 50, 5000, 50},
                                             {"d.txt", kData + 100, 5}},
                                            4, data));
  const ToolResult result = Run({"check", "x.lod"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.standard_error,
            "quernpack: x.lod: entries \"a.txt\" and \"b.txt\" overlap\n"
            "quernpack: x.lod: entries \"a.txt\" and \"c.txt\" overlap\n"
            "quernpack: x.lod: 2 faults found\n");
}

// The record that reaches furthest changes as the records go by in file
// order: each later record is measured against the furthest reach so far,
// whichever record that is.
TEST(OverlappingRecordsTest, PairsEachRecordWithTheOneReachingFurthestBeforeIt) {
  const auto record = [](const char* name, std::int32_t offset, std::int32_t size) {
    TLodEntry entry;
    entry.SetName(name);
    entry.Offset = offset;
    entry.Size = size;
    return entry;
  };
  const struct {
    const char* what;
    std::vector<TLodEntry> table;
    std::vector<std::pair<std::string, std::string>> pairs;
  } kCases[] = {
      {"apart, then the last two overlap",
       {record("a", 100, 10), record("b", 120, 10), record("c", 125, 10)},
       {{"b", "c"}}},
      {"touching only", {record("a", 100, 10), record("b", 110, 10), record("c", 120, 1)}, {}},
      {"a long one under two short ones",
       {record("a", 100, 50), record("b", 110, 5), record("c", 140, 20), record("d", 155, 1)},
       {{"a", "b"}, {"a", "c"}, {"c", "d"}}},
      {"out of table order, an empty record among them",
       {record("c", 125, 10), record("e", 126, 0), record("a", 100, 10), record("b", 120, 10)},
       {{"b", "c"}}},
  };
  for (const auto& [what, table, pairs] : kCases) {
    SCOPED_TRACE(what);
    std::vector<std::pair<std::string, std::string>> found;
    for (const auto& [first, second] : OverlappingRecords(table)) {
      found.emplace_back(first->NameText(), second->NameText());
    }
    EXPECT_EQ(found, pairs);
  }
}

TEST_F(OverlapTest, CheckFindsAnOverlapPastARecordThatSharesNothing) {
  constexpr std::uint32_t kData = 92 + 32 * 3;
  testing::WriteFile(
      Path("x.lod"),
      Archive({{"a.txt", kData, 10}, {"b.txt", kData + 20, 10}, {"c.txt", kData + 25, 10}}, 3,
              Letters(40)));
  const ToolResult result = Run({"check", "x.lod"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.standard_error,
            "quernpack: x.lod: entries \"b.txt\" and \"c.txt\" overlap\n"
            "quernpack: x.lod: 1 fault found\n");
}

TEST_F(OverlapTest, ExtractAndCompactRefuseTheArchiveAndChangeNothing) {
  constexpr std::uint32_t kData = 92 + 32 * 3;
  const Bytes archive = Archive(
      {{"a.txt", kData, 10}, {"b.txt", kData + 9, 10}, {"c.txt", kData + 19, 4}}, 3, Letters(40));
  testing::WriteFile(Path("x.lod"), archive);

  const ToolResult all = Run({"extract", "x.lod", "-C", "out"});
  EXPECT_EQ(all.exit_code, 1);
  EXPECT_EQ(all.standard_error, "quernpack: x.lod: entries \"a.txt\" and \"b.txt\" overlap\n" +
                                    std::string("quernpack: x.lod: ") + messages::kExtractOverlap +
                                    "\n");
  EXPECT_FALSE(fs::exists(Path("out")));
  const ToolResult one = Run({"extract", "x.lod", "b*", "-C", "out"});
  EXPECT_EQ(one.exit_code, 1);
  EXPECT_FALSE(fs::exists(Path("out")));
  // An entry that shares nothing comes out when asked for.
  const ToolResult sound = Run({"extract", "x.lod", "c.txt", "-C", "out"});
  EXPECT_EQ(sound.exit_code, 0) << sound.standard_error;
  EXPECT_EQ(testing::ReadFile(Path("out/c.txt")), testing::ToBytes("tuvw"));

  const ToolResult compact = Run({"compact", "x.lod"});
  EXPECT_EQ(compact.exit_code, 1);
  EXPECT_EQ(compact.standard_error,
            "quernpack: x.lod: not compacted: entries \"a.txt\" and \"b.txt\" overlap, and an "
            "archive whose entries share stored bytes cannot be compacted\n");
  EXPECT_EQ(testing::ReadFile(Path("x.lod")), archive);
}

// A table grown over records that share their bytes moves those bytes once,
// not once per record (2.15 GB written for a 2 MB archive), and the records
// still share them.
TEST_F(OverlapTest, AGrowingTableCopiesSharedBytesOnce) {
  constexpr std::uint32_t kRecords = 50;
  constexpr std::uint32_t kData = 92 + 32 * kRecords;
  constexpr std::uint32_t kShared = 2000;
  std::vector<Record> records;
  for (std::uint32_t i = 0; i < kRecords; ++i) {
    records.push_back({"r" + std::to_string(100 + i) + ".bin", kData + i, kShared - i});
  }
  testing::WriteFile(Path("x.lod"), Archive(records, kRecords, Letters(kShared)));
  testing::WriteFile(Path("new.txt"), "new");
  const auto size = fs::file_size(Path("x.lod"));
  const ToolResult result = Run({"add", "x.lod", "new.txt"});
  EXPECT_EQ(result.exit_code, 0) << result.standard_error;
  EXPECT_LE(fs::file_size(Path("x.lod")), size + kShared + 3);
  for (std::uint32_t i = 0; i < kRecords; ++i) {
    const Bytes letters = Letters(kShared);
    EXPECT_EQ(testing::ReadEntry(Path("x.lod"), records[i].name)->contents,
              Bytes(letters.begin() + i, letters.end()))
        << i;
  }
}

// A file that fails inside a batch takes its appended bytes back with it:
// here the table's growth moves one entry to the end of a sparse archive of
// almost 2 GiB and cannot move the next.
TEST_F(OverlapTest, AnAddThatFailsLeavesTheArchiveAtItsLength) {
  constexpr std::uint32_t kData = 92 + 32 * 2;
  testing::WriteFile(Path("x.lod"),
                     Archive({{"a.bin", kData, 10}, {"b.bin", kData + 10, 600}}, 2, Letters(610)));
  const std::uintmax_t size = 0x7FFFFFFFu - 400;
  fs::resize_file(Path("x.lod"), size);
  testing::WriteFile(Path("c.txt"), "c");
  const ToolResult result = Run({"add", "x.lod", "c.txt"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_TRUE(Contains(result.standard_error, "cannot grow to 2 GiB or more"))
      << result.standard_error;
  EXPECT_EQ(fs::file_size(Path("x.lod")), size);
  EXPECT_FALSE(testing::ReadEntry(Path("x.lod"), "c.txt"));
}

}  // namespace
}  // namespace quern
