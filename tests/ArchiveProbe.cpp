/*
 * Both readers open the archive anew through OpenArchive; ReadEntry answers one entry unpacked,
 * StoredTable the bytes as stored.
 */
#include "tests/ArchiveProbe.h"

namespace quern::testing {

TLOD OpenArchive(const std::string& path) {
  TLOD lod;
  lod.FileName = path;
  lod.Open();
  return lod;
}

std::optional<StoredEntry> ReadEntry(const std::string& archive, const std::string& name) {
  TLOD lod = OpenArchive(archive);
  const std::int32_t index = lod.Find(name);
  if (index < 0) return std::nullopt;
  lod.Extract(index, "");
  // Extract left the unpacked contents in lod.Data; they are copied before lod goes.
  return StoredEntry{lod.Entries[static_cast<std::size_t>(index)], lod.Data};
}

std::vector<StoredRecord> StoredTable(const std::string& path) {
  TLOD lod = OpenArchive(path);
  std::vector<StoredRecord> table;
  // In index order, so two tables compare equal only when their entries also stand in the same
  // order.
  for (std::int32_t i = 0; i < lod.Header.Count; ++i) {
    const TLodEntry& r = lod.Entries[static_cast<std::size_t>(i)];
    const TByteDynArray stored = lod.ReadStored(i);
    table.push_back({r.NameText(), r.FileType, r.Size, r.PackedSize,
                     Bytes(stored.begin(), stored.end())});
  }
  return table;
}

}  // namespace quern::testing
