#include "support/ReadWindow.h"

#include <stdexcept>

#include "support/Exceptions.h"

namespace quern {

const std::uint8_t* TReadWindow::Bytes(TStream& stream, std::int64_t offset, std::int64_t count) {
  if (count > kSize) throw std::length_error("TReadWindow::Bytes: more than the window asked for");
  const std::int64_t held_end = start_ + held_;
  if (&stream == stream_ && offset >= start_ && offset + count <= held_end) {
    return bytes_.get() + (offset - start_);
  }
  // Going on from the window (or near it) reads a whole window ahead; a jump
  // elsewhere reads only what is asked for.
  const bool onwards = &stream == stream_ && offset >= start_ && offset <= held_end + kSize;
  const std::int64_t wanted = onwards ? kSize : count;
  if (!bytes_) bytes_.reset(new std::uint8_t[kSize]);
  stream_ = &stream;
  start_ = offset;
  stream.SetPosition(offset);
  std::int64_t got = 0;
  while (got < wanted) {
    const std::int64_t n = stream.Read(bytes_.get() + got, wanted - got);
    if (n <= 0) break;
    got += n;
  }
  held_ = got;
  if (got < count) {
    stream_ = nullptr;
    throw EReadError(messages::kStreamRead);
  }
  return bytes_.get();
}

void TReadWindow::Forget() {
  stream_ = nullptr;
  held_ = 0;
  bytes_.reset();
}

}  // namespace quern
