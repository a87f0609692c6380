#include "lod/LodUnpack.h"

#include <algorithm>
#include <vector>

#include "support/Exceptions.h"
#include "support/ZlibStreams.h"

namespace quern {

namespace {

std::string EndsEarly(const TLodEntry& entry, std::int64_t produced) {
  return Format(messages::kEndsEarly,
                {entry.NameText(), std::to_string(produced), std::to_string(entry.Size)});
}

// An entry stored as it is: its bytes are its contents.
std::string CopyRaw(TStream& source, const TLodEntry& entry, const ContentsSink& take) {
  std::vector<std::uint8_t> piece(static_cast<std::size_t>(std::min<std::int64_t>(
      entry.Size, kUnpackPiece)));
  std::int64_t done = 0;
  while (done < entry.Size) {
    const std::int64_t got =
        source.Read(piece.data(), std::min<std::int64_t>(entry.Size - done, kUnpackPiece));
    if (got <= 0) return EndsEarly(entry, done);
    take(piece.data(), got);
    done += got;
  }
  return "";
}

// The fault of a stream that gave all entry.Size bytes, found by driving it
// on to its end: one byte more is too many, and the end must fall on the last
// stored byte.
std::string EndFault(TDecompressionStream& unzip, const TLodEntry& entry) {
  std::uint8_t beyond = 0;
  if (unzip.Read(&beyond, 1) > 0) {
    return Format(messages::kUnpacksFurther, {entry.NameText(), std::to_string(entry.Size)});
  }
  if (!unzip.Ended()) {
    return Format(messages::kStreamCut, {entry.NameText(), std::to_string(entry.PackedSize)});
  }
  if (unzip.Consumed() != entry.PackedSize) {
    return Format(messages::kStoredBytesLeft,
                  {entry.NameText(), std::to_string(entry.PackedSize - unzip.Consumed())});
  }
  return "";
}

std::string Inflate(TStream& source, const TLodEntry& entry, const ContentsSink& take) {
  TDecompressionStream unzip(&source, entry.PackedSize);
  std::vector<std::uint8_t> piece(static_cast<std::size_t>(std::min<std::int64_t>(
      std::max<std::int32_t>(entry.Size, 1), kUnpackPiece)));
  std::int64_t done = 0;
  try {
    while (done < entry.Size) {
      const std::int64_t got =
          unzip.Read(piece.data(), std::min<std::int64_t>(entry.Size - done, kUnpackPiece));
      if (got <= 0) return EndsEarly(entry, done);
      take(piece.data(), got);
      done += got;
    }
    return EndFault(unzip, entry);
  } catch (const EDecompressionError&) {
    return Format(messages::kDamagedData, {entry.NameText(), unzip.Fault()});
  }
}

}  // namespace

std::string UnpackEntry(TStream& source, const TLodEntry& entry, const ContentsSink& take) {
  source.SetPosition(entry.Offset);
  return entry.PackedSize == 0 ? CopyRaw(source, entry, take) : Inflate(source, entry, take);
}

}  // namespace quern
