// The on-disk records of a LOD archive: the 12-byte header at offset 0 and the
// 32-byte entry records of the table at offset 92. All integers little-endian.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quern {

struct TLodHeader {
  static constexpr std::int64_t kEncodedLength = 12;

  std::array<std::uint8_t, 4> Signature{};  // "LOD" and a NUL in new archives
  std::int32_t Version = 0;                 // 200 in new archives; kept as read
  std::int32_t Count = 0;                   // records in the table

  void EncodeTo(std::uint8_t* out) const;
  static TLodHeader DecodeFrom(const std::uint8_t* in);
};

struct TLodEntry {
  static constexpr std::int64_t kEncodedLength = 32;
  static constexpr std::size_t kNameLength = 16;

  // 1 to 15 name bytes and a NUL; bytes after the NUL are not significant. A
  // foreign record may fill all 16 bytes without one.
  std::array<std::uint8_t, kNameLength> Name{};
  std::int32_t Offset = 0;      // where the stored bytes begin in the file
  std::int32_t Size = 0;        // the unpacked contents' length
  std::int32_t FileType = 0;    // type code of the contents
  std::int32_t PackedSize = 0;  // the zlib stream's length; 0: stored raw

  // The bytes the entry occupies in the file from Offset on.
  std::int64_t StoredLength() const { return PackedSize != 0 ? PackedSize : Size; }
  // The name up to its NUL, or all 16 bytes where there is none.
  std::string NameText() const;
  // Sets the name: 1 to 15 bytes, which the caller has checked, and a NUL.
  void SetName(const std::string& name);

  void EncodeTo(std::uint8_t* out) const;
  static TLodEntry DecodeFrom(const std::uint8_t* in);
};

// Records whose stored bytes share at least one byte, as pairs in file order:
// each record that begins before an earlier one ends is paired with the
// earlier record that reaches furthest. Every record that overlaps another is
// in a pair, and there are fewer pairs than records (n records over one
// stretch make n - 1), found in O(n log n). Records without stored bytes share
// none.
std::vector<std::pair<const TLodEntry*, const TLodEntry*>> OverlappingRecords(
    std::vector<const TLodEntry*> records);
// OverlappingRecords of every record of a table.
std::vector<std::pair<const TLodEntry*, const TLodEntry*>> OverlappingRecords(
    const std::vector<TLodEntry>& table);

// Where the table starts, and the room a new archive leaves for it.
inline constexpr std::int64_t kTableOffset = 92;
// No byte of an archive (table or stored bytes) lies at or past 2 GiB: its
// offsets are signed 32-bit numbers.
inline constexpr std::int64_t kMaxFileOffset = INT32_MAX;
inline constexpr std::int64_t kNewArchiveRecords = 10000;
inline constexpr std::int64_t kNewArchiveSize =
    kTableOffset + kNewArchiveRecords * TLodEntry::kEncodedLength;
inline constexpr std::int32_t kNewArchiveVersion = 200;
inline constexpr std::array<std::uint8_t, 4> kLodSignature = {'L', 'O', 'D', 0};

// Type codes.
inline constexpr std::int32_t kTypeOther = 1;
inline constexpr std::int32_t kTypeText = 2;
inline constexpr std::int32_t kTypeMask = 79;
inline constexpr std::int32_t kTypeFont = 80;
inline constexpr std::int32_t kTypePalette = 96;

}  // namespace quern
