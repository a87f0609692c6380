/*
 * Unpacks an entry's stored bytes in pieces and proves them whole in the same pass. TEntryReader
 * carries the state: Read hands out contents and keeps the first fault, and Finish drains the rest
 * and checks where the compressed data ends. UnpackEntry drives one reader into a sink, so what
 * the sink received counts as sound only once the answer is "". Damage comes back as text, while
 * other exceptions from the source or sink pass through.
 */
#include "lod/LodUnpack.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "support/Exceptions.h"
#include "support/KvArrayStream.h"

namespace quern {

namespace {

// Fills kUnpackPiece bytes at piece from read as far as the contents go;
// answers the bytes put in.
std::int64_t Fill(const PieceReader& read, std::uint8_t* piece) {
  std::int64_t filled = 0;
  // A reader may give short pieces, so each is topped up: 40000 bytes and then 25536 make one full
  // piece. SameBytes relies on this to compare both sides at the same offsets.
  while (filled < kUnpackPiece) {
    const std::int64_t got = read(piece + filled, kUnpackPiece - filled);
    if (got <= 0) break;
    filled += got;
  }
  return filled;
}

}  // namespace

TEntryReader::TEntryReader(TStream* source, const TLodEntry& entry)
    : source_(source), entry_(entry) {
  source_->SetPosition(entry_.Offset);
  if (entry_.PackedSize != 0) {
    unzip_ = std::make_unique<TDecompressionStream>(source_, entry_.PackedSize);
  }
}

TEntryReader::~TEntryReader() = default;

std::int64_t TEntryReader::Read(std::uint8_t* buffer, std::int64_t count) {
  // With 90 of 100 bytes done, a request for 64 becomes 10. Surplus data is left for Finish to
  // detect.
  count = std::min<std::int64_t>(count, entry_.Size - done_);
  if (!fault_.empty() || count <= 0) return 0;
  std::int64_t got = 0;
  if (unzip_ == nullptr) {
    source_->SetPosition(entry_.Offset + done_);
    got = source_->Read(buffer, count);
  } else {
    try {
      got = unzip_->Read(buffer, count);
    } catch (const EDecompressionError&) {
      fault_ = Format(messages::kDamagedData, {entry_.NameText(), unzip_->Fault()});
      return 0;
    }
  }
  // Bytes are still owed here, so getting none is a fault and not a normal end.
  if (got <= 0) {
    fault_ = Format(messages::kEndsEarly,
                    {entry_.NameText(), std::to_string(done_), std::to_string(entry_.Size)});
    return 0;
  }
  done_ += got;
  return got;
}

std::string TEntryReader::Finish() {
  // At least one byte, because the probe past the end needs room even when nothing is left.
  std::vector<std::uint8_t> piece(
      static_cast<std::size_t>(std::clamp<std::int64_t>(entry_.Size - done_, 1, kUnpackPiece)));
  // Ends on damaged data too: each Read either advances done_ or sets fault_.
  while (fault_.empty() && done_ < entry_.Size) {
    Read(piece.data(), static_cast<std::int64_t>(piece.size()));
  }
  if (!fault_.empty() || unzip_ == nullptr) return fault_;
  // The contents are all there: the stream must end now, one byte more is
  // too many, and the end must fall on the last stored byte.
  const std::string name = entry_.NameText();
  try {
    // Asks unzip_ directly, since Read would stop at entry_.Size. zlib can also deliver the last
    // content byte before it has processed the trailing checksum.
    if (unzip_->Read(piece.data(), 1) > 0) {
      fault_ = Format(messages::kUnpacksFurther, {name, std::to_string(entry_.Size)});
    } else if (!unzip_->Ended()) {
      fault_ = Format(messages::kStreamCut, {name, std::to_string(entry_.PackedSize)});
    } else if (unzip_->Consumed() != entry_.PackedSize) {
      fault_ = Format(messages::kStoredBytesLeft,
                      {name, std::to_string(entry_.PackedSize - unzip_->Consumed())});
    }
  } catch (const EDecompressionError&) {
    fault_ = Format(messages::kDamagedData, {name, unzip_->Fault()});
  }
  return fault_;
}

std::string UnpackEntry(TStream& source, const TLodEntry& entry, const ContentsSink& take) {
  TEntryReader reader(&source, entry);
  std::vector<std::uint8_t> piece(
      static_cast<std::size_t>(std::clamp<std::int64_t>(entry.Size, 1, kUnpackPiece)));
  for (;;) {
    const std::int64_t got = reader.Read(piece.data(), static_cast<std::int64_t>(piece.size()));
    if (got == 0) break;
    take(piece.data(), got);
  }
  return reader.Finish();
}

std::string UnpackStored(TByteDynArray& stored, TLodEntry entry, const ContentsSink& take) {
  entry.Offset = 0;
  TKvArrayStream source(&stored);
  return UnpackEntry(source, entry, take);
}

std::string UnpackStoredWhole(TByteDynArray& stored, const TLodEntry& entry,
                              TByteDynArray* contents) {
  contents->reserve(static_cast<std::size_t>(entry.Size));
  return UnpackStored(stored, entry, [&](const std::uint8_t* bytes, std::int64_t count) {
    contents->insert(contents->end(), bytes, bytes + count);
  });
}

bool SameBytes(const PieceReader& a, const PieceReader& b) {
  const auto piece_a = std::make_unique_for_overwrite<std::uint8_t[]>(kUnpackPiece);
  const auto piece_b = std::make_unique_for_overwrite<std::uint8_t[]>(kUnpackPiece);
  return SameBytes(a, b, piece_a.get(), piece_b.get());
}

bool SameBytes(const PieceReader& a, const PieceReader& b, std::uint8_t* piece_a,
               std::uint8_t* piece_b) {
  for (;;) {
    const std::int64_t got = Fill(a, piece_a);
    // Fill falls short only where a reader stops, so unequal counts mean unequal lengths. A reader
    // stopped by a fault looks the same as one at its end, so callers must check Finish as well.
    if (got != Fill(b, piece_b)) return false;
    if (got == 0) return true;
    if (!std::equal(piece_a, piece_a + got, piece_b)) return false;
  }
}

}  // namespace quern
