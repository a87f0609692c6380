/*
 * Exercises loading bitmaps from streams and files, and copying pixel rectangles between a bitmap
 * and a raw buffer. The load tests build a valid file in memory with BmpFile, alter single header
 * fields with With32, and check either the bytes handed to the decoder or the decoded pixels. The
 * copy tests mostly fill a buffer with Pattern, copy it into a zeroed bitmap from Blank and
 * compare the result byte by byte, some of them copying back as well. Each test builds its own
 * bitmaps and buffers, so the tests can run in any order.
 */
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "images/BmpCodec.h"
#include "images/KvGraphics.h"
#include "support/Coding.h"
#include "support/Exceptions.h"
#include "tests/TestSupport.h"

namespace quern {
namespace {

using testing::Bytes;

// Keeps the bytes the load operation is handed instead of decoding them.
class CapturingBitmap : public TBitmap {
 public:
  void LoadFromStream(TStream& stream) override {
    // Measured from the current position, so only what a decoder would still have to read is kept.
    handed.resize(static_cast<std::size_t>(stream.Size() - stream.Position()));
    stream.ReadBuffer(handed.data(), static_cast<std::int64_t>(handed.size()));
  }
  Bytes handed;
};

// Byte i of row r holds r * 16 + i, which tells rows and columns apart as long as a row has at
// most 16 bytes. A 24-bit row of 5 pixels just fits, with 15 colour bytes and one of padding.
Bytes BmpFile(TPixelFormat format, int width, int height) {
  TBitmap bitmap;
  bitmap.SetPixelFormat(format);
  bitmap.SetSize(width, height);
  for (int r = 0; r < height; ++r) {
    for (int i = 0; i < bitmap.RowLength(); ++i)
      bitmap.ScanLine(r)[i] = static_cast<std::uint8_t>(r * 16 + i);
  }
  TMemoryStream stream;
  bitmap.SaveToStream(stream);
  return Bytes(stream.Memory(), stream.Memory() + stream.Size());
}

// Works on its own copy, so the caller's bytes stay as they were and calls can be nested. The
// array must hold at least offset + 4 bytes.
Bytes With32(Bytes bytes, std::size_t offset, std::uint32_t value) {
  EncodeFixed32(&bytes[offset], value);
  return bytes;
}

TEST(KvGraphicsTest, HeaderFixClearsTheImageSizeOfUncompressedImagesOnly) {
  const Bytes plain = With32(BmpFile(TPixelFormat::k24bit, 2, 2), bmp::kImageSizeOffset, 12345);
  // With the short core header, offset 34 is no longer a header field, so the four bytes put there
  // must come through unchanged.
  Bytes core(40, 0);
  core[0] = 'B', core[1] = 'M';
  EncodeFixed32(&core[14], bmp::kCoreHeaderSize);
  EncodeFixed32(&core[34], 0xDEADBEEF);
  struct Case {
    const char* what;
    Bytes given;
    Bytes handed;
  };
  // The image size takes up bytes 34 to 37: 38 bytes are the shortest input that holds it whole,
  // and 37 must pass as they are. Run-length data keeps its size, because there the length cannot
  // be worked out from width and height.
  const Case cases[] = {
      {"uncompressed", plain, With32(plain, bmp::kImageSizeOffset, 0)},
      {"no signature looked at", With32(plain, 0, 0),
       With32(With32(plain, 0, 0), bmp::kImageSizeOffset, 0)},
      {"38 bytes", Bytes(plain.begin(), plain.begin() + 38),
       With32(Bytes(plain.begin(), plain.begin() + 38), bmp::kImageSizeOffset, 0)},
      {"37 bytes", Bytes(plain.begin(), plain.begin() + 37),
       Bytes(plain.begin(), plain.begin() + 37)},
      {"run-length", With32(plain, bmp::kCompressionOffset, bmp::kRle8),
       With32(plain, bmp::kCompressionOffset, bmp::kRle8)},
      {"core header", core, core},
      {"nothing", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TMemoryStream stream;
    stream.WriteBuffer(c.given.data(), static_cast<std::int64_t>(c.given.size()));
    stream.SetPosition(0);
    CapturingBitmap bitmap;
    LoadBitmapFromStream(stream, bitmap);
    EXPECT_EQ(bitmap.handed, c.handed);
    // The source must be read to its end yet keep its bytes: the zeroed size may show up in what
    // the decoder gets, but not in the caller's stream.
    EXPECT_EQ(stream.Position(), stream.Size());
    EXPECT_EQ(Bytes(stream.Memory(), stream.Memory() + stream.Size()), c.given);
  }
}

TEST(KvGraphicsTest, LoadingReadsFromThePositionOfTheStream) {
  const Bytes file = BmpFile(TPixelFormat::k8bit, 3, 2);
  TMemoryStream stream;
  stream.WriteBuffer("junk", 4);
  stream.WriteBuffer(file.data(), static_cast<std::int64_t>(file.size()));
  // Going back to the start would put the junk where the signature is expected.
  stream.SetPosition(4);
  const std::unique_ptr<TBitmap> bitmap = LoadBitmapFromStream(stream);
  EXPECT_EQ(bitmap->PixelFormat(), TPixelFormat::k8bit);
  EXPECT_EQ(bitmap->ScanLine(1)[2], 16 + 2);
}

TEST(KvGraphicsTest, AWrongImageSizeStillLoadsAllPixelsAndLeavesTheFileAlone) {
  testing::TempDir dir;
  const Bytes file = BmpFile(TPixelFormat::k24bit, 5, 3);
  // The pixels take 3 rows of 16 bytes, 48 in all, so one size is far too small and the other far
  // too large.
  for (const std::uint32_t size : {1u, 0x7FFFFFFFu}) {
    const Bytes wrong = With32(file, bmp::kImageSizeOffset, size);
    testing::WriteFile(dir / "w.bmp", wrong);
    TBitmap bitmap;
    LoadBitmapFromFile(dir / "w.bmp", bitmap);
    EXPECT_EQ(bitmap.Width(), 5);
    EXPECT_EQ(bitmap.ScanLine(2)[14], 2 * 16 + 14);
    EXPECT_EQ(testing::ReadFile(dir / "w.bmp"), wrong);
  }
}

TEST(KvGraphicsTest, FileFailuresPassOn) {
  testing::TempDir dir;
  try {
    LoadBitmapFromFile(dir / "missing.bmp");
    ADD_FAILURE() << "opened a missing file";
  } catch (const EFOpenError& e) {
    // A search limited to position 0 tests for a prefix, which leaves the text after it open.
    EXPECT_EQ(e.Message().rfind("Cannot open file \"" + (dir / "missing.bmp") + "\". ", 0), 0u)
        << e.Message();
  }
  // There are enough bytes here for the 14-byte file header, so the wrong signature is what fails.
  // The next file has the right signature but ends inside that header, which is a read error
  // instead.
  testing::WriteFile(dir / "text.bmp", std::string("not a picture at all, but long enough"));
  EXPECT_THROW(LoadBitmapFromFile(dir / "text.bmp"), EInvalidGraphic);
  testing::WriteFile(dir / "short.bmp", std::string("BM"));
  EXPECT_THROW(LoadBitmapFromFile(dir / "short.bmp"), EReadError);
}

// A bitmap of the format whose pixel bytes are all 0.
std::unique_ptr<TBitmap> Blank(TPixelFormat format, int width, int height) {
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetPixelFormat(format);
  bitmap->SetSize(width, height);
  return bitmap;
}

// Values run from 1 to 251, so a copied byte always differs from the zeros of a blank bitmap. Up
// to 251 bytes no value repeats, which makes a shifted copy show.
Bytes Pattern(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i % 251 + 1);
  return bytes;
}

// Includes the padding up to a multiple of four bytes, so a write past the last pixel is noticed
// too.
Bytes StoredRow(const TBitmap& bitmap, int row) {
  return Bytes(bitmap.ScanLine(row), bitmap.ScanLine(row) + bitmap.RowLength());
}

TEST(KvGraphicsTest, ARectangleReachingOutsideIsClippedOnTheBuffersLayout) {
  // Rectangle (-2, -1, w + 3, h + 2) on a 3 x 2 bitmap of 3 bytes a pixel.
  const TRect rect{-2, -1, 6, 4};
  const std::size_t stride = 8 * 3;
  const Bytes buffer = Pattern(stride * 5);
  auto bitmap = Blank(TPixelFormat::k24bit, 3, 2);
  CopyBufferToBitmap(buffer.data(), *bitmap, rect);
  for (int r = 0; r < 2; ++r) {
    // The buffer is laid out for the unclipped rectangle of 8 x 5 pixels, 24 bytes a row. Bitmap
    // pixel (0, 0) is one row down and two pixels in, at byte 24 + 6 = 30; the next row starts at
    // byte 54.
    Bytes expected(buffer.begin() + (r + 1) * stride + 6,
                   buffer.begin() + (r + 1) * stride + 6 + 9);
    expected.resize(12, 0);  // the row's padding is not touched
    EXPECT_EQ(StoredRow(*bitmap, r), expected) << r;
  }

  // The pattern ends at 120 here, so the filler 0xEE (238) cannot be mistaken for a copied byte.
  Bytes back(buffer.size(), 0xEE);
  CopyBitmapToBuffer(back.data(), *bitmap, rect);
  for (std::size_t i = 0; i < back.size(); ++i) {
    const std::size_t row = i / stride, column = i % stride;
    const bool inside = row >= 1 && row <= 2 && column >= 6 && column < 15;
    EXPECT_EQ(back[i], inside ? buffer[i] : 0xEE) << i;
  }
}

TEST(KvGraphicsTest, EveryFormatWithBytesPerPixelCopiesWholeRows) {
  struct Case {
    TPixelFormat format;
    int bpp;
  };
  for (const Case& c :
       {Case{TPixelFormat::k8bit, 1}, Case{TPixelFormat::k15bit, 2}, Case{TPixelFormat::k16bit, 2},
        Case{TPixelFormat::k24bit, 3}, Case{TPixelFormat::k32bit, 4}}) {
    SCOPED_TRACE(c.bpp);
    // Buffer rows are packed while bitmap rows are padded: three 24-bit pixels take 9 bytes here
    // but 12 in the bitmap. Using one stride for both sides would go wrong from the second row on.
    Bytes buffer = Pattern(3 * 2 * c.bpp);
    auto bitmap = Blank(c.format, 3, 2);
    CopyBitmapRect(buffer.data(), *bitmap, bitmap->ClipRect(), TCopyDirection::kBufferToBitmap);
    for (int r = 0; r < 2; ++r) {
      EXPECT_EQ(Bytes(bitmap->ScanLine(r), bitmap->ScanLine(r) + 3 * c.bpp),
                Bytes(buffer.begin() + r * 3 * c.bpp, buffer.begin() + (r + 1) * 3 * c.bpp));
    }
    Bytes back(buffer.size());
    CopyBitmapRect(back.data(), *bitmap, bitmap->ClipRect(), TCopyDirection::kBitmapToBuffer);
    EXPECT_EQ(back, buffer);
  }
}

TEST(KvGraphicsTest, ClippingOnTheRightAndBottomKeepsTheStride) {
  const Bytes buffer = Pattern(4 * 4);  // rectangle (1, 1, 5, 5): 4 rows of 4 pixels
  auto bitmap = Blank(TPixelFormat::k8bit, 3, 2);
  // Only bitmap pixels (1, 1) and (2, 1) lie inside, and they get the first two buffer bytes. Row
  // 0 is above the rectangle, and the fourth byte of each row is padding.
  CopyBufferToBitmap(buffer.data(), *bitmap, {1, 1, 5, 5});
  EXPECT_EQ(StoredRow(*bitmap, 0), (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(StoredRow(*bitmap, 1), (Bytes{0, buffer[0], buffer[1], 0}));
}

TEST(KvGraphicsTest, FormatsWithoutBytesPerPixelFailAfterTheEarlyTests) {
  const std::string message = "Assertion failure (KvGraphics, line 444)";
  Bytes buffer(64, 0);
  for (const TPixelFormat format :
       {TPixelFormat::k1bit, TPixelFormat::k4bit, TPixelFormat::kDevice, TPixelFormat::kCustom}) {
    SCOPED_TRACE(static_cast<int>(format));
    auto bitmap = Blank(format, 2, 2);
    try {
      CopyBufferToBitmap(buffer.data(), *bitmap, {0, 0, 2, 2});
      ADD_FAILURE() << "copied";
    } catch (const EAssertionFailed& e) {
      EXPECT_EQ(e.Message(), message);
    }
    // This rectangle is empty but lies within the bitmap, so no early test catches it and the
    // format still fails.
    EXPECT_THROW(CopyBitmapToBuffer(buffer.data(), *bitmap, {1, 1, 1, 1}), EAssertionFailed);
    // Each rectangle only touches an edge: its left or top equals the size 2, or its right or
    // bottom is 0. Right and bottom are exclusive, so nothing overlaps and the call returns before
    // the format matters.
    for (const TRect& away :
         {TRect{2, 0, 4, 2}, TRect{0, 2, 2, 4}, TRect{-2, 0, 0, 2}, TRect{0, -2, 2, 0}}) {
      EXPECT_NO_THROW(CopyBufferToBitmap(buffer.data(), *bitmap, away));
    }
    EXPECT_NO_THROW(CopyBufferToBitmap(buffer.data(), *Blank(format, 0, 0), {0, 0, 2, 2}));
  }
}

TEST(KvGraphicsTest, EmptyRectanglesCopyNothing) {
  Bytes buffer = Pattern(64);
  const Bytes original = buffer;
  auto bitmap = Blank(TPixelFormat::k24bit, 3, 3);
  // Covers a right below the left, a bottom below the top, and zero width or height. A stray copy
  // in either direction would show, as the bitmap is all 0 and the pattern has no 0.
  for (const TRect& rect : {TRect{2, 0, 1, 2}, TRect{2, -1, 1, 2}, TRect{1, 0, 1, 3},
                            TRect{0, 2, 3, 1}, TRect{0, 1, 3, 1}}) {
    CopyBufferToBitmap(buffer.data(), *bitmap, rect);
    CopyBitmapToBuffer(buffer.data(), *bitmap, rect);
  }
  for (int r = 0; r < 3; ++r) EXPECT_EQ(StoredRow(*bitmap, r), Bytes(12, 0));
  EXPECT_EQ(buffer, original);
}

TEST(KvGraphicsTest, ABufferOffsetBeyondAnyMemoryIsARangeError) {
  auto bitmap = Blank(TPixelFormat::k32bit, 1, 1);
  std::uint8_t pixel[4] = {};
  // The one visible pixel lies 2^31 rows down, each nearly 2^34 bytes long, so its offset of about
  // 2^65 does not fit in 64 bits. The error must come before the four-byte buffer is touched.
  EXPECT_THROW(CopyBufferToBitmap(pixel, *bitmap, {INT32_MIN, INT32_MIN, INT32_MAX, 1}),
               ERangeError);
}

}  // namespace
}  // namespace quern
