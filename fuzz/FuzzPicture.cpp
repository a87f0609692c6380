// Arbitrary bytes as a picture entry payload: decode them as a backup does,
// write the BMP file a backup writes (with its colour table for 8-bit
// pictures) and read it back; what decodes must also encode back to the
// payload's announced bytes.
#include <cstdint>
#include <cstring>
#include <memory>

#include "images/BmpCodec.h"
#include "images/PictureEntry.h"
#include "support/Exceptions.h"

namespace {

void CheckBackupFile(quern::TBitmap& bitmap, const quern::TByteDynArray& payload) {
  quern::TMemoryStream file;
  bitmap.SaveToStream(file);
  quern::TBitmap back;
  quern::DecodeBmp(file.Memory(), static_cast<std::size_t>(file.Size()), &back);
  if (back.PixelFormat() != bitmap.PixelFormat()) __builtin_trap();
  const quern::TByteDynArray again = quern::EncodePicture(back).payload;
  if (again.size() > payload.size() ||
      std::memcmp(again.data(), payload.data(), again.size()) != 0) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const quern::TByteDynArray payload(data, data + size);
  std::unique_ptr<quern::TBitmap> bitmap;
  try {
    bitmap = quern::DecodePicture(payload);
  } catch (const quern::Exception&) {
    return 0;
  }
  const quern::TByteDynArray encoded = quern::EncodePicture(*bitmap).payload;
  if (encoded.size() > payload.size() || std::memcmp(encoded.data(), data, encoded.size()) != 0) {
    __builtin_trap();
  }
  CheckBackupFile(*bitmap, payload);
  return 0;
}
