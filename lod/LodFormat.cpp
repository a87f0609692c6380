/*
 * Converts the header and table records to and from their fixed little-endian layout, and finds
 * records whose stored bytes overlap. Encoding and decoding judge no field and trust the caller
 * for kEncodedLength bytes of buffer. The overlap search sorts pointers by offset and sweeps them
 * once, leaving the records themselves unmoved.
 */
#include "lod/LodFormat.h"

#include <algorithm>
#include <cstring>

#include "support/Coding.h"

namespace quern {

void TLodHeader::EncodeTo(std::uint8_t* out) const {
  std::memcpy(out, Signature.data(), Signature.size());
  EncodeFixed32(out + 4, static_cast<std::uint32_t>(Version));
  EncodeFixed32(out + 8, static_cast<std::uint32_t>(Count));
}

TLodHeader TLodHeader::DecodeFrom(const std::uint8_t* in) {
  TLodHeader header;
  std::memcpy(header.Signature.data(), in, header.Signature.size());
  header.Version = DecodeSigned32(in + 4);
  header.Count = DecodeSigned32(in + 8);
  return header;
}

std::string TLodEntry::NameText() const {
  const auto end = std::find(Name.begin(), Name.end(), 0);
  return std::string(Name.begin(), end);
}

void TLodEntry::SetName(const std::string& name) {
  std::memcpy(Name.data(), name.data(), name.size());
  // A 16-byte name would put this NUL past the array. Bytes after it keep their earlier values and
  // are encoded too.
  Name[name.size()] = 0;
}

void TLodEntry::EncodeTo(std::uint8_t* out) const {
  std::memcpy(out, Name.data(), kNameLength);
  EncodeFixed32(out + 16, static_cast<std::uint32_t>(Offset));
  EncodeFixed32(out + 20, static_cast<std::uint32_t>(Size));
  EncodeFixed32(out + 24, static_cast<std::uint32_t>(FileType));
  EncodeFixed32(out + 28, static_cast<std::uint32_t>(PackedSize));
}

TLodEntry TLodEntry::DecodeFrom(const std::uint8_t* in) {
  TLodEntry entry;
  std::memcpy(entry.Name.data(), in, kNameLength);
  entry.Offset = DecodeSigned32(in + 16);
  entry.Size = DecodeSigned32(in + 20);
  entry.FileType = DecodeSigned32(in + 24);
  entry.PackedSize = DecodeSigned32(in + 28);
  return entry;
}

std::vector<std::pair<const TLodEntry*, const TLodEntry*>> OverlappingRecords(
    std::vector<const TLodEntry*> records) {
  // A record without stored bytes may hold an offset inside another's stretch and would otherwise
  // be paired with it.
  records.erase(std::remove_if(records.begin(), records.end(),
                               [](const TLodEntry* r) { return r->StoredLength() == 0; }),
                records.end());
  const auto by_offset = [](const TLodEntry* a, const TLodEntry* b) {
    return a->Offset < b->Offset;
  };
  // A table's records mostly lie in file order already: then nothing moves.
  if (!std::is_sorted(records.begin(), records.end(), by_offset)) {
    // Stable, so records at the same offset pair in table order.
    std::stable_sort(records.begin(), records.end(), by_offset);
  }
  std::vector<std::pair<const TLodEntry*, const TLodEntry*>> pairs;
  const TLodEntry* reaching = nullptr;
  std::int64_t reach = 0;
  for (const TLodEntry* record : records) {
    const std::int64_t end = std::int64_t{record->Offset} + record->StoredLength();
    // For stretches 0-100, 10-20, 50-60 and 100-120, the second and third are each paired with the
    // first, whose reach of 100 outlasts the shorter second. The fourth begins exactly at 100 and
    // shares nothing.
    if (reaching != nullptr && record->Offset < reach) pairs.emplace_back(reaching, record);
    if (reaching == nullptr || end > reach) {
      reaching = record;
      reach = end;
    }
  }
  return pairs;
}

std::vector<std::pair<const TLodEntry*, const TLodEntry*>> OverlappingRecords(
    const std::vector<TLodEntry>& table) {
  std::vector<const TLodEntry*> records;
  records.reserve(table.size());
  // The pairs point into table, so they hold only while it is neither resized nor destroyed.
  for (const TLodEntry& record : table) records.push_back(&record);
  return OverlappingRecords(std::move(records));
}

}  // namespace quern
