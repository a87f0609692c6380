// The one place where little-endian integers are read and written, and where
// sizes taken from untrusted data are multiplied and added with an overflow
// check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace quern {

inline std::uint16_t DecodeFixed16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

inline std::uint32_t DecodeFixed32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

inline std::int32_t DecodeSigned32(const std::uint8_t* p) {
  return static_cast<std::int32_t>(DecodeFixed32(p));
}

inline void EncodeFixed16(std::uint8_t* p, std::uint16_t value) {
  p[0] = static_cast<std::uint8_t>(value);
  p[1] = static_cast<std::uint8_t>(value >> 8);
}

inline void EncodeFixed32(std::uint8_t* p, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// a * b + c over 64-bit signed values; nothing when the result overflows or
// any operand is negative.
inline std::optional<std::int64_t> CheckedMulAdd(std::int64_t a, std::int64_t b,
                                                 std::int64_t c = 0) {
  std::int64_t product;
  std::int64_t sum;
  if (a < 0 || b < 0 || c < 0 || __builtin_mul_overflow(a, b, &product) ||
      __builtin_add_overflow(product, c, &sum)) {
    return std::nullopt;
  }
  return sum;
}

}  // namespace quern
