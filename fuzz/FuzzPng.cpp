// Arbitrary bytes as a PNG file: read them as add reads a ".png" file, as it
// is and flattened (the first byte's low bit chooses); a picture read is
// written as extract --png writes it and must read back to the same payload.
#include <cstdint>

#include "images/PngCodec.h"
#include "support/Exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const bool flatten = size > 0 && (data[0] & 1) != 0;
  quern::LoadedPicture read;
  try {
    read = quern::DecodePng(data, size, flatten);
  } catch (const quern::Exception&) {
    return 0;
  }
  quern::TMemoryStream written;
  quern::SavePictureAsPng(read.picture.payload, &written);
  const quern::LoadedPicture back =
      quern::DecodePng(written.Memory(), static_cast<std::size_t>(written.Size()), false);
  if (back.picture.type != read.picture.type || back.picture.payload != read.picture.payload ||
      !back.flattened.empty()) {
    __builtin_trap();
  }
  return 0;
}
