// Arbitrary bytes as a BMP file: load them as the tool loads a ".bmp"
// argument, and write what decodes back out through the 24-bit conversion.
#include <cstdint>
#include <memory>

#include "images/KvGraphics.h"
#include "support/Exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quern::TMemoryStream input;
  input.WriteBuffer(data, static_cast<std::int64_t>(size));
  input.SetPosition(0);
  try {
    const std::unique_ptr<quern::TBitmap> bitmap = quern::LoadBitmapFromStream(input);
    bitmap->SetPixelFormat(quern::TPixelFormat::k24bit);
    quern::TMemoryStream output;
    bitmap->SaveToStream(output);
  } catch (const quern::Exception&) {
  }
  return 0;
}
