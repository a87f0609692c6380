#include "support/ReadWindow.h"

#include "support/Exceptions.h"

namespace quern {

const std::uint8_t* TReadWindow::Bytes(TStream& stream, std::int64_t offset, std::int64_t count) {
  const auto held_end = start_ + static_cast<std::int64_t>(bytes_.size());
  if (&stream == stream_ && offset >= start_ && offset + count <= held_end) {
    return bytes_.data() + (offset - start_);
  }
  // Going on from the window (or near it) reads a whole window ahead; a jump
  // elsewhere reads only what is asked for.
  const bool onwards = &stream == stream_ && offset >= start_ && offset <= held_end + kSize;
  const std::int64_t wanted = onwards ? kSize : count;
  bytes_.resize(static_cast<std::size_t>(wanted));
  stream_ = &stream;
  start_ = offset;
  stream.SetPosition(offset);
  std::int64_t got = 0;
  while (got < wanted) {
    const std::int64_t n = stream.Read(bytes_.data() + got, wanted - got);
    if (n <= 0) break;
    got += n;
  }
  bytes_.resize(static_cast<std::size_t>(got));
  if (got < count) {
    stream_ = nullptr;
    throw EReadError(messages::kStreamRead);
  }
  return bytes_.data();
}

void TReadWindow::Forget() {
  stream_ = nullptr;
  bytes_ = std::vector<std::uint8_t>();
}

}  // namespace quern
