// Many small reads of a stream that mostly go forward (the stored bytes of
// one entry after another) served from a window read ahead in one call: a
// call to the system per entry costs more than comparing its bytes.
#pragma once

#include <cstdint>
#include <memory>

#include "support/Streams.h"

namespace quern {

class TReadWindow {
 public:
  // How far one read looks ahead: as much as a read of the system copies
  // cheaply, in few enough pages that touching them first costs little.
  static constexpr std::int64_t kSize = 256 * 1024;

  TReadWindow() = default;
  // What a window holds is of the streams its owner reads: a copy starts
  // empty, and an assignment empties it.
  TReadWindow(const TReadWindow&) {}
  TReadWindow& operator=(const TReadWindow&) {
    Forget();
    return *this;
  }
  TReadWindow(TReadWindow&&) = default;
  TReadWindow& operator=(TReadWindow&&) = default;

  // The count bytes of stream at offset; valid until the next call. count
  // is at most kSize. A shortfall raises EReadError, as ReadBuffer does.
  const std::uint8_t* Bytes(TStream& stream, std::int64_t offset, std::int64_t count);
  // Lets the bytes read go: the stream is done with, or may change.
  void Forget();

 private:
  TStream* stream_ = nullptr;
  std::int64_t start_ = 0;
  std::int64_t held_ = 0;
  // kSize bytes, left uninitialised: the reads fill them.
  std::unique_ptr<std::uint8_t[]> bytes_;
};

}  // namespace quern
