// Entries moved as they are stored: read raw, stored raw into another
// archive, and renamed in place.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "lod/LOD.h"
#include "lod/LodCheck.h"
#include "tests/TestSupport.h"

namespace quern {
namespace {

using testing::TempDir;

// Builds archives in temporary folders, moves entries between them in stored form or renames them
// in place, then mostly reopens the result from disk to compare it. Test data comes from a seeded
// generator, so a check rebuilds the expected bytes from the same length and seed instead of
// keeping a copy. The values run from 0 to 6, which leaves plenty to pack. The transfer tests
// write inside the target's Update, and the rename tests also compare records and stored bytes
// from before and after.
TByteDynArray Noise(std::size_t length, unsigned seed) {
  std::mt19937 random(seed);
  TByteDynArray bytes(length);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random() % 7);  // compressible
  return bytes;
}

TLOD NewArchive(const std::string& path) {
  TLOD lod;
  lod.FileName = path;
  lod.CreateNew();
  return lod;
}

// ExtractWhole leaves its result in the archive's Data member, so the bytes are returned as a copy
// that a later extraction cannot overwrite.
TByteDynArray Contents(TLOD& lod, const std::string& name) {
  lod.ExtractWhole(lod.Find(name));
  return lod.Data;
}

std::vector<std::string> Names(const TLOD& lod) {
  std::vector<std::string> names;
  for (const TLodEntry& entry : lod.Entries) names.push_back(entry.NameText());
  return names;
}

TEST(LodTransferTest, StoredBytesCopyIntoAnotherArchiveAsTheyAre) {
  TempDir dir;
  TLOD source = NewArchive(dir / "a.lod");
  source.Add(Noise(5000, 1), "big.def");
  source.Add(TByteDynArray{'t', 'i', 'n', 'y'}, "tiny.txt");  // stored raw
  TLOD target = NewArchive(dir / "b.lod");
  target.Update([&] {
    for (std::int32_t i = 0; i < source.Header.Count; ++i) {
      const TLodEntry& record = source.Entries[static_cast<std::size_t>(i)];
      target.AddStored(source.ReadStored(i), record, record.NameText());
    }
  });
  TLOD reopened;
  reopened.FileName = target.FileName;
  reopened.Open();
  // This has to stop the test on failure, because the loop below indexes the reopened entries by
  // the source's count.
  ASSERT_EQ(Names(reopened), Names(source));
  for (std::int32_t i = 0; i < source.Header.Count; ++i) {
    const TLodEntry& a = source.Entries[static_cast<std::size_t>(i)];
    const TLodEntry& b = reopened.Entries[static_cast<std::size_t>(i)];
    // Offset is left out of the comparison, since an entry may lie elsewhere in another archive.
    EXPECT_EQ(std::tie(a.Size, a.PackedSize, a.FileType), std::tie(b.Size, b.PackedSize, b.FileType));
    EXPECT_EQ(source.ReadStored(i), reopened.ReadStored(i));
  }
  EXPECT_EQ(Contents(reopened, "big.def"), Noise(5000, 1));
  EXPECT_TRUE(CheckArchive(target.FileName).empty());
}

// The stored bytes are read as the update places them: a source that another
// program cuts short meanwhile fails the entries it no longer holds, and those
// alone, whether they would go after the end or over an old entry.
TEST(LodTransferTest, AnEntryCutShortInTheSourceFailsAloneAndChangesNothing) {
  TempDir dir;
  TLOD source = NewArchive(dir / "a.lod");
  for (const char* name : {"a.bin", "b.bin", "c.bin", "d.bin"}) {
    // The first letter of the name is the seed, so each entry has its own contents: a.bin holds
    // Noise(5000, 'a').
    source.Add(Noise(5000, name[0]), name);
  }
  TLOD target = NewArchive(dir / "b.lod");
  target.Add(Noise(20000, 9), "c.bin");  // room for the new one in its place
  const std::int64_t cut = source.Entries[static_cast<std::size_t>(source.Find("c.bin"))].Offset;
  std::vector<std::string> failed;
  source.Read([&] {
    // The cut comes after the source's table was read, so the loop still sees four entries, though
    // only ten bytes of c.bin remain and none of d.bin.
    std::filesystem::resize_file(source.FileName, static_cast<std::uintmax_t>(cut + 10));
    target.Update([&] {
      for (std::int32_t i = 0; i < source.Header.Count; ++i) {
        const std::string name = source.Entries[static_cast<std::size_t>(i)].NameText();
        try {
          // Each copy is a step of its own and its error is caught inside the outer update, so a
          // failed step does not end the update or lose a.bin and b.bin.
          target.UpdateStep([&] { target.AddStoredOf(source, i, name); });
        } catch (const EReadError&) {
          failed.push_back(name);
        }
      }
    });
  });
  EXPECT_EQ(failed, (std::vector<std::string>{"c.bin", "d.bin"}));
  TLOD reopened;
  reopened.FileName = target.FileName;
  reopened.Open();
  EXPECT_EQ(Names(reopened), (std::vector<std::string>{"a.bin", "b.bin", "c.bin"}));
  EXPECT_EQ(Contents(reopened, "a.bin"), Noise(5000, 'a'));
  EXPECT_EQ(Contents(reopened, "b.bin"), Noise(5000, 'b'));
  EXPECT_EQ(Contents(reopened, "c.bin"), Noise(20000, 9));
  EXPECT_TRUE(CheckArchive(target.FileName).empty());
}

TEST(LodTransferTest, StoredBytesMustFitTheRecord) {
  TempDir dir;
  TLOD lod = NewArchive(dir / "a.lod");
  TLodEntry record;
  record.Size = 10;
  // Nine bytes against a recorded size of ten are refused, and the count stays at 0.
  EXPECT_THROW(lod.AddStored(TByteDynArray(9), record, "a.bin"), ELodException);
  EXPECT_EQ(lod.Header.Count, 0);
}

TEST(LodTransferTest, RenameKeepsTheBytesAndTheOrder) {
  TempDir dir;
  TLOD lod = NewArchive(dir / "a.lod");
  for (const char* name : {"b.txt", "d.txt", "f.txt", "h.txt"}) lod.Add(Noise(300, name[0]), name);
  // A copy, not a reference, because the renames below reorder the entries.
  const TLodEntry before = lod.Entries[static_cast<std::size_t>(lod.Find("f.txt"))];
  const TByteDynArray stored = lod.ReadStored(lod.Find("f.txt"));
  lod.Rename("F.TXT", "a.txt");  // any case finds it; moves to the front
  lod.Rename("h.txt", "Z.def");  // stays last
  lod.Rename("b.txt", "B.txt");  // a change of case alone
  TLOD reopened;
  reopened.FileName = lod.FileName;
  reopened.Open();
  // The order ignores case: by plain byte values, 'B' (66) and 'Z' (90) would come before 'a'
  // (97).
  EXPECT_EQ(Names(reopened), (std::vector<std::string>{"a.txt", "B.txt", "d.txt", "Z.def"}));
  const TLodEntry& after = reopened.Entries[0];
  // An equal Offset shows that the rename moved only the record, not the data.
  EXPECT_EQ(std::tie(before.Offset, before.Size, before.PackedSize, before.FileType),
            std::tie(after.Offset, after.Size, after.PackedSize, after.FileType));
  EXPECT_EQ(reopened.ReadStored(0), stored);
  EXPECT_TRUE(CheckArchive(lod.FileName).empty());
}

TEST(LodTransferTest, RenameRefusesAMissingEntryATakenNameAndABadName) {
  TempDir dir;
  TLOD lod = NewArchive(dir / "a.lod");
  lod.Add(Noise(100, 1), "a.txt");
  lod.Add(Noise(100, 2), "b.txt");
  EXPECT_THROW(lod.Rename("zz.txt", "c.txt"), ELodException);
  EXPECT_THROW(lod.Rename("a.txt", "B.TXT"), ELodException);
  // This name is exactly 16 bytes long, and its refusal has a different exception type from the
  // others.
  EXPECT_THROW(lod.Rename("a.txt", "sixteen-bytes.tx"), EAssertionFailed);
  EXPECT_THROW(lod.Rename("a.txt", ""), ELodException);
  EXPECT_EQ(Names(lod), (std::vector<std::string>{"a.txt", "b.txt"}));
}

}  // namespace
}  // namespace quern
