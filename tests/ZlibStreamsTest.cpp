// The zlib streams: the format they write, and how reads end.
#include <gtest/gtest.h>
#include <zlib.h>

#include "support/KvArrayStream.h"
#include "support/ZlibStreams.h"

namespace quern {
namespace {

// The array stream is moved to the end of prefix first, so the compressed bytes follow it and the
// caller gets both in one array. Finish is called by hand because out is returned while zip still
// exists: output held back until zip's destruction could miss the returned array.
TByteDynArray Deflate(const TByteDynArray& payload, TByteDynArray prefix = {}) {
  TByteDynArray out = std::move(prefix);
  TKvArrayStream array(&out);
  array.Seek(0, SeekOrigin::kEnd);
  TCompressionStream zip(TCompressionStream::kDefaultLevel, &array);
  zip.WriteBuffer(payload.data(), static_cast<std::int64_t>(payload.size()));
  zip.Finish();
  return out;
}

// The result is always count bytes long, with zeros after the first *produced bytes when the data
// ends early. If Read raises, *produced keeps the value the caller gave it.
TByteDynArray Inflate(TByteDynArray compressed, std::int64_t count, std::int64_t* produced) {
  TByteDynArray out(static_cast<std::size_t>(count));
  TKvArrayStream array(&compressed);
  TDecompressionStream unzip(&array);
  *produced = unzip.Read(out.data(), count);
  return out;
}

TByteDynArray Sample(std::size_t length) {
  TByteDynArray bytes(length);
  // The cast keeps the low byte: index 5000 gives 35000 ^ 156, whose low byte is 36. The shifted
  // term stretches the repeat from 256 bytes to 8192, so a block taken from the wrong place is
  // likely to show.
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>((i * 7) ^ (i >> 5));
  return bytes;
}

TEST(ZlibStreamsTest, CompressedBytesAreACompleteZlibStream) {
  for (std::size_t length : {0u, 1u, 17u, 8192u, 100000u}) {
    const TByteDynArray payload = Sample(length);
    const TByteDynArray packed = Deflate(payload);
    // Two header bytes and a four-byte checksum are the least a zlib stream can have around its
    // data. Stopping here on a shorter result keeps the indexing from n - 4 within the array.
    ASSERT_GE(packed.size(), 6u);
    EXPECT_EQ(packed[0], 0x78);
    EXPECT_EQ(packed[1], 0x9C);
    // Adler-32 starts from 1, so the empty payload has checksum 1, not 0.
    const uLong adler = adler32(1, payload.data(), static_cast<uInt>(payload.size()));
    const std::size_t n = packed.size();
    // The checksum is stored with its highest byte first. That byte is widened to uLong before the
    // shift by 24, because as an int a value of 0x80 or more would reach the sign bit.
    EXPECT_EQ(
        (uLong(packed[n - 4]) << 24 | packed[n - 3] << 16 | packed[n - 2] << 8 | packed[n - 1]),
        adler);
    std::int64_t produced = 0;
    EXPECT_EQ(Inflate(packed, static_cast<std::int64_t>(length), &produced), payload);
    EXPECT_EQ(produced, static_cast<std::int64_t>(length));
  }
}

TEST(ZlibStreamsTest, EveryStreamWritesWhatANewZlibStateWould) {
  // The thread's deflate state passes from stream to stream, also from one
  // left unfinished.
  {
    // The inner block destroys this stream without a Finish, so the streams made in the loop below
    // come after an unfinished one on the same thread.
    TByteDynArray out;
    TKvArrayStream array(&out);
    TCompressionStream abandoned(TCompressionStream::kDefaultLevel, &array);
    const TByteDynArray payload = Sample(50000);
    abandoned.WriteBuffer(payload.data(), static_cast<std::int64_t>(payload.size()));
  }
  // The short payload follows the long one, so window contents or settings left over from 100000
  // bytes would show up as a difference from compress2.
  for (std::size_t length : {100000u, 17u, 3000u}) {
    const TByteDynArray payload = Sample(length);
    TByteDynArray expected(compressBound(static_cast<uLong>(length)));
    // compress2 reads this as the room available and overwrites it with the length written.
    // compressBound gives the worst case, so the room suffices, and the array is cut to the real
    // length before the comparison.
    uLongf expected_length = static_cast<uLongf>(expected.size());
    ASSERT_EQ(compress2(expected.data(), &expected_length, payload.data(),
                        static_cast<uLong>(length), Z_DEFAULT_COMPRESSION),
              Z_OK);
    expected.resize(expected_length);
    EXPECT_EQ(Deflate(payload), expected) << length;
  }
}

TEST(ZlibStreamsTest, CompressionStartsAtTheDestinationsPosition) {
  const TByteDynArray packed = Deflate(Sample(100), {1, 2, 3});
  // The three prefix bytes keep indexes 0 to 2, so the zlib header begins at index 3.
  EXPECT_EQ(packed[0], 1);
  EXPECT_EQ(packed[3], 0x78);
}

TEST(ZlibStreamsTest, AReadPastTheDataReturnsWhatCameOut) {
  const TByteDynArray payload = Sample(1000);
  TByteDynArray packed = Deflate(payload);
  // Bytes after the stream must not make the read wait for more output.
  packed.insert(packed.end(), 5000, 0x55);
  std::int64_t produced = 0;
  // 4000 bytes are asked for and 1000 exist, so out keeps 3000 unused bytes at its end; the
  // comparison below covers just the payload's range.
  const TByteDynArray out = Inflate(packed, 4000, &produced);
  EXPECT_EQ(produced, 1000);
  EXPECT_TRUE(std::equal(payload.begin(), payload.end(), out.begin()));
}

TEST(ZlibStreamsTest, AReadThatReachesTheEndSaysSoAndHowManyBytesTheStreamUsed) {
  const TByteDynArray payload = Sample(3000);
  const TByteDynArray packed = Deflate(payload);
  const auto length = static_cast<std::int64_t>(packed.size());
  TByteDynArray trailed = packed;
  trailed.insert(trailed.end(), 100, 0x55);
  // {limit, whether the end is in reach}: the checksum's last byte is the
  // stream's end.
  for (const auto& [limit, ends] : {std::pair<std::int64_t, bool>{-1, true},
                                    {length, true},
                                    {length - 1, false},
                                    {length - 100, false}}) {
    // A limit of -1 lets the stream read into the 100 trailing bytes, yet Consumed must still
    // count just the compressed ones. With length - 1 the checksum lacks a byte, so the end is not
    // reached even though the payload's data is all there.
    SCOPED_TRACE(limit);
    TKvArrayStream source(&trailed);
    TDecompressionStream unzip(&source, limit);
    TByteDynArray out(4000);
    const std::int64_t produced = unzip.Read(out.data(), 4000);
    EXPECT_EQ(unzip.Ended(), ends);
    if (ends) {
      EXPECT_EQ(produced, 3000);
      EXPECT_EQ(unzip.Consumed(), length);
      EXPECT_EQ(unzip.Read(out.data(), 1), 0);
    }
    // The source may be read ahead of what was consumed, but not past the limit or, without one,
    // past its own size.
    EXPECT_LE(source.Position(), limit < 0 ? source.Size() : limit);
  }
  // The payload read to its last byte has not reached the checksum yet; one
  // more read gives nothing and ends the stream.
  TByteDynArray copy = packed;
  TKvArrayStream source(&copy);
  TDecompressionStream unzip(&source, length);
  TByteDynArray out(3000);
  unzip.ReadBuffer(out.data(), 3000);
  EXPECT_EQ(out, payload);
  std::uint8_t beyond = 0;
  EXPECT_EQ(unzip.Read(&beyond, 1), 0);
  EXPECT_TRUE(unzip.Ended());
  EXPECT_EQ(unzip.Consumed(), length);
}

TEST(ZlibStreamsTest, AWrongChecksumRaisesAndSaysWhatZlibFound) {
  TByteDynArray packed = Deflate(Sample(3000));
  // The last byte belongs to the checksum, so the compressed data itself stays valid and just the
  // final comparison can fail.
  packed.back() ^= 0x01;
  TKvArrayStream source(&packed);
  TDecompressionStream unzip(&source);
  // One byte more than the payload makes the read go on to the checksum; a read of exactly 3000
  // could stop before it.
  TByteDynArray out(3001);
  EXPECT_THROW(unzip.Read(out.data(), 3001), EDecompressionError);
  EXPECT_EQ(unzip.Fault(), "incorrect data check");
}

TEST(ZlibStreamsTest, DamagedDataRaisesWithTheFixedText) {
  const TByteDynArray cases[] = {
      {0x12, 0x34, 0x56, 0x78},                    // no zlib header
      {0x78, 0xBB, 0x00, 0x00, 0x00, 0x01, 0x00},  // asks for a preset dictionary
      {0x78, 0x9C, 0xFF, 0xFF, 0xFF, 0xFF},        // invalid block type
  };
  for (const TByteDynArray& bytes : cases) {
    std::int64_t produced = 0;
    try {
      Inflate(bytes, 10, &produced);
      // Reached when Inflate returns normally, which would otherwise let a damaged case pass
      // unnoticed.
      FAIL() << "no exception";
    } catch (const EDecompressionError& e) {
      EXPECT_STREQ(e.what(), "error");
    }
  }
}

TEST(ZlibStreamsTest, OperationsAStreamDoesNotOfferRaise) {
  TByteDynArray bytes;
  TKvArrayStream array(&bytes);
  std::uint8_t byte = 0;
  {
    TCompressionStream zip(TCompressionStream::kDefaultLevel, &array);
    EXPECT_THROW(zip.Read(&byte, 1), ECompressionError);
    EXPECT_THROW(zip.Seek(1, SeekOrigin::kCurrent), ECompressionError);
    EXPECT_THROW(zip.Size(), ECompressionError);
    zip.WriteBuffer("abc", 3);
    EXPECT_EQ(zip.Position(), 3);
  }
  TByteDynArray packed = Deflate(Sample(10000));
  TKvArrayStream source(&packed);
  TDecompressionStream unzip(&source);
  EXPECT_THROW(unzip.Write(&byte, 1), EDecompressionError);
  // Seeking forward works on a decompression stream, while going back to 10 raises. The failed
  // seek must leave the position at 5000, which the next byte read confirms.
  EXPECT_EQ(unzip.Seek(5000, SeekOrigin::kBeginning), 5000);
  EXPECT_THROW(unzip.Seek(10, SeekOrigin::kBeginning), EDecompressionError);
  unzip.ReadBuffer(&byte, 1);
  EXPECT_EQ(byte, Sample(10000)[5000]);
}

}  // namespace
}  // namespace quern
