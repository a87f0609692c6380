// Arbitrary bytes as a PCX file: load them as the tool loads a ".pcx"
// argument; what loads is written back and must read back the same. The same
// bytes, run-length encoded and decoded, must come back unchanged.
#include <cstdint>
#include <cstring>

#include "images/KvJvPcx.h"
#include "support/Exceptions.h"

namespace {

using quern::TBitmap;
using quern::TPixelFormat;

bool SamePixels(const TBitmap& a, const TBitmap& b) {
  const TPixelFormat format = a.PixelFormat();
  if (format != b.PixelFormat() || a.Width() != b.Width() || a.Height() != b.Height()) return false;
  for (std::int32_t r = 0; r < a.Height(); ++r) {
    const std::uint8_t* row_a = a.ScanLine(r);
    const std::uint8_t* row_b = b.ScanLine(r);
    if (format == TPixelFormat::k8bit || format == TPixelFormat::k24bit) {
      const std::size_t bytes = static_cast<std::size_t>(a.Width()) * BitsPerPixel(format) / 8;
      if (std::memcmp(row_a, row_b, bytes) != 0) return false;
      continue;
    }
    for (std::int32_t x = 0; x < a.Width(); ++x) {
      if (PixelIndex(format, row_a, x) != PixelIndex(format, row_b, x)) return false;
    }
  }
  return true;
}

void CheckRleRoundTrip(const std::uint8_t* data, std::size_t size) {
  quern::TMemoryStream raw, code, back;
  raw.WriteBuffer(data, static_cast<std::int64_t>(size));
  quern::RleEncodeStream(raw, code);
  quern::RleDecodeStream(code, back);
  if (back.Size() != raw.Size() || (size > 0 && std::memcmp(back.Memory(), data, size) != 0)) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CheckRleRoundTrip(data, size);
  quern::TMemoryStream input;
  input.WriteBuffer(data, static_cast<std::int64_t>(size));
  input.SetPosition(0);
  quern::TJvPcx image;
  try {
    image.LoadFromStream(input);
  } catch (const quern::Exception&) {
    return 0;
  }
  quern::TMemoryStream output;
  try {
    image.SaveToStream(output);
  } catch (const quern::EPcxError&) {
    return 0;  // an empty image, which the header cannot describe
  }
  output.SetPosition(0);
  quern::TJvPcx back;
  back.LoadFromStream(output);
  if (!SamePixels(image, back)) __builtin_trap();
  return 0;
}
