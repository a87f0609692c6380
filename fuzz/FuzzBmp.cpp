// Arbitrary bytes as a BMP file: load them as the tool loads a ".bmp"
// argument. What decodes is written back in its own format (colour tables for
// 1-, 4- and 8-bit, 5-6-5 masks for 16-bit) and must read back the same, and
// so must a small image converted to the format the last byte picks; then it
// goes through the 24-bit conversion and the picture payload a store makes.
#include <cstdint>
#include <cstring>
#include <memory>

#include "images/BmpCodec.h"
#include "images/KvGraphics.h"
#include "images/PictureEntry.h"
#include "support/Exceptions.h"

namespace {

using quern::TBitmap;
using quern::TPixelFormat;

// The stored bytes of every row that hold pixels.
bool SameRows(const TBitmap& a, const TBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
  const auto used = static_cast<std::size_t>(
      (std::int64_t{a.Width()} * quern::BitsPerPixel(a.PixelFormat()) + 7) / 8);
  for (std::int32_t r = 0; used > 0 && r < a.Height(); ++r) {
    if (std::memcmp(a.ScanLine(r), b.ScanLine(r), used) != 0) return false;
  }
  return true;
}

void CheckWrittenBack(TBitmap& bitmap) {
  quern::TMemoryStream written;
  bitmap.SaveToStream(written);
  TBitmap back;
  quern::DecodeBmp(written.Memory(), static_cast<std::size_t>(written.Size()), &back);
  const TPixelFormat format = bitmap.PixelFormat();
  const bool own_layout = format != TPixelFormat::kCustom && format != TPixelFormat::kDevice;
  if (own_layout && back.PixelFormat() != format) __builtin_trap();
  if (!SameRows(bitmap, back)) __builtin_trap();
  for (int i = 0; quern::IsPaletteFormat(format) && i < 1 << quern::BitsPerPixel(format); ++i) {
    if (bitmap.Colour(i) != back.Colour(i)) __builtin_trap();
  }
}

// Converting to a palette format searches the palette for every pixel.
constexpr std::int64_t kMaxConvertedPixels = 1 << 16;

void CheckConverted(TBitmap& bitmap, std::uint8_t choice) {
  if (std::int64_t{bitmap.Width()} * bitmap.Height() > kMaxConvertedPixels) return;
  try {
    bitmap.SetPixelFormat(static_cast<TPixelFormat>(choice % 9));
  } catch (const quern::EInvalidGraphicOperation&) {
    return;  // a side too long for the new format's rows
  }
  CheckWrittenBack(bitmap);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quern::TMemoryStream input;
  input.WriteBuffer(data, static_cast<std::int64_t>(size));
  input.SetPosition(0);
  std::unique_ptr<TBitmap> bitmap;
  try {
    bitmap = quern::LoadBitmapFromStream(input);
  } catch (const quern::Exception&) {
    return 0;
  }
  CheckWrittenBack(*bitmap);
  CheckConverted(*bitmap, size > 0 ? data[size - 1] : 0);
  if (bitmap->Empty())
    return 0;  // a store refuses no size, but a payload of none reads back as none
  quern::EncodePicture(*bitmap);
  return 0;
}
