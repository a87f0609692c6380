// Looks into an archive the way another program would, for tests that check
// what the tool stored.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lod/LOD.h"
#include "tests/TestSupport.h"

namespace quern::testing {

TLOD OpenArchive(const std::string& path);

struct StoredEntry {
  TLodEntry record;
  Bytes contents;
};

// The record and unpacked contents of the entry name, or nothing when the
// archive has no such entry.
std::optional<StoredEntry> ReadEntry(const std::string& archive, const std::string& name);

// An entry as the archive stores it, wherever its bytes lie.
struct StoredRecord {
  std::string name;
  std::int32_t type, size, packed;
  Bytes bytes;  // the stored bytes
  bool operator==(const StoredRecord&) const = default;
};

// Every entry of the archive at path, in table order.
std::vector<StoredRecord> StoredTable(const std::string& path);

}  // namespace quern::testing
