// Arbitrary bytes as a picture entry payload: decode them as a backup does;
// what decodes must encode back to the payload's announced bytes.
#include <cstdint>
#include <cstring>
#include <memory>

#include "images/PictureEntry.h"
#include "support/Exceptions.h"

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
  return 0;
}
