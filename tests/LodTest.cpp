// The archive: its file layout, lookup, adding, extracting and backups.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "lod/LOD.h"
#include "platform/Os.h"
#include "support/Coding.h"
#include "support/KvSysUtils.h"
#include "support/ZlibStreams.h"
#include "tests/TestSupport.h"

namespace quern {
namespace {

using testing::Bytes;
using testing::TempDir;

// Copies the characters byte for byte with no closing NUL, so Text("a") is a payload of exactly
// one byte.
TByteDynArray Text(const std::string& text) { return TByteDynArray(text.begin(), text.end()); }

// Equal arguments give equal bytes on any platform, because std::mt19937's sequence is fixed by
// the C++ standard. Tests can therefore call it again for the expected contents instead of keeping
// a copy. Random bytes hardly compress, so the stored length stays close to, or above, the payload
// length.
TByteDynArray Noise(std::size_t length, unsigned seed = 1) {
  std::mt19937 random(seed);
  TByteDynArray bytes(length);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

// Builds the fixed 16-byte name field of a table record, padded with NULs. The copy has no length
// check, so the name must have at most 16 bytes; one of exactly 16 leaves no NUL at the end.
std::array<std::uint8_t, 16> NameField(const std::string& name) {
  std::array<std::uint8_t, 16> field{};
  std::copy(name.begin(), name.end(), field.begin());
  return field;
}

// A fresh archive in a scratch folder.
class LodTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The name has to be set first, because CreateNew writes the file that FileName points to.
    lod_.FileName = dir_ / "test.lod";
    lod_.CreateNew();
  }

  // The archive as another program sees it now.
  TLOD Reopened() const {
    // A separate object that reads the table from disk, so checks on it prove what was written and
    // not just what lod_ holds in memory.
    TLOD other;
    other.FileName = lod_.FileName;
    other.Open();
    return other;
  }

  // Looks the entry up in lod_'s table in memory and unpacks it. The empty second argument means
  // that no file is saved; the bytes arrive in Data, which the next extract overwrites, so a copy
  // is returned.
  TByteDynArray Contents(const std::string& name) {
    const std::int32_t index = lod_.Find(name);
    EXPECT_GE(index, 0) << name;
    lod_.Extract(index, "");
    return lod_.Data;
  }

  // A missing name gives a negative index, which the cast turns into a huge one, so at() throws
  // instead of reading outside the table. The reference points into lod_.Entries and may dangle
  // after the next Add; keep copies of the fields, not the reference, across changes.
  const TLodEntry& Entry(const std::string& name) const {
    return lod_.Entries.at(static_cast<std::size_t>(lod_.Find(name)));
  }

  std::int64_t FileSize() const { return std::filesystem::file_size(lod_.FileName); }

  // The archive made anew, empty, with room for two records in its table.
  void ATableOfTwo() {
    Bytes bytes(kTableOffset + 2 * 32, 0);
    std::copy(kLodSignature.begin(), kLodSignature.end(), bytes.begin());
    testing::WriteFile(lod_.FileName, bytes);
    lod_.Open();
  }

  // ATableOfTwo with a.txt and c.txt in it: a.txt's bytes begin right after
  // the table.
  void TwoEntriesInATableOfTwo() {
    ATableOfTwo();
    lod_.Add(Noise(40, 1), "a.txt");
    lod_.Add(Noise(50, 2), "c.txt");
  }

  // The records in memory, a line each.
  std::vector<std::string> TableLines() const {
    std::vector<std::string> records;
    for (const TLodEntry& e : lod_.Entries) {
      records.push_back(e.NameText() + " " + std::to_string(e.Offset) + " " +
                        std::to_string(e.Size) + " " + std::to_string(e.PackedSize));
    }
    return records;
  }

  // Declared before lod_, so it is constructed first and destroyed last: the folder object
  // outlives the archive object that works inside it.
  TempDir dir_;
  TLOD lod_;
};

// 320092 is the 92-byte header plus room for 10000 records of 32 bytes. That room is written up
// front, so entries can be added for a long time before the table meets the data.
TEST_F(LodTest, ANewArchiveIsTheHeaderAndAnEmptyTable) {
  const Bytes bytes = testing::ReadFile(lod_.FileName);
  ASSERT_EQ(bytes.size(), 320092u);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 8), (Bytes{'L', 'O', 'D', 0, 200, 0, 0, 0}));
  EXPECT_TRUE(std::all_of(bytes.begin() + 8, bytes.end(), [](std::uint8_t b) { return b == 0; }));
  EXPECT_EQ(lod_.Header.Count, 0);
  EXPECT_EQ(lod_.Find("a.txt"), -1);
}

// CreateNew on an existing file has to load it instead of writing an empty table. The entry count
// of 1 shows that late took over the table already on disk.
TEST_F(LodTest, CreatingNeverReplacesAnArchiveThatIsThere) {
  lod_.Add(Text("contents"), "a.txt");
  TLOD late;
  late.FileName = lod_.FileName;
  late.CreateNew();  // another run found no file a moment ago
  EXPECT_EQ(late.Header.Count, 1);
  EXPECT_GE(late.Find("a.txt"), 0);
}

// Pins the order that the sorted table and its binary search depend on. Letters fold to lower
// case: '[' (0x5B) and '_' (0x5F) sort before 'a' (0x61), while folding to upper case would put
// them after 'A' (0x41). Bytes above 0x7F are compared unfolded, so 0xC9 and 0xE9 differ although
// Latin-1 has them as one letter in two cases.
TEST(LodNamesTest, OrderFoldsOnlyAsciiLetters) {
  struct Case {
    std::string record, name;
    int sign;
  };
  const Case cases[] = {
      {"A.TXT", "a.txt", 0}, {"a.txt", "A.txt", 0}, {"a_b", "aa", -1},
      {"ab", "abc", -1},     {"abc", "ab", 1},      {"Z", "a", 1},
      {"\xC9", "\xE9", -1},  {"[", "a", -1},        {"b", "B.", -1},
  };
  for (const Case& c : cases) {
    const int result = TLOD::CompareNames(NameField(c.record), c.name);
    // Reduces the result to -1, 0 or 1, since just the sign of a comparison matters and not its
    // size.
    EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.record << " vs " << c.name;
  }
  // Bytes after a record's NUL are not part of its name.
  std::array<std::uint8_t, 16> tail = NameField("a.txt");
  // "a.txt" takes bytes 0 to 4 and its NUL is byte 5, so the junk starts at byte 6.
  std::fill(tail.begin() + 6, tail.end(), 'z');
  EXPECT_EQ(TLOD::CompareNames(tail, "a.txt"), 0);
  EXPECT_EQ(TLOD::CompareNames(tail, "A.TXT"), 0);
  // If the junk counted, the sixth character would be read as 'z' and match. The record ends at
  // its NUL, so it is the shorter name and sorts first.
  EXPECT_LT(TLOD::CompareNames(tail, "a.txtz"), 0);
  // A foreign name that fills all 16 bytes is compared within them.
  std::array<std::uint8_t, 16> full;
  // With no NUL in the field, the comparison must stop at byte 16 by itself. A 17-character name
  // is then longer than the record and a 15-character one shorter.
  full.fill('q');
  EXPECT_EQ(TLOD::CompareNames(full, std::string(16, 'q')), 0);
  EXPECT_LT(TLOD::CompareNames(full, std::string(17, 'q')), 0);
  EXPECT_GT(TLOD::CompareNames(full, std::string(15, 'q')), 0);
}

TEST_F(LodTest, FindAnswersTheIndexOrWhereTheNameWouldGo) {
  lod_.Add(Text("a"), "a.txt");
  lod_.Add(Text("c"), "c.txt");
  EXPECT_EQ(lod_.Find("a.txt"), 0);
  EXPECT_EQ(lod_.Find("C.TXT"), 1);
  EXPECT_EQ(lod_.Find("b.txt"), -2);
  EXPECT_EQ(lod_.Find("d.txt"), -3);
  EXPECT_EQ(lod_.Find("\xC1.txt"), -3);
}

TEST_F(LodTest, ARecordATableOutOfOrderHidesIsFoundAndReplacedNotDoubled) {
  for (const char* name : {"a.txt", "c.txt", "e.txt"}) lod_.Add(Text(name), name);
  // Records 0 and 2 swap places: the search for "a.txt" now goes the wrong way.
  Bytes bytes = testing::ReadFile(lod_.FileName);
  std::swap_ranges(bytes.begin() + 92, bytes.begin() + 124, bytes.begin() + 156);
  SaveFileBytes(lod_.FileName, bytes);
  lod_.Open();
  EXPECT_EQ(lod_.Find("A.TXT"), 2);
  // Sorting after the last record is no proof of being absent either.
  EXPECT_EQ(lod_.Find("E.TXT"), 0);
  lod_.Add(Text("new a"), "a.txt");
  EXPECT_EQ(Reopened().Header.Count, 3);
  EXPECT_EQ(Contents("a.txt"), Text("new a"));
}

// The limit lies between 16 and 17 bytes. PackedSize 0 marks an entry as stored raw; a payload
// above the limit is stored compressed even when that makes it longer, so PackedSize may exceed
// Size and neither can be taken as an upper bound for the other.
TEST_F(LodTest, ShortPayloadsAreStoredRawLongerOnesCompressed) {
  const TByteDynArray sixteen = Noise(16);
  const TByteDynArray seventeen = Noise(17);
  lod_.Add(sixteen, "raw.bin");
  lod_.Add(seventeen, "packed.bin");
  lod_.Add({}, "empty.bin");
  const TLOD disk = Reopened();
  const TLodEntry& raw = disk.Entries[static_cast<std::size_t>(disk.Find("raw.bin"))];
  const TLodEntry& packed = disk.Entries[static_cast<std::size_t>(disk.Find("packed.bin"))];
  const TLodEntry& empty = disk.Entries[static_cast<std::size_t>(disk.Find("empty.bin"))];
  EXPECT_EQ(raw.PackedSize, 0);
  EXPECT_EQ(raw.Size, 16);
  EXPECT_EQ(packed.Size, 17);
  EXPECT_GT(packed.PackedSize, 17);  // noise grows when compressed
  EXPECT_EQ(empty.Size, 0);
  EXPECT_EQ(empty.PackedSize, 0);
  // An empty entry still gets an offset, the end of the file at the time of the add, but occupies
  // no bytes there. As it was added last, that is still the end now.
  EXPECT_EQ(empty.Offset, FileSize());
  EXPECT_EQ(Contents("raw.bin"), sixteen);
  EXPECT_EQ(Contents("packed.bin"), seventeen);
  EXPECT_TRUE(Contents("empty.bin").empty());
  // The stored bytes of a compressed entry are one zlib stream.
  const Bytes file = testing::ReadFile(lod_.FileName);
  // 0x78 is the first byte of a zlib stream that uses deflate with a 32 KiB window.
  EXPECT_EQ(file[static_cast<std::size_t>(packed.Offset)], 0x78);
}

// The name field has 16 bytes and one is kept for the closing NUL. Too long a name and an empty
// one raise different exception types, and the long name is refused before the file changes.
TEST_F(LodTest, NamesAreLimitedTo15Bytes) {
  lod_.Add(Text("x"), std::string(15, 'n'));
  const Bytes before = testing::ReadFile(lod_.FileName);
  try {
    lod_.Add(Text("x"), std::string(16, 'n'));
    FAIL() << "no exception";
  } catch (const EAssertionFailed& e) {
    EXPECT_STREQ(e.what(), "File name length must not exceed 15 symbols (LOD, line 461)");
  }
  EXPECT_EQ(testing::ReadFile(lod_.FileName), before);
  EXPECT_THROW(lod_.Add(Text("x"), ""), ELodException);
}

TEST_F(LodTest, NewNamesGoToTheEndOfTheFileAndTheirSortedPlace) {
  for (const char* name : {"m.txt", "a.txt", "z.txt", "B.txt"}) {
    const std::int64_t end = FileSize();
    // Add returns what the lookup found before the insert, so a new name gives a negative result.
    // The final index has to come from Find.
    EXPECT_LT(lod_.Add(Text(std::string(name) + " contents"), name), 0);
    EXPECT_EQ(Entry(name).Offset, end);
  }
  const TLOD disk = Reopened();
  std::vector<std::string> names;
  for (const TLodEntry& entry : disk.Entries) names.push_back(entry.NameText());
  // Table order and data order are independent: the bytes lie in the order m, a, z, B, while the
  // records are sorted without regard to case.
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "B.txt", "m.txt", "z.txt"}));
  EXPECT_EQ(disk.Header.Count, 4);
}

TEST_F(LodTest, ReplacingReusesThePlaceOnlyWhereTheNewBytesFit) {
  // first is followed directly by second; last lies at the end of the file.
  lod_.Add(Noise(100, 1), "first.bin");
  lod_.Add(Noise(100, 2), "second.bin");
  lod_.Add(Noise(100, 3), "last.bin");

  const std::int32_t first_offset = Entry("first.bin").Offset;
  // Fifty equal letters compress to far less than the noise stored there before. The lookup
  // ignores case, but the record takes over the new spelling, as the name check below shows.
  lod_.Add(Text(std::string(50, 'a')), "FIRST.BIN");  // shorter: same place
  EXPECT_EQ(Entry("first.bin").Offset, first_offset);
  EXPECT_EQ(Entry("first.bin").NameText(), "FIRST.BIN");

  const std::int32_t second_offset = Entry("second.bin").Offset;
  const std::int64_t end = FileSize();
  lod_.Add(Noise(300, 4), "second.bin");  // longer, another entry follows: appended
  EXPECT_EQ(Entry("second.bin").Offset, end);
  EXPECT_NE(Entry("second.bin").Offset, second_offset);

  const std::int32_t last_offset = Entry("last.bin").Offset;
  lod_.Add(Noise(300, 5), "last.bin");               // longer, nothing after it: grows in place
  // The previous step put second.bin at the end of the file, so last.bin is no longer the last
  // data and has a neighbour that limits its room.
  EXPECT_NE(Entry("last.bin").Offset, last_offset);  // second.bin now lies after it

  EXPECT_EQ(Contents("FIRST.BIN"), Text(std::string(50, 'a')));
  EXPECT_EQ(Contents("second.bin"), Noise(300, 4));
  EXPECT_EQ(Contents("last.bin"), Noise(300, 5));
}

// The choice of place is made on the payload's unpacked length, not on its compressed one. One
// byte more than the room goes to the end although the compressed bytes would fit; exactly the
// room, or 200 bytes less, stays.
TEST_F(LodTest, PlacementWeighsTheUnpackedLengthAgainstTheRoomUpToTheNextEntry) {
  struct Case {
    std::int64_t beyond_room;  // the unpacked length, less the room b has
    bool in_place;
  };
  for (const Case& c : {Case{1, false}, Case{0, true}, Case{-200, true}}) {
    SCOPED_TRACE(c.beyond_room);
    std::filesystem::remove(lod_.FileName);
    // Each case starts from an empty archive, because the placement depends on what earlier adds
    // left in the file.
    lod_.CreateNew();
    // b's room reaches up to c; what b stores now is much shorter.
    lod_.Add(Noise(300, 1), "b.bin");
    lod_.Add(Noise(30, 2), "c.bin");
    // Shrinks b.bin in place. Its room still runs to the start of c.bin, which separates the two
    // quantities the rule could use: the distance to the next entry and the length b.bin stores
    // now.
    lod_.Add(Text(std::string(20, 'b')), "b.bin");
    const std::int32_t offset = Entry("b.bin").Offset;
    const std::int64_t room = Entry("c.bin").Offset - offset;
    // Compressible: the stored bytes fit the room in every case.
    const TByteDynArray payload =
        Text(std::string(static_cast<std::size_t>(room + c.beyond_room), 'q'));
    const std::int64_t end = FileSize();
    lod_.Add(payload, "b.bin");
    // Guards the test itself: if the payload did not compress below the room, an append could be
    // explained by the stored length and the case would prove nothing.
    EXPECT_LT(Entry("b.bin").StoredLength(), room);
    EXPECT_EQ(Entry("b.bin").Offset, c.in_place ? offset : end);
    EXPECT_EQ(Contents("b.bin"), payload);
    EXPECT_EQ(Contents("c.bin"), Noise(30, 2));
  }
}

// With no entry behind it there is nothing to overwrite, so 40 bytes can become 4000 at the same
// offset and the file just gets longer.
TEST_F(LodTest, TheEntryLastInTheFileGrowsInPlace) {
  lod_.Add(Noise(40, 1), "only.bin");
  const std::int32_t offset = Entry("only.bin").Offset;
  lod_.Add(Noise(4000, 2), "only.bin");
  EXPECT_EQ(Entry("only.bin").Offset, offset);
  EXPECT_EQ(Contents("only.bin"), Noise(4000, 2));
}

// The empty e.bin and f.bin share one offset, since e.bin took no bytes. Its room is therefore
// zero, and writing there would destroy f.bin's byte.
TEST_F(LodTest, AnEmptyEntryReplacedByBytesIsAppended) {
  lod_.Add({}, "e.bin");
  lod_.Add(Text("x"), "f.bin");
  const std::int64_t end = FileSize();
  lod_.Add(Text("now something"), "e.bin");
  EXPECT_EQ(Entry("e.bin").Offset, end);
}

// A replacement that fits the old place takes it, where a neighbour's bytes
// end at its start or begin where the new bytes would end: bytes that only
// touch share none. The file does not grow, and no byte goes dead.
TEST_F(LodTest, AReplacementThatFitsTakesTheOldPlaceBetweenNeighboursThatTouchIt) {
  const struct {
    const char* what;
    TByteDynArray before;  // b's payload, between a and c
    TByteDynArray after;
    bool c_follows;  // else b is last in the file
  } kCases[] = {
      {"the same size", Noise(40, 1), Noise(40, 2), true},
      {"empty, then empty again", {}, {}, true},
      {"shorter", Noise(40, 1), Noise(39, 2), true},
      {"growing at the end of the file", Noise(40, 1), Noise(45, 2), false},
  };
  for (const auto& [what, before, after, c_follows] : kCases) {
    SCOPED_TRACE(what);
    std::filesystem::remove(lod_.FileName);
    lod_.CreateNew();
    lod_.Add(Noise(30, 3), "a.bin");
    lod_.Add(before, "b.bin");
    if (c_follows) lod_.Add(Noise(20, 4), "c.bin");
    const std::int32_t offset = Entry("b.bin").Offset;
    // Makes sure that a.bin ends exactly where b.bin starts. With a gap between them, the test
    // would not exercise ranges that touch.
    ASSERT_EQ(offset, Entry("a.bin").Offset + Entry("a.bin").StoredLength());
    const std::int64_t size = FileSize();
    lod_.Add(after, "b.bin");
    EXPECT_EQ(Entry("b.bin").Offset, offset);
    // With c.bin behind it, even a shorter b.bin leaves the file length alone. As the last entry
    // it sets the length itself, so the file must end exactly at its last stored byte.
    EXPECT_EQ(FileSize(), c_follows ? size : offset + Entry("b.bin").StoredLength());
    EXPECT_EQ(Contents("b.bin"), after);
    EXPECT_EQ(Contents("a.bin"), Noise(30, 3));
    if (c_follows) {
      EXPECT_EQ(Contents("c.bin"), Noise(20, 4));
    }
  }
}

TEST_F(LodTest, StoredBytesLongerThanThePayloadNeverOverwriteTheNextEntry) {
  // 40 bytes of noise compress to more than 40; the room left is exactly 40.
  lod_.Add(Text(std::string(200, 'a')), "a.bin");
  const TByteDynArray old_b = Noise(40, 7);
  lod_.Add(old_b, "b.bin");
  const TByteDynArray next = Noise(30, 8);
  lod_.Add(next, "c.bin");
  const TByteDynArray new_b = Noise(40, 9);
  lod_.Add(new_b, "b.bin");
  // The neighbour is checked first: an overrun would damage c.bin while b.bin itself still read
  // back correctly.
  EXPECT_EQ(Contents("c.bin"), next);
  EXPECT_EQ(Contents("b.bin"), new_b);
  EXPECT_EQ(Contents("a.bin"), Text(std::string(200, 'a')));
}

// The extension is compared without regard to case and as a whole, so ".text" is not ".txt". A
// .def takes its code from its own first four bytes, low byte first: {7, 1, 0, 0} is 7 + 1 * 256 =
// 263. With just three bytes there is no such number and the general code 1 applies.
TEST(LodTypeCodeTest, ChosenByTheExtension) {
  struct Case {
    std::string name;
    TByteDynArray payload;
    std::int32_t type;
  };
  const Case cases[] = {
      {"x.DEF", {0x43, 0, 0, 0, 9}, 67},
      {"x.def", {1, 2, 3}, 1},
      {"x.def", {7, 1, 0, 0}, 263},
      {"x.msk", {}, 79},
      {"x.MSG", {}, 79},
      {"x.pal", {}, 96},
      {"x.Fnt", {}, 80},
      {"x.txt", {}, 2},
      {"x.text", {}, 1},
      {"noext", {}, 1},
      {"x.pcx", {}, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(TLOD::TypeCodeFor(c.name, c.payload), c.type) << c.name;
}

TEST_F(LodTest, ExtractingChecksTheIndexAndSavesWhenAsked) {
  lod_.Add(Text("hello, hello, hello, hello"), "h.txt");
  try {
    // One entry means that 0 is the sole valid index, so 1 is the nearest one past the end.
    lod_.Extract(1, "");
    FAIL() << "no exception";
  } catch (const ELodException& e) {
    EXPECT_STREQ(e.what(), "List index out of bounds (1)");
  }
  // The folder "out" does not exist yet, so saving has to create it.
  lod_.Extract(0, dir_ / "out/h.txt");
  EXPECT_EQ(testing::ReadFile(dir_ / "out/h.txt"), Text("hello, hello, hello, hello"));
  lod_.Add({}, "z.txt");
  // z.txt sorts after h.txt and so has index 1. An empty entry still produces a file, and Data
  // must be emptied or it would keep the bytes of the extract before.
  lod_.Extract(1, dir_ / "z.txt");
  EXPECT_TRUE(std::filesystem::exists(dir_ / "z.txt"));
  EXPECT_TRUE(lod_.Data.empty());
}

TEST_F(LodTest, TablesThatOutgrowTheirRoomMoveEntryDataAway) {
  // An archive whose table room holds exactly one record, grown by an update
  // per entry and by one update for them all (which knows, between stores,
  // how far the table may grow before it covers an entry).
  for (const bool one_update : {false, true}) {
    // The file is 92 + 32 = 124 bytes long, so the first entry's data starts right where a second
    // record must go. From then on a growing table keeps running into entry data, which has to be
    // moved before the record is written.
    Bytes bytes(kTableOffset + 32, 0);
    std::copy(kLodSignature.begin(), kLodSignature.end(), bytes.begin());
    bytes[4] = 200;
    testing::WriteFile(lod_.FileName, bytes);
    lod_.Open();
    std::vector<TByteDynArray> payloads;
    const auto add_all = [&] {
      for (int i = 0; i < 40; ++i) {
        // Sizes run from 10 to 283 bytes, with both raw and compressed entries among them, and the
        // seed differs for each, so mixed-up data cannot pass as right.
        payloads.push_back(Noise(10 + static_cast<std::size_t>(i) * 7, static_cast<unsigned>(i)));
        lod_.Add(payloads.back(), "n" + std::to_string(i));
      }
    };
    if (one_update) {
      lod_.Update(add_all);
    } else {
      add_all();
    }
    TLOD disk = Reopened();
    ASSERT_EQ(disk.Header.Count, 40) << one_update;
    for (int i = 0; i < 40; ++i) {
      // Names sort as text, n1, n10, n11 and so on before n2, so the loop number is not the table
      // index and each entry has to be looked up.
      disk.Extract(disk.Find("n" + std::to_string(i)), "");
      EXPECT_EQ(disk.Data, payloads[static_cast<std::size_t>(i)]) << i << " " << one_update;
    }
  }
}

TEST_F(LodTest, AFailedStepLeavesTheTableAsItWasAndTheUpdateGoesOn) {
  TwoEntriesInATableOfTwo();
  const std::vector<std::string> before = TableLines();
  lod_.Update([&] {
    EXPECT_THROW(lod_.UpdateStep([&] {
      lod_.Add(Noise(60, 3), "b.txt");  // inserted; a.txt moves out of the table's way
      lod_.Add(Noise(70, 4), "c.txt");  // replaced
      lod_.UpdateStep([&] { lod_.Remove("a.txt"); });
      throw Exception("the file failed");
    }),
                 Exception);
    EXPECT_EQ(TableLines(), before);
    EXPECT_EQ(lod_.Header.Count, 2);
    lod_.Add(Noise(80, 5), "d.txt");
  });
  EXPECT_EQ(Reopened().Header.Count, 3);
  EXPECT_EQ(Contents("a.txt"), Noise(40, 1));
  EXPECT_EQ(Contents("c.txt"), Noise(50, 2));
  EXPECT_EQ(Contents("d.txt"), Noise(80, 5));
  EXPECT_LT(lod_.Find("b.txt"), 0);
}

// A failed update takes back every change to the table in memory, those of
// the steps that ended well among them: the records are as they were read.
TEST_F(LodTest, AFailedUpdateLeavesTheTableAsItWas) {
  TwoEntriesInATableOfTwo();
  const std::vector<std::string> before = TableLines();
  EXPECT_THROW(lod_.Update([&] {
    lod_.Add(Noise(60, 3), "b.txt");  // inserted; a.txt moves out of the table's way
    lod_.Add(Noise(70, 4), "c.txt");  // replaced
    lod_.UpdateStep([&] { lod_.Remove("a.txt"); });
    lod_.UpdateStep([&] { lod_.Add(Noise(80, 5), "e.txt"); });
    throw Exception("the batch failed");
  }),
               Exception);
  EXPECT_EQ(TableLines(), before);
  EXPECT_EQ(lod_.Header.Count, 2);
  EXPECT_EQ(Reopened().Header.Count, 2);
  EXPECT_EQ(Contents("a.txt"), Noise(40, 1));
  EXPECT_EQ(Contents("c.txt"), Noise(50, 2));
}

// What a failed step wrote goes with it: bytes it appended are cut off (they
// stayed as dead space, 2.15 GB once), and an entry it rewrote in place keeps
// its old bytes under its old record.
TEST_F(LodTest, AFailedStepTakesBackWhatItWrote) {
  // Both payloads for s.txt are exactly 16 bytes, so they are stored raw at equal length and the
  // second is written over the first. Restoring the record alone would then show the new bytes.
  lod_.Add(Text("sixteen bytes ok"), "s.txt");
  const std::int64_t size = FileSize();
  const std::int32_t place = Entry("s.txt").Offset;
  lod_.Update([&] {
    EXPECT_THROW(lod_.UpdateStep([&] {
      lod_.Add(Noise(5000, 1), "big.bin");
      lod_.Add(Text("other sixteen b!"), "s.txt");
      // Proves that the old bytes were really overwritten, since an append would leave them intact
      // and make the last check meaningless.
      ASSERT_EQ(Entry("s.txt").Offset, place);
      throw Exception("the file failed");
    }),
                 Exception);
  });
  EXPECT_EQ(FileSize(), size);
  EXPECT_EQ(Contents("s.txt"), Text("sixteen bytes ok"));
}

TEST_F(LodTest, AGrowingTableMovesOnlyTheEntriesItWouldCover) {
  // Room for two records; near.bin starts right after it, far.bin later.
  ATableOfTwo();
  lod_.Add(Noise(40, 1), "near.bin");
  lod_.Add(Noise(100, 2), "far.bin");
  ASSERT_EQ(Entry("near.bin").Offset, kTableOffset + 2 * 32);
  const std::int32_t far = Entry("far.bin").Offset;
  ASSERT_GE(far, kTableOffset + 3 * 32);
  const std::int64_t end = FileSize();
  lod_.Add(Noise(10, 3), "new.bin");
  EXPECT_EQ(Entry("near.bin").Offset, end);
  EXPECT_EQ(Entry("far.bin").Offset, far);
  EXPECT_EQ(Contents("near.bin"), Noise(40, 1));
  EXPECT_EQ(Contents("far.bin"), Noise(100, 2));
}

// Records that share bytes (a damaged or foreign table): a replacement that
// would fit in place goes to the end instead, so the other record keeps its
// bytes; so does one that would grow into bytes another record reaches into.
TEST_F(LodTest, AReplacementNeverWritesUnderAnotherRecordsBytes) {
  lod_.Add(Text("0123456789"), "a.txt");
  lod_.Add(Text("abcdefghijklmnop"), "b.txt");
  lod_.Add(Text("ABCDEFGHIJ"), "c.txt");
  Bytes bytes = testing::ReadFile(lod_.FileName);
  const std::int32_t a = Entry("a.txt").Offset;
  // The offset field is at byte 16 of a 32-byte record. b.txt now covers bytes a to a + 15, all of
  // a.txt's ten and six more; the next line puts c.txt at a + 10, inside b.txt's range.
  EncodeFixed32(bytes.data() + kTableOffset + 32 + 16, static_cast<std::uint32_t>(a));  // b.txt
  EncodeFixed32(bytes.data() + kTableOffset + 64 + 16, static_cast<std::uint32_t>(a + 10));
  testing::WriteFile(lod_.FileName, bytes);
  lod_.Open();
  // Reads "0123456789abcdef": the ten bytes of a.txt, then the first six that b.txt originally
  // stored. Both replacements below would change part of it if written in place.
  const TByteDynArray shared = Contents("b.txt");
  lod_.Add(Text("ZYXWVUTSRQ"), "a.txt");
  lod_.Add(Text("zyxwvutsrqponmlk"), "c.txt");
  lod_ = Reopened();
  EXPECT_EQ(Contents("a.txt"), Text("ZYXWVUTSRQ"));
  EXPECT_EQ(Contents("b.txt"), shared);
  EXPECT_EQ(Contents("c.txt"), Text("zyxwvutsrqponmlk"));
}

// Offset 0 lies in the header, which would be refused for an entry with data. A record of size 0
// covers no bytes, so its offset does not matter.
TEST_F(LodTest, AnEmptyRecordAtOffsetZeroIsAccepted) {
  lod_.Add(Noise(100, 1), "a.bin");
  lod_.Add({}, "e.bin");
  Bytes bytes = testing::ReadFile(lod_.FileName);
  EncodeFixed32(bytes.data() + kTableOffset + 32 + 16, 0);  // e.bin's offset
  testing::WriteFile(lod_.FileName, bytes);
  lod_.Open();
  EXPECT_EQ(Entry("e.bin").Offset, 0);
  EXPECT_TRUE(Contents("e.bin").empty());
  EXPECT_EQ(Contents("a.bin"), Noise(100, 1));
}

TEST_F(LodTest, AnAddWaitsWhileAnotherProgramReadsTheArchive) {
  lod_.Add(Text("first"), "a.txt");
  // A shared read handle lets other readers in but holds back a writer, which needs the file to
  // itself.
  os::File reader = os::File::Open(lod_.FileName, os::Access::kRead, os::Sharing::kShared,
                                   os::Disposition::kOpenExisting);
  ASSERT_TRUE(reader.IsOpen());
  std::atomic<bool> done = false;
  std::thread writer([&] {
    TLOD other = Reopened();
    other.Add(Text("second"), "b.txt");
    done = true;
  });
  // Gives the writer time to reach the wait. A slow thread cannot cause a false failure here,
  // since done stays false in that case too.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(done);
  // Reading is still possible while the writer waits, and the waiting add has written nothing yet.
  EXPECT_LT(Reopened().Find("b.txt"), 0);
  reader.Close();
  writer.join();
  EXPECT_TRUE(done);
  EXPECT_GE(Reopened().Find("b.txt"), 0);
}

TEST_F(LodTest, AnAddThatWaitedWhileTheArchiveWasReplacedStoresIntoTheNewFile) {
  lod_.Add(Text("first"), "a.txt");
  // The copy is prepared before the exclusive hold is taken, because it reads the archive.
  testing::WriteFile(dir_ / "new.lod", testing::ReadFile(lod_.FileName));
  os::File holder = os::File::Open(lod_.FileName, os::Access::kRead, os::Sharing::kExclusive,
                                   os::Disposition::kOpenExisting);
  ASSERT_TRUE(holder.IsOpen());
  std::thread writer([&] {
    // Starts from lod_'s table in memory, so the thread does not have to open the held file before
    // its Add.
    TLOD other = lod_;
    other.Add(Text("second"), "b.txt");
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // What compact does while it holds the lock: a new file takes the name.
  ASSERT_TRUE(os::ReplaceFile(dir_ / "new.lod", lod_.FileName));
  holder.Close();
  writer.join();
  // If the writer had kept to the file it was waiting on, b.txt would have gone into the replaced
  // file and be absent under the archive's name.
  const TLOD disk = Reopened();
  EXPECT_GE(disk.Find("a.txt"), 0);
  EXPECT_GE(disk.Find("b.txt"), 0);
}

// Whichever of the two gets the lock first, the add's entry ends up in the
// compacted archive and no file is left beside it.
TEST_F(LodTest, ACompactAndAnAddWaitingForTheLockKeepEveryEntry) {
  lod_.Add(Noise(3000, 1), "a.bin");
  lod_.Add(Noise(4000, 2), "a.bin");  // too long for the old place: dead bytes
  lod_.Add(Text("kept"), "k.txt");
  os::File holder = os::File::Open(lod_.FileName, os::Access::kRead, os::Sharing::kExclusive,
                                   os::Disposition::kOpenExisting);
  ASSERT_TRUE(holder.IsOpen());
  std::thread compactor([&] {
    TLOD other = lod_;
    other.Compact();
  });
  std::thread writer([&] {
    TLOD other = lod_;
    other.Add(Noise(500, 3), "b.bin");
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  holder.Close();
  compactor.join();
  writer.join();
  TLOD disk = Reopened();
  // Three entries are expected in either order of the two threads. A compact working from a table
  // read before its wait would lose b.bin, and an add doing the same could store into the wrong
  // file.
  EXPECT_EQ(disk.Header.Count, 3);
  for (const auto& [name, contents] :
       {std::pair<std::string, TByteDynArray>{"a.bin", Noise(4000, 2)},
        {"k.txt", Text("kept")},
        {"b.bin", Noise(500, 3)}}) {
    const std::int32_t index = disk.Find(name);
    ASSERT_GE(index, 0) << name;
    disk.Extract(index, "");
    EXPECT_EQ(disk.Data, contents) << name;
  }
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.Path()))
    files.push_back(entry.path().filename().string());
  // The list must match exactly, so a temporary file left in the folder fails the test.
  EXPECT_EQ(files, std::vector<std::string>{"test.lod"});
}

TEST_F(LodTest, AddsFromTwoObjectsOnOneFileKeepEachOther) {
  // Opened before the first add, so this object's table is empty. Its Add has to read the table
  // again from disk, or writing its own would drop one.txt.
  TLOD other = Reopened();
  lod_.Add(Text("from the first"), "one.txt");
  other.Add(Text("from the second"), "two.txt");  // its table predates one.txt
  const TLOD disk = Reopened();
  EXPECT_GE(disk.Find("one.txt"), 0);
  EXPECT_GE(disk.Find("two.txt"), 0);
}

// Open accepts a different first byte and a different byte 4, and an Add that rewrites the table
// must put both back as they were read.
TEST_F(LodTest, ForeignSignatureAndVersionAreKept) {
  Bytes bytes = testing::ReadFile(lod_.FileName);
  bytes[0] = 'X';
  bytes[4] = 7;
  testing::WriteFile(lod_.FileName, bytes);
  lod_.Open();
  lod_.Add(Text("data"), "d.txt");
  const Bytes after = testing::ReadFile(lod_.FileName);
  EXPECT_EQ(after[0], 'X');
  EXPECT_EQ(after[4], 7);
}

// Damaged archives: refused with a clear message, Count left at 0, the file
// unchanged.
struct DamageCase {
  const char* what;
  // Edits a valid archive in memory, and may shorten it, before it is written back.
  std::function<void(Bytes*)> damage;
  std::string message;  // the whole message, or a part of it after "damaged: "
};

class LodDamageTest : public ::testing::TestWithParam<DamageCase> {};

// The payload is noise, so the stored data stays large, and as the one entry it reaches exactly to
// the end of the file.
Bytes ArchiveWithOneEntry(const std::string& path) {
  TLOD lod;
  lod.FileName = path;
  lod.CreateNew();
  lod.Add(Noise(5000), "entry.bin");
  return testing::ReadFile(path);
}

void SetField(Bytes* bytes, std::size_t offset, std::uint32_t value) {
  EncodeFixed32(bytes->data() + offset, value);
}

TEST_P(LodDamageTest, IsRefusedAndLeftAlone) {
  TempDir dir;
  const std::string path = dir / "damaged.lod";
  Bytes bytes = ArchiveWithOneEntry(path);
  GetParam().damage(&bytes);
  testing::WriteFile(path, bytes);
  TLOD lod;
  lod.FileName = path;
  try {
    lod.Open();
    FAIL() << "no exception";
  } catch (const Exception& e) {
    // Searches for a part of the text, so a case need not spell out what comes before or after it.
    EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
  }
  EXPECT_EQ(lod.Header.Count, 0);
  // Add reads the table from disk before it writes, so it meets the same damage and is refused
  // too. The byte comparison below proves that nothing was written on the way.
  EXPECT_THROW(lod.Add(Text("new contents"), "new.txt"), Exception);
  EXPECT_EQ(testing::ReadFile(path), bytes);
}

// Where the first record starts. Within a record the offset is at +16, the size at +20 and the
// packed size at +28, each four bytes with the low byte first.
constexpr std::size_t kRecord = 92;
// Each case breaks one field or the length. Resizing to 11 cuts the count at bytes 8 to 11, and
// 100 ends inside the first record. Offset 100 falls within the table's bytes 92 to 123.
// 0xFFFFFF00 is -256 as a signed number. Size 0x7FFFFFFF is positive, but deflate expands at most
// about 1032 times, so some 5000 stored bytes can give roughly 5 million.
const DamageCase kDamageCases[] = {
    {"shorter than the header", [](Bytes* b) { b->resize(11); }, "Stream read error"},
    {"negative count", [](Bytes* b) { SetField(b, 8, 0xFFFFFFFF); }, "Range check error"},
    {"huge count", [](Bytes* b) { SetField(b, 8, 0x7FFFFFFF); }, "Stream read error"},
    {"table past the end", [](Bytes* b) { b->resize(100); }, "Stream read error"},
    {"data past the end", [](Bytes* b) { SetField(b, kRecord + 16, 0x7FFFF000); },
     "entry \"entry.bin\" reaches past the end of the file"},
    {"file cut inside the data", [](Bytes* b) { b->pop_back(); },
     "entry \"entry.bin\" reaches past the end of the file"},
    {"data inside the table", [](Bytes* b) { SetField(b, kRecord + 16, 100); },
     "entry \"entry.bin\" lies inside the entry table"},
    {"negative size", [](Bytes* b) { SetField(b, kRecord + 20, 0x80000000); },
     "entry \"entry.bin\" has a negative offset or size"},
    // Read as an unsigned number, the size would be near 4 GiB.
    {"size near 4 GiB", [](Bytes* b) { SetField(b, kRecord + 20, 0xFFFFFF00); },
     "entry \"entry.bin\" has a negative offset or size"},
    {"negative offset", [](Bytes* b) { SetField(b, kRecord + 16, 0xFFFFFFFF); },
     "entry \"entry.bin\" has a negative offset or size"},
    {"negative packed size", [](Bytes* b) { SetField(b, kRecord + 28, 0xFFFFFFFF); },
     "entry \"entry.bin\" has a negative offset or size"},
    {"impossible unpacked size", [](Bytes* b) { SetField(b, kRecord + 20, 0x7FFFFFFF); },
     "cannot unpack to 2147483647 bytes"},
};
INSTANTIATE_TEST_SUITE_P(Cases, LodDamageTest, ::testing::ValuesIn(kDamageCases),
                         [](const ::testing::TestParamInfo<DamageCase>& info) {
                           // Test names may hold just letters, digits and underscores, so the
                           // spaces are replaced. Two cases with the same text would clash.
                           std::string name = info.param.what;
                           std::replace(name.begin(), name.end(), ' ', '_');
                           return name;
                         });

TEST_F(LodTest, ExtractStartUnpacksNoMoreThanItIsAskedFor) {
  const TByteDynArray payload = Text(std::string(3000, 'z') + std::string(3000, 'y'));
  lod_.Add(payload, "z.txt");
  const std::int32_t index = lod_.Find("z.txt");
  // The counts cover nothing, one byte, both sides of the change from 'z' to 'y' at 3000, the
  // exact length, and far more than there is, which is cut to 6000.
  for (const std::int64_t count : {0, 1, 2999, 3001, 6000, 100000}) {
    SCOPED_TRACE(count);
    const auto expected = static_cast<std::size_t>(std::min<std::int64_t>(count, 6000));
    EXPECT_EQ(lod_.ExtractStart(index, count), static_cast<std::int64_t>(expected));
    EXPECT_EQ(lod_.Data, TByteDynArray(payload.begin(), payload.begin() + expected));
  }
}

TEST_F(LodTest, BrokenZlibDataFailsTheExtractAndKeepsWhatCameOut) {
  const TByteDynArray payload = Text(std::string(3000, 'z') + std::string(3000, 'y'));
  lod_.Add(payload, "z.txt");
  const TLodEntry entry = Entry("z.txt");
  Bytes bytes = testing::ReadFile(lod_.FileName);
  // The last four bytes of a zlib stream are its checksum, so the eighth from the end still
  // belongs to the compressed data. XOR with 0xFF changes the byte whatever its value was.
  bytes[static_cast<std::size_t>(entry.Offset + entry.PackedSize - 8)] ^= 0xFF;
  testing::WriteFile(lod_.FileName, bytes);
  try {
    lod_.Extract(lod_.Find("z.txt"), "");
    FAIL() << "no exception";
  } catch (const EDecompressionError& e) {
    EXPECT_STREQ(e.what(), "error");
  }
  // Data is filled before the exception leaves Extract, so a caller that catches it can still use
  // what was unpacked.
  EXPECT_EQ(lod_.Data.size(), payload.size());
}

TEST_F(LodTest, AZlibStreamThatEndsEarlyComesBackWithWhatItMade) {
  lod_.Add(Text(std::string(100, 'k')), "k.txt");
  lod_.Add(Noise(500), "after.bin");  // bytes follow the short stream
  // Looked up after both adds, because after.bin sorts before k.txt and moves it from index 0 to
  // 1.
  const std::int32_t index = lod_.Find("k.txt");
  // Changes the record in memory only. Extract takes the size from there and asks for 1000 bytes
  // from a stream that holds 100.
  lod_.Entries[static_cast<std::size_t>(index)].Size = 1000;  // says more than it holds
  lod_.Extract(index, "");
  ASSERT_EQ(lod_.Data.size(), 1000u);
  // The stream fills indexes 0 to 99; the rest of the 1000 bytes stays zero and takes nothing from
  // after.bin's data.
  EXPECT_EQ(lod_.Data[99], 'k');
  EXPECT_EQ(lod_.Data[100], 0);
}

TEST_F(LodTest, BackupsKeepTheFirstVersionUnlessOverwritten) {
  const std::string backup = lod_.FileName + " Backup" + os::PathDelimiter() + "x.txt";
  const auto back_up = [&](bool overwrite) {
    std::string written;
    // Backup is called within an update, and its result is carried out through the captured
    // variable. It is the path that was written, or an empty string if nothing was.
    lod_.Update([&] { written = lod_.Backup("x.txt", overwrite); });
    return written;
  };
  EXPECT_EQ(back_up(false), "");  // nothing to back up yet
  // The folder is created with the first backup and not by a call that finds no entry.
  EXPECT_FALSE(std::filesystem::exists(lod_.FileName + " Backup"));

  lod_.Add(Text("version one, long enough to compress"), "x.txt");
  EXPECT_EQ(back_up(false), backup);
  EXPECT_EQ(testing::ReadFile(backup), Text("version one, long enough to compress"));

  lod_.Add(Text("version two"), "x.txt");
  // A backup is already there, so without overwrite the first version stays and the empty result
  // says that nothing was written.
  EXPECT_EQ(back_up(false), "");
  EXPECT_EQ(testing::ReadFile(backup), Text("version one, long enough to compress"));
  // Takes away the write permission, so overwriting must also cope with a read-only backup.
  std::filesystem::permissions(backup, std::filesystem::perms::owner_read);
  EXPECT_EQ(back_up(true), backup);
  EXPECT_EQ(testing::ReadFile(backup), Text("version two"));
}

TEST_F(LodTest, AFolderInTheBackupsPlaceIsNoBackup) {
  lod_.Add(Text("contents"), "d.txt");
  std::filesystem::create_directories(lod_.FileName + " Backup/d.txt");
  // A bare existence check would take the folder for an earlier backup and return quietly. The
  // refusal passes out through Update, and the entry is still there afterwards.
  EXPECT_THROW(lod_.Update([&] { lod_.Backup("d.txt", false); }), EBackupRefused);
  EXPECT_GE(lod_.Find("d.txt"), 0);
}

}  // namespace
}  // namespace quern
