#include "images/BmpCodec.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/Coding.h"
#include "support/Exceptions.h"

namespace quern {

namespace {

using std::to_string;

// What the headers say, in the units the decoder works with.
struct Header {
  std::uint32_t header_size = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;  // positive; top_down tells the row order
  bool top_down = false;
  std::uint32_t planes = 1;
  std::uint32_t bits = 0;
  std::uint32_t compression = bmp::kRgb;
  std::uint32_t colours_used = 0;
  std::uint32_t masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha
  std::uint64_t pixel_offset = 0;
};

[[noreturn]] void Invalid(const char* pattern, std::initializer_list<std::string> texts = {}) {
  throw EInvalidGraphic(Format(pattern, texts));
}

// Headers and colour tables that end past the data are a short read.
void RequireBytes(std::size_t size, std::uint64_t end) {
  if (end > size) throw EBmpTooShort(messages::kStreamRead);
}

bool IsBitFields(const Header& h) {
  return h.compression == bmp::kBitFields || h.compression == bmp::kAlphaBitFields;
}

bool IsRle(const Header& h) { return h.compression == bmp::kRle8 || h.compression == bmp::kRle4; }

void ReadCoreHeader(const std::uint8_t* info, Header* h) {
  h->width = DecodeFixed16(info + 4);
  h->height = DecodeFixed16(info + 6);
  h->planes = DecodeFixed16(info + 8);
  h->bits = DecodeFixed16(info + 10);
}

// The masks of a 40-byte header follow it; longer headers hold them (from
// 56 bytes on with the alpha mask).
void ReadMasks(const std::uint8_t* data, std::size_t size, Header* h) {
  if (!IsBitFields(*h)) return;
  const std::size_t at = bmp::kFileHeaderSize + bmp::kInfoHeaderSize;
  const bool after = h->header_size == bmp::kInfoHeaderSize;
  const bool alpha = after ? h->compression == bmp::kAlphaBitFields : h->header_size >= 56;
  const int count = alpha ? 4 : 3;
  if (after) RequireBytes(size, at + 4 * count);
  for (int i = 0; i < count; ++i) h->masks[i] = DecodeFixed32(data + at + 4 * i);
}

void ReadInfoHeader(const std::uint8_t* data, std::size_t size, Header* h) {
  const std::uint8_t* info = data + bmp::kFileHeaderSize;
  h->width = DecodeSigned32(info + 4);
  const std::int64_t height = DecodeSigned32(info + 8);
  h->top_down = height < 0;
  h->height = h->top_down ? -height : height;
  h->planes = DecodeFixed16(info + 12);
  h->bits = DecodeFixed16(info + 14);
  h->compression = DecodeFixed32(info + 16);
  h->colours_used = DecodeFixed32(info + 32);
  ReadMasks(data, size, h);
}

Header ReadHeader(const std::uint8_t* data, std::size_t size) {
  RequireBytes(size, bmp::kFileHeaderSize);
  if (data[0] != 'B' || data[1] != 'M') throw EInvalidGraphic(messages::kInvalidBitmap);
  RequireBytes(size, bmp::kFileHeaderSize + 4);
  Header h;
  h.pixel_offset = DecodeFixed32(data + 10);
  h.header_size = DecodeFixed32(data + bmp::kFileHeaderSize);
  static constexpr std::uint32_t kSupported[] = {12, 40, 52, 56, 64, 108, 124};
  if (std::find(std::begin(kSupported), std::end(kSupported), h.header_size) ==
      std::end(kSupported)) {
    Invalid(messages::kBmpHeaderSize, {to_string(h.header_size)});
  }
  RequireBytes(size, bmp::kFileHeaderSize + std::uint64_t{h.header_size});
  if (h.header_size == bmp::kCoreHeaderSize) {
    ReadCoreHeader(data + bmp::kFileHeaderSize, &h);
  } else {
    ReadInfoHeader(data, size, &h);
  }
  return h;
}

// The 64-byte second version of the core header uses codes 3 and 4 for
// compressions this decoder does not know.
bool CompressionFits(const Header& h) {
  if (h.header_size == bmp::kCoreV2HeaderSize && h.compression > bmp::kRle4) return false;
  switch (h.compression) {
    case bmp::kRgb:
      return true;
    case bmp::kRle8:
      return h.bits == 8 && h.header_size != bmp::kCoreHeaderSize;
    case bmp::kRle4:
      return h.bits == 4 && h.header_size != bmp::kCoreHeaderSize;
    case bmp::kBitFields:
    case bmp::kAlphaBitFields:
      return h.bits == 16 || h.bits == 32;
    default:
      return false;
  }
}

// A mask must be one run of set bits inside the pixel (or 0: a channel that
// is always 0).
bool MaskFits(std::uint32_t mask, std::uint32_t bits) {
  if (mask == 0) return true;
  if (bits < 32 && mask >> bits != 0) return false;
  const std::uint32_t field = mask >> std::countr_zero(mask);
  return (field & (field + 1)) == 0;
}

void CheckHeader(const Header& h) {
  if (h.width < 0 || h.height > INT32_MAX) {
    Invalid(messages::kBmpSize, {to_string(h.width), to_string(h.height)});
  }
  if (h.planes != 1) Invalid(messages::kBmpPlanes, {to_string(h.planes)});
  if (!CompressionFits(h)) {
    Invalid(messages::kBmpCompression, {to_string(h.compression), to_string(h.bits)});
  }
  static constexpr std::uint32_t kBits[] = {1, 4, 8, 16, 24, 32};
  if (std::find(std::begin(kBits), std::end(kBits), h.bits) == std::end(kBits)) {
    Invalid(messages::kBmpBitCount, {to_string(h.bits)});
  }
  if (h.bits <= 8 && h.colours_used > 1u << h.bits) {
    Invalid(messages::kBmpColourCount, {to_string(h.colours_used), to_string(h.bits)});
  }
  for (const std::uint32_t mask : h.masks) {
    if (IsBitFields(h) && !MaskFits(mask, h.bits)) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(mask));
      Invalid(messages::kBmpBitMask, {hex});
    }
  }
}

// The colour table of a 1-, 4- or 8-bit image. Core headers give 3-byte
// entries and no count: the table then runs up to the pixel data.
std::vector<TPaletteEntry> ReadColourTable(const Header& h, const std::uint8_t* data,
                                           std::size_t size) {
  if (h.bits > 8) return {};
  const std::uint64_t at = bmp::kFileHeaderSize + std::uint64_t{h.header_size};
  const bool core = h.header_size == bmp::kCoreHeaderSize;
  const std::uint64_t entry_size = core ? 3 : 4;
  std::uint64_t count = h.colours_used != 0 ? h.colours_used : 1u << h.bits;
  if (core && h.pixel_offset >= at) count = std::min(count, (h.pixel_offset - at) / 3);
  RequireBytes(size, at + count * entry_size);
  std::vector<TPaletteEntry> table(static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < table.size(); ++i) {
    const std::uint8_t* e = data + at + i * entry_size;
    table[i] = {e[2], e[1], e[0], 0};
  }
  return table;
}

bool MasksAre(const Header& h, std::uint32_t red, std::uint32_t green, std::uint32_t blue) {
  return h.masks[0] == red && h.masks[1] == green && h.masks[2] == blue;
}

TPixelFormat ChooseFormat(const Header& h) {
  switch (h.bits) {
    case 1:
      return TPixelFormat::k1bit;
    case 4:
      return TPixelFormat::k4bit;
    case 8:
      return TPixelFormat::k8bit;
    case 16:
      if (!IsBitFields(h) || MasksAre(h, 0x7C00, 0x03E0, 0x001F)) return TPixelFormat::k15bit;
      return MasksAre(h, 0xF800, 0x07E0, 0x001F) ? TPixelFormat::k16bit : TPixelFormat::kCustom;
    case 24:
      return TPixelFormat::k24bit;
    default:
      if (!IsBitFields(h) || MasksAre(h, 0xFF0000, 0xFF00, 0xFF)) return TPixelFormat::k32bit;
      return TPixelFormat::kCustom;
  }
}

// The bytes of one stored row that hold pixels, padding left out.
std::int64_t UsedRowBytes(const Header& h) { return (h.width * h.bits + 7) / 8; }

// Refuses an image whose pixel data cannot be in the file before anything is
// allocated for it.
void CheckPixelData(const Header& h, std::size_t size) {
  if (h.width == 0 || h.height == 0) return;
  const std::uint64_t available = h.pixel_offset < size ? size - h.pixel_offset : 0;
  if (IsRle(h)) {
    const auto limit =
        CheckedMulAdd(static_cast<std::int64_t>(available), bmp::kMaxRlePixelsPerByte);
    if (!limit || h.width * h.height > *limit) {
      Invalid(messages::kBmpRleTooLarge,
              {to_string(h.width), to_string(h.height), to_string(available)});
    }
    return;
  }
  // The last row's padding may be missing.
  const auto needed = CheckedMulAdd(*PaddedRowLength(h.width, static_cast<int>(h.bits)),
                                    h.height - 1, UsedRowBytes(h));
  if (!needed || static_cast<std::uint64_t>(*needed) > available) {
    Invalid(messages::kBmpPixelsShort);
  }
}

// The bitmap row that file row y (0 = the first stored) lands on.
std::int32_t BitmapRow(const Header& h, std::int64_t y) {
  return static_cast<std::int32_t>(h.top_down ? y : h.height - 1 - y);
}

struct Channel {
  std::uint32_t mask = 0;
  int shift = 0;
  std::uint32_t max = 1;
};

Channel MakeChannel(std::uint32_t mask) {
  if (mask == 0) return {};
  const int shift = std::countr_zero(mask);
  return {mask, shift, mask >> shift};
}

std::uint8_t Extract(std::uint32_t pixel, const Channel& c) {
  return ScaleChannel((pixel & c.mask) >> c.shift, c.max);
}

// One row of a bit-field layout that has no pixel format of its own, scaled
// to blue, green, red, alpha.
void DecodeBitFieldsRow(const Header& h, const std::uint8_t* from, std::uint8_t* to) {
  Channel channels[4];
  for (int i = 0; i < 4; ++i) channels[i] = MakeChannel(h.masks[i]);
  for (std::int64_t x = 0; x < h.width; ++x) {
    const std::uint32_t pixel =
        h.bits == 16 ? DecodeFixed16(from + 2 * x) : DecodeFixed32(from + 4 * x);
    to[4 * x] = Extract(pixel, channels[2]);
    to[4 * x + 1] = Extract(pixel, channels[1]);
    to[4 * x + 2] = Extract(pixel, channels[0]);
    to[4 * x + 3] = Extract(pixel, channels[3]);
  }
}

// Fills every byte of the bitmap's rows: custom rows are whole pixels, the
// padding of other rows is cleared.
void DecodeRows(const Header& h, const std::uint8_t* data, TBitmap* bitmap) {
  const std::int64_t row_length = *PaddedRowLength(h.width, static_cast<int>(h.bits));
  const bool custom = bitmap->PixelFormat() == TPixelFormat::kCustom;
  const auto used = static_cast<std::size_t>(UsedRowBytes(h));
  const auto padding = static_cast<std::size_t>(bitmap->RowLength()) - used;
  for (std::int64_t y = 0; y < h.height; ++y) {
    const std::uint8_t* from = data + h.pixel_offset + y * row_length;
    std::uint8_t* to = bitmap->ScanLine(BitmapRow(h, y));
    if (custom) {
      DecodeBitFieldsRow(h, from, to);
    } else {
      std::memcpy(to, from, used);
      std::memset(to + used, 0, padding);
    }
  }
}

// Writes count pixels from x on in file row y, dropping those outside the
// image; pixel i takes the high or low half of value[i / 2] for RLE4 and
// value[i] for RLE8 (step 0 repeats value[0], or its two halves).
class RleCursor {
 public:
  RleCursor(const Header& h, TBitmap* bitmap) : h_(h), bitmap_(bitmap) {}

  void Put(const std::uint8_t* values, std::int64_t count, bool repeat) {
    const bool rle4 = h_.compression == bmp::kRle4;
    const std::int64_t end = std::min(x_ + count, h_.width);
    std::uint8_t* row = end > x_ ? bitmap_->ScanLine(BitmapRow(h_, y_)) : nullptr;
    for (std::int64_t i = 0; x_ + i < end; ++i) {
      const std::uint8_t byte = values[repeat ? 0 : (rle4 ? i / 2 : i)];
      const int index = rle4 ? (i % 2 == 0 ? byte >> 4 : byte & 0x0F) : byte;
      SetPixelIndex(bitmap_->PixelFormat(), row, static_cast<std::int32_t>(x_ + i), index);
    }
    x_ += count;
  }
  void NextLine() { x_ = 0, ++y_; }
  void Move(std::uint8_t dx, std::uint8_t dy) { x_ += dx, y_ += dy; }
  bool Done() const { return y_ >= h_.height; }

 private:
  const Header& h_;
  TBitmap* bitmap_;
  std::int64_t x_ = 0;
  std::int64_t y_ = 0;
};

// Every step takes at least two bytes, so the loop ends with the data.
void DecodeRle(const Header& h, const std::uint8_t* data, std::size_t size, TBitmap* bitmap) {
  const std::uint8_t* p = data + h.pixel_offset;
  const std::uint8_t* const end = data + size;
  RleCursor cursor(h, bitmap);
  while (end - p >= 2 && !cursor.Done()) {
    const std::uint8_t count = p[0], value = p[1];
    p += 2;
    if (count > 0) {
      cursor.Put(&value, count, true);
    } else if (value == 0) {
      cursor.NextLine();
    } else if (value == 1) {
      return;
    } else if (value == 2) {
      if (end - p < 2) Invalid(messages::kBmpRleShort);
      cursor.Move(p[0], p[1]);
      p += 2;
    } else {
      const std::int64_t bytes = h.compression == bmp::kRle4 ? (value + 1) / 2 : value;
      const std::int64_t padded = bytes + bytes % 2;
      if (end - p < padded) Invalid(messages::kBmpRleShort);
      cursor.Put(p, value, false);
      p += padded;
    }
  }
}

// The file header, the information header, the 5-6-5 masks of a 16-bit
// bitmap and the colour table of a palette format.
std::vector<std::uint8_t> EncodeHeaders(const BmpLayout& layout, std::uint32_t image_size) {
  const TPixelFormat format = layout.format;
  const bool masks = format == TPixelFormat::k16bit;
  const std::uint32_t colours = IsPaletteFormat(format) ? 1u << BitsPerPixel(format) : 0;
  const std::uint32_t offset =
      bmp::kFileHeaderSize + bmp::kInfoHeaderSize + (masks ? 12 : 0) + 4 * colours;
  std::vector<std::uint8_t> head(offset);
  head[0] = 'B';
  head[1] = 'M';
  EncodeFixed32(&head[2], offset + image_size);
  EncodeFixed32(&head[10], offset);
  std::uint8_t* info = &head[bmp::kFileHeaderSize];
  EncodeFixed32(info, bmp::kInfoHeaderSize);
  EncodeFixed32(info + 4, static_cast<std::uint32_t>(layout.width));
  EncodeFixed32(info + 8, static_cast<std::uint32_t>(layout.height));
  EncodeFixed16(info + 12, 1);
  EncodeFixed16(info + 14, static_cast<std::uint16_t>(BitsPerPixel(format)));
  EncodeFixed32(info + 16, masks ? bmp::kBitFields : bmp::kRgb);
  EncodeFixed32(info + 20, image_size);
  std::uint8_t* after = info + bmp::kInfoHeaderSize;
  if (masks) {
    for (const std::uint32_t mask : {0xF800u, 0x07E0u, 0x001Fu}) {
      EncodeFixed32(after, mask);
      after += 4;
    }
  }
  for (std::uint32_t i = 0; i < colours && i < layout.colours.size(); ++i, after += 4) {
    const TPaletteEntry& c = layout.colours[i];
    after[0] = c.blue;
    after[1] = c.green;
    after[2] = c.red;
  }
  return head;
}

}  // namespace

void DecodeBmp(const std::uint8_t* data, std::size_t size, TBitmap* bitmap) {
  if (size == 0) {
    bitmap->SetSize(0, 0);
    return;
  }
  const Header h = ReadHeader(data, size);
  CheckHeader(h);
  std::vector<TPaletteEntry> table = ReadColourTable(h, data, size);
  CheckPixelData(h, size);
  bitmap->SetSize(0, 0);
  bitmap->SetPixelFormat(ChooseFormat(h));
  bitmap->SetPalette(TPalette(std::move(table)));
  const auto width = static_cast<std::int32_t>(h.width);
  const auto height = static_cast<std::int32_t>(h.height);
  if (IsRle(h)) {
    // Run-length data may leave pixels unset: they are index 0.
    bitmap->SetSize(width, height);
    if (!bitmap->Empty()) DecodeRle(h, data, size, bitmap);
  } else {
    bitmap->SetSizeForOverwrite(width, height);
    if (!bitmap->Empty()) DecodeRows(h, data, bitmap);
  }
}

void EncodeBmpHeaders(const BmpLayout& layout, TStream* stream) {
  // Below 2^31: no bitmap is larger.
  const auto image_size =
      static_cast<std::uint32_t>(CheckedRowLength(layout.width, layout.height, layout.format)) *
      static_cast<std::uint32_t>(layout.height);
  const std::vector<std::uint8_t> head = EncodeHeaders(layout, image_size);
  stream->WriteBuffer(head.data(), static_cast<std::int64_t>(head.size()));
}

void EncodeBmp(const TBitmap& bitmap, TStream* stream) {
  BmpLayout layout{bitmap.Width(), bitmap.Height(), bitmap.PixelFormat(), {}};
  if (IsPaletteFormat(layout.format)) {
    for (int i = 0; i < 1 << BitsPerPixel(layout.format); ++i) {
      layout.colours.push_back(bitmap.Colour(i));
    }
  }
  EncodeBmpHeaders(layout, stream);
  // The stored rows are already a BMP's: bottom-up, padded to 4 bytes.
  const auto image_size =
      static_cast<std::int64_t>(bitmap.RowLength()) * static_cast<std::int64_t>(bitmap.Height());
  if (image_size > 0) stream->WriteBuffer(bitmap.ScanLine(bitmap.Height() - 1), image_size);
}

}  // namespace quern
