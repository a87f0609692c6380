// Streams that put zlib (the RFC 1950 format) on top of another stream:
// TCompressionStream is written to and deflates into its destination,
// TDecompressionStream is read from and inflates out of its source.
#pragma once

#include <zlib.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "support/Exceptions.h"
#include "support/Streams.h"

namespace quern {

QUERN_EXCEPTION_CLASS(EZlibError, Exception);
QUERN_EXCEPTION_CLASS(ECompressionError, EZlibError);
QUERN_EXCEPTION_CLASS(EDecompressionError, EZlibError);

namespace messages {
// Whatever zlib reports is raised with this one text.
inline constexpr char kZlibError[] = "error";
}  // namespace messages

// The transfer block between zlib and the underlying stream.
inline constexpr std::int64_t kZlibBufferSize = 8192;

// The common base. The underlying stream is not owned: the caller creates it
// before the zlib stream and destroys it after.
class TCustomZlibStream : public TStream {
 public:
  TCustomZlibStream(const TCustomZlibStream&) = delete;
  TCustomZlibStream& operator=(const TCustomZlibStream&) = delete;

 protected:
  explicit TCustomZlibStream(TStream* stream);
  // Puts the underlying stream back where this stream last left it.
  void RestorePosition();

  TStream* stream_;
  std::int64_t recorded_position_;
  std::array<std::uint8_t, kZlibBufferSize> buffer_{};
};

// Ends and frees a deflate state.
struct DeflateStateEnd {
  void operator()(z_stream* state) const;
};

class TCompressionStream : public TCustomZlibStream {
 public:
  // level_selector 0..3 picks zlib level 0, 1, the default (6) or 9; the tool
  // always passes kDefaultLevel. Raises ECompressionError when zlib cannot
  // start. zlib's state is one that a finished stream of that level left,
  // reset (the same bytes come out as from a new one), or a new one.
  TCompressionStream(int level_selector, TStream* destination);
  // Leaves zlib's state for a later stream of the level. Without a
  // Finish() before it, the destination is left with an incomplete stream.
  ~TCompressionStream() override;

  static constexpr int kDefaultLevel = 2;

  // Compresses count bytes; output reaches the destination in whole blocks.
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  // Writes out everything zlib still holds and the stream's trailer. The
  // destination holds a complete zlib stream only after this.
  void Finish();
  // Raises ECompressionError "Invalid stream operation".
  std::int64_t Read(void* buffer, std::int64_t count) override;
  // Only Seek(0, kCurrent), answering the bytes taken in so far.
  std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override;

 private:
  void WriteBlock(std::int64_t count);

  std::size_t level_;
  std::unique_ptr<z_stream, DeflateStateEnd> zstream_;
};

class TDecompressionStream : public TCustomZlibStream {
 public:
  // Reads compressed bytes from the source's current position on, at most
  // limit of them when limit is not negative. Raises EDecompressionError
  // when zlib cannot start.
  explicit TDecompressionStream(TStream* source, std::int64_t limit = -1);
  ~TDecompressionStream() override;

  // Inflates up to count bytes and answers how many came out: fewer when the
  // source ran out or the zlib stream ended. Damaged data, a wrong checksum
  // at the stream's end included, raises EDecompressionError "error"; what
  // came out before it stays in buffer, and Fault() says what zlib found.
  std::int64_t Read(void* buffer, std::int64_t count) override;
  // Whether the zlib stream has ended: its checksum held over every byte
  // that came out. Nothing more comes out of it then.
  bool Ended() const { return ended_; }
  // The compressed bytes the stream used so far: once it has ended, the
  // length of the zlib stream.
  std::int64_t Consumed() const { return static_cast<std::int64_t>(zstream_.total_in); }
  // zlib's own words for the damage the last read raised (say "incorrect
  // data check"); "" before any.
  const std::string& Fault() const { return fault_; }
  // Raises EDecompressionError "Invalid stream operation".
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  // Seek(0, kCurrent) answers the bytes produced so far; forward moves read
  // and discard the bytes in between; anything else raises.
  std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override;

 private:
  void Skip(std::int64_t count);

  z_stream zstream_{};
  // Compressed bytes the source may still give; negative: no limit.
  std::int64_t left_;
  bool ended_ = false;
  std::string fault_;
};

}  // namespace quern
