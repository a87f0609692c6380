// A memory stream whose memory is the caller's byte array itself.
#pragma once

#include "support/Streams.h"

namespace quern {

// Reads take bytes from the array in place; a write past its end lengthens
// the array to exactly the end written (growth zero-filled, no spare bytes).
// "*array" must outlive the stream, and nobody else resizes or reassigns it
// while the stream exists; the stream never releases or truncates it.
class TKvArrayStream : public TMemoryStream {
 public:
  explicit TKvArrayStream(TByteDynArray* array);

 protected:
  std::uint8_t* Realloc(std::int64_t new_capacity) override;

 private:
  TByteDynArray* array_;
};

}  // namespace quern
