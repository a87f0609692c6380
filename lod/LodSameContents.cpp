#include "lod/LodSameContents.h"

#include <algorithm>
#include <cstring>

#include "support/KvArrayStream.h"

namespace quern {

namespace {

PieceReader PiecesOf(TEntryReader& reader) {
  return [&reader](std::uint8_t* buffer, std::int64_t count) { return reader.Read(buffer, count); };
}

// The most of a file's first bytes that TLOD::TypeCodeFor looks at (a ".def"
// entry names its type in its first four).
constexpr std::int64_t kTypeBytes = 4;

// The entry of archive that may hold the same: named name in this letter
// case (a store under another renames the entry), of type and size; -1 for
// none.
std::int32_t Candidate(const TLOD& archive, const std::string& name, std::int32_t type,
                       std::int64_t size) {
  const std::int32_t index = archive.Find(name);
  if (index < 0) return -1;
  const TLodEntry& entry = archive.Entries[static_cast<std::size_t>(index)];
  return entry.NameText() == name && entry.FileType == type && entry.Size == size ? index : -1;
}

}  // namespace

bool HoldsSame(TLOD& archive, const std::string& name, std::int32_t type, std::int64_t size,
               const PieceReader& read) {
  const std::int32_t index = Candidate(archive, name, type, size);
  if (index < 0) return false;
  bool same = false;
  archive.ReadThrough(index, [&](TStream& stored, const TLodEntry& record) {
    TEntryReader mine(&stored, record);
    same = SameBytes(PiecesOf(mine), read) && mine.Finish().empty();
  });
  return same;
}

bool HoldsSame(TLOD& archive, const std::string& name, TStream& source) {
  const std::int64_t start = source.Position();
  const std::int64_t size = source.Size() - start;
  TByteDynArray first(static_cast<std::size_t>(std::min(size, kTypeBytes)));
  source.ReadBuffer(first.data(), static_cast<std::int64_t>(first.size()));
  source.SetPosition(start);
  const bool same = HoldsSame(
      archive, name, TLOD::TypeCodeFor(name, first), size,
      [&](std::uint8_t* buffer, std::int64_t count) { return source.Read(buffer, count); });
  source.SetPosition(start);
  return same;
}

bool HoldsSame(TLOD& archive, const std::string& name, std::int32_t type,
               const TByteDynArray& payload) {
  std::size_t done = 0;
  return HoldsSame(archive, name, type, static_cast<std::int64_t>(payload.size()),
                   [&](std::uint8_t* buffer, std::int64_t count) {
                     const std::size_t n =
                         std::min(payload.size() - done, static_cast<std::size_t>(count));
                     if (n > 0) std::memcpy(buffer, payload.data() + done, n);
                     done += n;
                     return static_cast<std::int64_t>(n);
                   });
}

bool HoldsSame(TLOD& archive, const std::string& name, const PackedContents& packed) {
  // The reader's stream reads a copy: packed ahead, the bytes are at most
  // about kHeldContents.
  TByteDynArray stored = packed.stored;
  TKvArrayStream source(&stored);
  TLodEntry record = packed.record;
  record.Offset = 0;
  TEntryReader theirs(&source, record);
  return HoldsSame(archive, name, record.FileType, record.Size, PiecesOf(theirs));
}

bool HoldsSame(TLOD& archive, const std::string& name, TLOD& source, std::int32_t index) {
  const TLodEntry& theirs = source.Entries.at(static_cast<std::size_t>(index));
  if (Candidate(archive, name, theirs.FileType, theirs.Size) < 0) return false;
  bool same = false;
  source.ReadThrough(index, [&](TStream& stored, const TLodEntry& record) {
    TEntryReader theirs(&stored, record);
    same = HoldsSame(archive, name, record.FileType, record.Size, PiecesOf(theirs)) &&
           theirs.Finish().empty();
  });
  return same;
}

}  // namespace quern
