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
  return StoredEntry{lod.Entries[static_cast<std::size_t>(index)], lod.Data};
}

}  // namespace quern::testing
