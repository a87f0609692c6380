// SHA-256 (FIPS 180-4), for comparing decoded pixels with the hashes that
// the shared corpus lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quern::testing {

// The digest of data[0 .. size - 1] as 64 lower-case hexadecimal digits.
std::string Sha256Hex(const std::uint8_t* data, std::size_t size);

}  // namespace quern::testing
