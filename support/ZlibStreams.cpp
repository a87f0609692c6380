#include "support/ZlibStreams.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <mutex>
#include <vector>

namespace quern {

namespace {

constexpr int kLevels[] = {Z_NO_COMPRESSION, Z_BEST_SPEED, Z_DEFAULT_COMPRESSION,
                           Z_BEST_COMPRESSION};

using DeflateState = std::unique_ptr<z_stream, DeflateStateEnd>;

// Setting up a deflate state allocates about 256 KiB, which the first stream
// then touches page by page: for a small payload that costs more than the
// compression. A finished stream leaves its state here for the next one,
// which resets it; threads packing at once (a batch's workers) each find
// one, up to kSpareStates of them. One store for the process, not one per
// thread: the Windows runtime can end a thread after freeing its
// thread_local storage and then run the destructors on what is left of it.
class SpareDeflateStates {
 public:
  // Room for every spare up front: giving one back, in a destructor, never
  // allocates.
  SpareDeflateStates() {
    for (std::vector<DeflateState>& spare : spare_) spare.reserve(kSpareStates);
  }
  DeflateState Take(std::size_t level) {
    DeflateState state;
    {
      const std::lock_guard<std::mutex> hold(mutex_);
      std::vector<DeflateState>& spare = spare_[level];
      if (!spare.empty()) {
        state = std::move(spare.back());
        spare.pop_back();
      }
    }
    if (state != nullptr && deflateReset(state.get()) == Z_OK) return state;
    state.reset(new z_stream{});
    if (deflateInit(state.get(), kLevels[level]) < 0) throw ECompressionError(messages::kZlibError);
    return state;
  }
  void Give(std::size_t level, DeflateState state) {
    const std::lock_guard<std::mutex> hold(mutex_);
    std::vector<DeflateState>& spare = spare_[level];
    if (spare.size() < kSpareStates) spare.push_back(std::move(state));
  }

 private:
  static constexpr std::size_t kSpareStates = 16;
  std::mutex mutex_;
  std::array<std::vector<DeflateState>, std::size(kLevels)> spare_;
};

SpareDeflateStates spare_deflate_states;

}  // namespace

void DeflateStateEnd::operator()(z_stream* state) const {
  deflateEnd(state);
  delete state;
}

TCustomZlibStream::TCustomZlibStream(TStream* stream)
    : stream_(stream), recorded_position_(stream->Position()) {}

void TCustomZlibStream::RestorePosition() {
  if (stream_->Position() != recorded_position_) stream_->SetPosition(recorded_position_);
}

// TCompressionStream

TCompressionStream::TCompressionStream(int level_selector, TStream* destination)
    : TCustomZlibStream(destination),
      level_(static_cast<std::size_t>(std::clamp(level_selector, 0, 3))),
      zstream_(spare_deflate_states.Take(level_)) {
  // A stream that a failure ended mid-write left input behind; a reset does
  // not clear it.
  zstream_->next_in = nullptr;
  zstream_->avail_in = 0;
  zstream_->next_out = buffer_.data();
  zstream_->avail_out = static_cast<uInt>(buffer_.size());
}

TCompressionStream::~TCompressionStream() {
  spare_deflate_states.Give(level_, std::move(zstream_));
}

void TCompressionStream::WriteBlock(std::int64_t count) {
  stream_->WriteBuffer(buffer_.data(), count);
  zstream_->next_out = buffer_.data();
  zstream_->avail_out = static_cast<uInt>(buffer_.size());
  recorded_position_ = stream_->Position();
}

std::int64_t TCompressionStream::Write(const void* buffer, std::int64_t count) {
  RestorePosition();
  zstream_->next_in = static_cast<Bytef*>(const_cast<void*>(buffer));
  std::int64_t left = count;
  // zlib counts input in 32 bits; feed it in slices it can take.
  while (left > 0 || zstream_->avail_in > 0) {
    if (zstream_->avail_in == 0) {
      const std::int64_t slice = std::min<std::int64_t>(left, 1 << 30);
      zstream_->avail_in = static_cast<uInt>(slice);
      left -= slice;
    }
    if (deflate(zstream_.get(), Z_NO_FLUSH) < 0) throw ECompressionError(messages::kZlibError);
    if (zstream_->avail_out == 0) WriteBlock(kZlibBufferSize);
  }
  return count;
}

void TCompressionStream::Finish() {
  zstream_->next_in = nullptr;
  zstream_->avail_in = 0;
  RestorePosition();
  for (;;) {
    const int result = deflate(zstream_.get(), Z_FINISH);
    if (result < 0) throw ECompressionError(messages::kZlibError);
    if (result == Z_STREAM_END || zstream_->avail_out > 0) break;
    WriteBlock(kZlibBufferSize);
  }
  const std::int64_t held = kZlibBufferSize - zstream_->avail_out;
  if (held > 0) WriteBlock(held);
}

std::int64_t TCompressionStream::Read(void*, std::int64_t) {
  throw ECompressionError(messages::kInvalidStreamOperation);
}

std::int64_t TCompressionStream::Seek(std::int64_t offset, SeekOrigin origin) {
  if (offset == 0 && origin == SeekOrigin::kCurrent) {
    return static_cast<std::int64_t>(zstream_->total_in);
  }
  throw ECompressionError(messages::kInvalidStreamOperation);
}

// TDecompressionStream

TDecompressionStream::TDecompressionStream(TStream* source, std::int64_t limit)
    : TCustomZlibStream(source), left_(limit) {
  zstream_.next_in = buffer_.data();
  zstream_.avail_in = 0;
  if (inflateInit(&zstream_) < 0) throw EDecompressionError(messages::kZlibError);
}

TDecompressionStream::~TDecompressionStream() { inflateEnd(&zstream_); }

std::int64_t TDecompressionStream::Read(void* buffer, std::int64_t count) {
  if (count <= 0 || ended_) return 0;
  auto* out = static_cast<Bytef*>(buffer);
  std::int64_t produced = 0;
  RestorePosition();
  while (produced < count) {
    bool source_dry = false;
    if (zstream_.avail_in == 0) {
      const std::int64_t wanted = left_ < 0 ? kZlibBufferSize : std::min(left_, kZlibBufferSize);
      const std::int64_t got = wanted > 0 ? stream_->Read(buffer_.data(), wanted) : 0;
      source_dry = got <= 0;
      zstream_.next_in = buffer_.data();
      zstream_.avail_in = static_cast<uInt>(std::max<std::int64_t>(got, 0));
      if (left_ >= 0) left_ -= zstream_.avail_in;
      recorded_position_ = stream_->Position();
    }
    const std::int64_t room = std::min<std::int64_t>(count - produced, 1 << 30);
    zstream_.next_out = out + produced;
    zstream_.avail_out = static_cast<uInt>(room);
    // With no input left zlib may still finish what it holds: the stream's
    // end, and the checksum check there.
    const int result = inflate(&zstream_, Z_NO_FLUSH);
    produced += room - zstream_.avail_out;
    // A stream that asks for a preset dictionary is not one of ours.
    if (result == Z_NEED_DICT || (result < 0 && result != Z_BUF_ERROR)) {
      fault_ = zstream_.msg != nullptr ? zstream_.msg : "needs a preset dictionary";
      throw EDecompressionError(messages::kZlibError);
    }
    ended_ = result == Z_STREAM_END;
    // The zlib stream is complete, or nothing more can come out of it.
    if (ended_ || result == Z_BUF_ERROR || source_dry) break;
  }
  return produced;
}

std::int64_t TDecompressionStream::Write(const void*, std::int64_t) {
  throw EDecompressionError(messages::kInvalidStreamOperation);
}

void TDecompressionStream::Skip(std::int64_t count) {
  constexpr std::int64_t kChunk = 4096;
  std::vector<std::uint8_t> discard(static_cast<std::size_t>(std::min(count, kChunk)));
  for (std::int64_t left = count; left > 0; left -= kChunk) {
    ReadBuffer(discard.data(), std::min(left, kChunk));
  }
}

std::int64_t TDecompressionStream::Seek(std::int64_t offset, SeekOrigin origin) {
  const auto produced = static_cast<std::int64_t>(zstream_.total_out);
  if (origin == SeekOrigin::kCurrent && offset >= 0) {
    Skip(offset);
  } else if (origin == SeekOrigin::kBeginning && offset >= produced) {
    Skip(offset - produced);
  } else {
    throw EDecompressionError(messages::kInvalidStreamOperation);
  }
  return static_cast<std::int64_t>(zstream_.total_out);
}

}  // namespace quern
