/*
 * Holds pictures as rows of pixels padded to four bytes, bottom row first, and converts them
 * between palette and true-colour formats. A conversion reads each pixel into a common blue,
 * green, red, alpha value and writes that in the new format, going through the bitmap's palette
 * where either side is indexed. Sizes pass one check on row length and total bytes before memory
 * is allocated, so the pixel buffer, the dimensions and the row length stay in step. Loading and
 * saving go through the BMP codec, which works on bytes in memory or on a stream.
 */
#include "images/Bitmap.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "images/BmpCodec.h"
#include "support/Coding.h"
#include "support/Exceptions.h"
#include "support/KvSysUtils.h"

namespace quern {

namespace {

// A pixel's true colour.
struct Bgra {
  std::uint8_t blue = 0;
  std::uint8_t green = 0;
  std::uint8_t red = 0;
  std::uint8_t alpha = 0;
};


// An index outside the palette yields a default entry instead of an error, so pixel data may hold
// indexes the palette lacks. A 1-bit bitmap without a palette still gets white for index 1.
TPaletteEntry ColourOf(const TPalette& palette, TPixelFormat format, int index) {
  if (index >= 0 && index < palette.Count()) {
    TPaletteEntry entry = palette.Entries()[static_cast<std::size_t>(index)];
    entry.flags = 0;
    return entry;
  }
  if (palette.Empty() && format == TPixelFormat::k1bit && index == 1) return {255, 255, 255, 0};
  return {};
}

Bgra ReadTrueColour(TPixelFormat format, const std::uint8_t* row, std::int32_t x) {
  switch (format) {
    case TPixelFormat::k15bit: {
      const std::uint16_t v = DecodeFixed16(row + 2 * x);
      return {ScaleChannel(v & 31, 31), ScaleChannel(v >> 5 & 31, 31),
              ScaleChannel(v >> 10 & 31, 31), 0};
    }
    case TPixelFormat::k16bit: {
      const std::uint16_t v = DecodeFixed16(row + 2 * x);
      return {ScaleChannel(v & 31, 31), ScaleChannel(v >> 5 & 63, 63), ScaleChannel(v >> 11, 31),
              0};
    }
    case TPixelFormat::k24bit:
      return {row[3 * x], row[3 * x + 1], row[3 * x + 2], 0};
    default:
      return {row[4 * x], row[4 * x + 1], row[4 * x + 2], row[4 * x + 3]};
  }
}

// Keeps the high bits of each channel, which undoes ScaleChannel exactly: a 5-bit 16 is read as
// 131, and 131 >> 3 is 16 again.
void PutTrueColour(TPixelFormat format, std::uint8_t* row, std::int32_t x, Bgra c) {
  switch (format) {
    case TPixelFormat::k15bit:
      EncodeFixed16(row + 2 * x, static_cast<std::uint16_t>((c.red >> 3) << 10 |
                                                            (c.green >> 3) << 5 | c.blue >> 3));
      break;
    case TPixelFormat::k16bit:
      EncodeFixed16(row + 2 * x, static_cast<std::uint16_t>((c.red >> 3) << 11 |
                                                            (c.green >> 2) << 5 | c.blue >> 3));
      break;
    case TPixelFormat::k24bit:
      row[3 * x] = c.blue;
      row[3 * x + 1] = c.green;
      row[3 * x + 2] = c.red;
      break;
    default:
      row[4 * x] = c.blue;
      row[4 * x + 1] = c.green;
      row[4 * x + 2] = c.red;
      row[4 * x + 3] = c.alpha;
  }
}

// The index of the first colour of table nearest to c.
int NearestIndex(const std::vector<TPaletteEntry>& table, Bgra c) {
  int best = 0;
  int best_distance = INT_MAX;
  for (int i = 0; i < static_cast<int>(table.size()); ++i) {
    const TPaletteEntry& e = table[static_cast<std::size_t>(i)];
    const int dr = e.red - c.red, dg = e.green - c.green, db = e.blue - c.blue;
    const int distance = dr * dr + dg * dg + db * db;
    // The strict comparison keeps the lowest index when several entries are equally near, such as
    // the repeated defaults that fill up a short palette.
    if (distance < best_distance) best = i, best_distance = distance;
  }
  return best;
}

Bgra ReadColour(const TBitmap& bitmap, const std::uint8_t* row, std::int32_t x) {
  if (!IsPaletteFormat(bitmap.PixelFormat())) return ReadTrueColour(bitmap.PixelFormat(), row, x);
  const TPaletteEntry e = bitmap.Colour(PixelIndex(bitmap.PixelFormat(), row, x));
  return {e.blue, e.green, e.red, 0};
}

// table: the colours the palette formats can index.
void WriteColour(TPixelFormat format, const std::vector<TPaletteEntry>& table, std::uint8_t* row,
                 std::int32_t x, Bgra c) {
  if (IsPaletteFormat(format)) {
    SetPixelIndex(format, row, x, NearestIndex(table, c));
  } else {
    PutTrueColour(format, row, x, c);
  }
}

// The bytes a stored image of rows of row_length takes, once the build is
// known to hold them.
std::size_t PixelBytes(std::int32_t width, std::int32_t height, std::int32_t row_length) {
  // Multiplied in 64 bits so that the product is exact before RequireMemory judges it.
  const std::int64_t bytes = std::int64_t{row_length} * height;
  RequireMemory(bytes,
                Format(messages::kBitmapSubject, {std::to_string(width), std::to_string(height)}));
  return static_cast<std::size_t>(bytes);
}

}  // namespace

int BitsPerPixel(TPixelFormat format) {
  switch (format) {
    case TPixelFormat::k1bit:
      return 1;
    case TPixelFormat::k4bit:
      return 4;
    case TPixelFormat::k8bit:
      return 8;
    // 15-bit pixels still occupy two bytes; the top bit is unused.
    case TPixelFormat::k15bit:
    case TPixelFormat::k16bit:
      return 16;
    case TPixelFormat::k24bit:
      return 24;
    default:
      return 32;
  }
}

bool IsPaletteFormat(TPixelFormat format) { return BitsPerPixel(format) <= 8; }

// Maps 0..max onto 0..255, rounding down: 16 of 31 gives 4080 / 31 = 131. max must not be zero.
std::uint8_t ScaleChannel(std::uint32_t value, std::uint32_t max) {
  return static_cast<std::uint8_t>(std::uint64_t{value} * 255 / max);
}

int PixelIndex(TPixelFormat format, const std::uint8_t* row, std::int32_t x) {
  switch (format) {
    case TPixelFormat::k1bit:
      // The leftmost pixel sits in the highest bit: x = 10 is bit 5 of byte 1.
      return row[x / 8] >> (7 - x % 8) & 1;
    case TPixelFormat::k4bit:
      return x % 2 == 0 ? row[x / 2] >> 4 : row[x / 2] & 0x0F;
    default:
      return row[x];
  }
}

// Changes only the bits of pixel x and keeps its neighbours in the same byte. The index isn't
// masked, so it must fit the format: 0 or 1 for 1-bit, up to 15 for 4-bit.
void SetPixelIndex(TPixelFormat format, std::uint8_t* row, std::int32_t x, int index) {
  const auto value = static_cast<std::uint8_t>(index);
  switch (format) {
    case TPixelFormat::k1bit: {
      const int shift = 7 - x % 8;
      row[x / 8] = static_cast<std::uint8_t>((row[x / 8] & ~(1 << shift)) | value << shift);
      break;
    }
    case TPixelFormat::k4bit:
      row[x / 2] = static_cast<std::uint8_t>(x % 2 == 0 ? (row[x / 2] & 0x0F) | value << 4
                                                        : (row[x / 2] & 0xF0) | value);
      break;
    default:
      row[x] = value;
  }
}

// Adding 31 bits before the division rounds a row up to whole 32-bit words: 5 pixels of 24 bits
// are 120 bits, 151 / 32 = 4 words, 16 bytes. An overflowing width gives no value.
std::optional<std::int64_t> PaddedRowLength(std::int64_t width, int bits) {
  const auto row_bits = CheckedMulAdd(width, bits, 31);
  if (!row_bits) return std::nullopt;
  return *row_bits / 32 * 4;
}

std::int32_t CheckedRowLength(std::int32_t width, std::int32_t height, TPixelFormat format) {
  const auto row = PaddedRowLength(width, BitsPerPixel(format));
  const auto total = row ? CheckedMulAdd(*row, height) : std::nullopt;
  // The row is tested on its own too, because with a height of zero the total says nothing about
  // it.
  if (!total || *total > INT32_MAX || *row > INT32_MAX) {
    throw EInvalidGraphicOperation(
        Format(messages::kInvalidBitmapSize, {std::to_string(width), std::to_string(height)}));
  }
  return static_cast<std::int32_t>(*row);
}

TPalette::TPalette(std::vector<TPaletteEntry> entries) : entries_(std::move(entries)) {
  if (entries_.size() > kMaxPaletteEntries) {
    throw EInvalidGraphicOperation(messages::kPaletteTooLarge);
  }
}

// Copies at most the entries that exist from start on and returns how many: with 16 entries, start
// 10 and count 10 give 6. out needs room for that many.
int TPalette::GetEntries(int start, int count, TPaletteEntry* out) const {
  if (start < 0 || start >= Count() || count <= 0) return 0;
  const int n = std::min(count, Count() - start);
  std::copy_n(entries_.begin() + start, n, out);
  return n;
}

void TBitmap::SetSize(std::int32_t width, std::int32_t height) {
  SetSizeForOverwrite(width, height);
  std::fill_n(pixels_.get(),
              static_cast<std::size_t>(row_length_) * static_cast<std::size_t>(height_),
              std::uint8_t{0});
}

// Leaves the new pixels uninitialised and drops the old ones, so the caller must fill every row,
// padding included, before reading it. The checks and the allocation come before any member
// changes; if one throws, the bitmap is as it was.
void TBitmap::SetSizeForOverwrite(std::int32_t width, std::int32_t height) {
  const std::int32_t row_length = CheckedRowLength(width, height, format_);
  pixels_ = std::make_unique_for_overwrite<std::uint8_t[]>(PixelBytes(width, height, row_length));
  width_ = width;
  height_ = height;
  row_length_ = row_length;
}

// Converts the existing pixels into a separate buffer, so a failure on the way leaves the bitmap
// untouched. The palette itself is kept, and it supplies the colours when the new format is
// indexed.
void TBitmap::SetPixelFormat(TPixelFormat format) {
  if (format == format_) return;
  const std::int32_t row_length = CheckedRowLength(width_, height_, format);
  if (Empty()) {
    // No pixel to convert, however long the other side: no work for it.
    pixels_.reset();
    row_length_ = row_length;
    format_ = format;
    return;
  }
  // Zeroed: 1- and 4-bit pixels are set a few bits at a time.
  auto pixels = std::make_unique<std::uint8_t[]>(PixelBytes(width_, height_, row_length));
  std::vector<TPaletteEntry> table;
  if (IsPaletteFormat(format)) {
    for (int i = 0; i < 1 << BitsPerPixel(format); ++i) {
      // One entry for each index the format can hold, so NearestIndex never picks one too large
      // for its bits.
      table.push_back(ColourOf(palette_, format, i));
    }
  }
  for (std::int32_t r = 0; r < height_; ++r) {
    const std::uint8_t* from = ScanLine(r);
    std::uint8_t* to = pixels.get() + static_cast<std::size_t>(height_ - 1 - r) * row_length;
    for (std::int32_t x = 0; x < width_; ++x) {
      // ReadColour relies on format_ and the old rows, which is why the members are replaced only
      // after the loop.
      WriteColour(format, table, to, x, ReadColour(*this, from, x));
    }
  }
  pixels_ = std::move(pixels);
  row_length_ = row_length;
  format_ = format;
}

TPaletteEntry TBitmap::Colour(int index) const { return ColourOf(palette_, format_, index); }

std::uint8_t* TBitmap::ScanLine(std::int32_t row) {
  return const_cast<std::uint8_t*>(std::as_const(*this).ScanLine(row));
}

// Row 0 is the top of the picture but the last row in memory: with height 3 it starts at 2 *
// row_length_.
const std::uint8_t* TBitmap::ScanLine(std::int32_t row) const {
  if (row < 0 || row >= height_) throw ERangeError(messages::kScanLineOutOfRange);
  return pixels_.get() + static_cast<std::size_t>(height_ - 1 - row) * row_length_;
}

void TBitmap::LoadFromStream(TStream& stream) {
  if (auto* memory = dynamic_cast<TCustomMemoryStream*>(&stream)) {
    // The position may lie outside the data; clamping keeps the pointer and the remaining length
    // within it.
    const std::int64_t at = std::clamp<std::int64_t>(memory->Position(), 0, memory->Size());
    DecodeBmp(memory->Memory() + at, static_cast<std::size_t>(memory->Size() - at), this);
    // Reached only when decoding succeeds; the whole rest of the stream then counts as read, even
    // bytes after the picture.
    memory->SetPosition(memory->Size());
    return;
  }
  // The decoder needs all its bytes in memory, so other kinds of stream are copied first.
  TStreamCopy copy(stream);
  DecodeBmp(copy.Memory(), static_cast<std::size_t>(copy.Size()), this);
}

void TBitmap::SaveToStream(TStream& stream) { EncodeBmp(*this, &stream); }

void TBitmap::LoadFromFile(const std::string& path) {
  // Writers are kept out while the file is open, so the size checked next still holds when it is
  // read.
  TFileStream file(path, os::Access::kRead, os::Sharing::kDenyWrite);
  CheckWholeFileSize(file.Size(), path);
  LoadFromStream(file);
}

void TBitmap::SaveToFile(const std::string& path) {
  TFileStream file = TFileStream::Create(path);
  SaveToStream(file);
}

}  // namespace quern
