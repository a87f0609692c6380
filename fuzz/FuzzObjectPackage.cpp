// Arbitrary bytes as an object package.
#include <cstdint>

#include "driver/ObjectPackage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    quern::ReadObjectPackage(quern::TByteDynArray(data, data + size));
  } catch (const quern::Exception&) {
  }
  return 0;
}
