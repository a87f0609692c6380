// An entry's contents read back from its stored bytes and proved whole on the
// way: the one reading of an entry that says whether it is sound.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "lod/LodFormat.h"
#include "support/Streams.h"
#include "support/ZlibStreams.h"

namespace quern {

namespace messages {
inline constexpr char kDamagedData[] = "entry \"%s\" has damaged compressed data (%s)";
inline constexpr char kEndsEarly[] = "entry \"%s\" unpacks to %d of its %d bytes";
inline constexpr char kUnpacksFurther[] = "entry \"%s\" unpacks to more than its %d bytes";
inline constexpr char kStreamCut[] =
    "entry \"%s\" has compressed data that does not end within its %d stored bytes";
inline constexpr char kStoredBytesLeft[] =
    "entry \"%s\" has %d stored bytes after the end of its compressed data";
}  // namespace messages

// The most of an entry's contents that UnpackEntry hands on at once.
inline constexpr std::int64_t kUnpackPiece = 1 << 16;

// Gives up to count next bytes of some contents at buffer; 0 at their end.
using PieceReader = std::function<std::int64_t(std::uint8_t* buffer, std::int64_t count)>;

// Whether two sources give the same bytes to their ends, compared a piece at
// a time.
bool SameBytes(const PieceReader& a, const PieceReader& b);
// SameBytes with the pieces read into piece_a and piece_b, kUnpackPiece bytes
// each, which the caller keeps for many comparisons.
bool SameBytes(const PieceReader& a, const PieceReader& b, std::uint8_t* piece_a,
               std::uint8_t* piece_b);

// Receives the next count bytes of an entry's contents at bytes.
using ContentsSink = std::function<void(const std::uint8_t* bytes, std::int64_t count)>;

// Reads an entry's contents piece by piece from its stored bytes, proving
// them whole on the way (see UnpackEntry). "*source" must outlive the reader;
// others may move it between reads.
class TEntryReader {
 public:
  TEntryReader(TStream* source, const TLodEntry& entry);
  ~TEntryReader();
  TEntryReader(const TEntryReader&) = delete;
  TEntryReader& operator=(const TEntryReader&) = delete;

  // The next bytes of the contents, up to count; 0 at their end or once a
  // fault is found.
  std::int64_t Read(std::uint8_t* buffer, std::int64_t count);
  // Reads what is left of the contents, keeping none of it, and answers ""
  // when they are whole and sound, else the fault naming the entry.
  std::string Finish();

 private:
  TStream* source_;
  TLodEntry entry_;
  std::unique_ptr<TDecompressionStream> unzip_;
  std::int64_t done_ = 0;
  std::string fault_;
};

// Reads entry's stored bytes from source at entry.Offset (no byte past them)
// and hands the contents to take in order, in pieces of at most
// kUnpackPiece bytes, never more than entry.Size bytes in all. Answers "" when
// the contents are whole: exactly entry.Size bytes, and, for a packed entry, a
// zlib stream that ends exactly there and exactly at the last of its
// entry.PackedSize stored bytes, its checksum holding. Otherwise answers the
// fault, naming the entry; take may have had part of the contents then.
// Everything is checked in the one pass that unpacks. What take or source
// raise passes on.
std::string UnpackEntry(TStream& source, const TLodEntry& entry, const ContentsSink& take);

// UnpackEntry of entry from its stored bytes, read already into stored and
// nothing more: the unpacking needs no file, so any thread may run it.
std::string UnpackStored(TByteDynArray& stored, TLodEntry entry, const ContentsSink& take);

// UnpackStored into contents, whole: what came out before any fault, and the
// fault ("" where the contents are sound).
std::string UnpackStoredWhole(TByteDynArray& stored, const TLodEntry& entry,
                              TByteDynArray* contents);

}  // namespace quern
