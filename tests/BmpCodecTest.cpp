/*
 * Tests DecodeBmp and EncodeBmp on files built in memory. A BmpFields record describes a file,
 * right or wrong, MakeBmp turns it into bytes, and Outcome decodes them and reports success or the
 * exception as text, so one string comparison covers both. Shared sample records are changed
 * through With, which works on a copy. The tests go from refused files to the accepted headers,
 * palettes, masks and run-length data, then to writing and reading back. The last ones shorten or
 * alter valid files at every position and accept nothing but a decoded bitmap or one of two
 * exception classes.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "images/BmpCodec.h"
#include "support/Exceptions.h"
#include "tests/TestSupport.h"

namespace quern {
namespace {

using testing::Bytes;
using testing::PutU16;
using testing::PutU32;

// The fields of a BMP file to build. Masks go after a 40-byte header, or into
// a longer one; the colour table has 4-byte entries (3 with the core header).
struct BmpFields {
  // Written as given even if no such header exists; it also decides where InfoHeader puts the
  // masks and how wide MakeBmp makes the table entries.
  std::uint32_t header_size = 40;
  std::int32_t width = 1;
  // A negative height means that the first row in the file is the top row.
  std::int32_t height = 1;
  std::uint16_t planes = 1;
  std::uint16_t bits = 24;
  std::uint32_t compression = bmp::kRgb;
  // 0 stands for the full table of the bit count, such as 16 entries for 4 bits. The core header
  // has no such field.
  std::uint32_t colours_used = 0;
  // In the order red, green, blue and, if there is a fourth, alpha.
  std::vector<std::uint32_t> masks;
  // Written independently of colours_used, so the two can be made to disagree.
  std::vector<TPaletteEntry> table;
  // The bytes exactly as they stand in the file, row padding included.
  Bytes pixels;
  // When set, it replaces only the offset written in the file header; the pixels themselves stay
  // right behind the table.
  std::optional<std::uint32_t> pixel_offset;
};

Bytes InfoHeader(const BmpFields& s) {
  Bytes info;
  PutU32(&info, s.header_size);
  // The core header stores width and height in 16 bits and ends after the bit count, so
  // compression, colour count and masks are dropped.
  if (s.header_size == bmp::kCoreHeaderSize) {
    PutU16(&info, static_cast<std::uint16_t>(s.width));
    PutU16(&info, static_cast<std::uint16_t>(s.height));
    PutU16(&info, s.planes);
    PutU16(&info, s.bits);
    return info;
  }
  // The cast keeps the two's complement bits, so a height of -2 is written as 0xFFFFFFFE.
  for (const std::int32_t v : {s.width, s.height}) PutU32(&info, static_cast<std::uint32_t>(v));
  PutU16(&info, s.planes);
  PutU16(&info, s.bits);
  for (const std::uint32_t v : {s.compression, static_cast<std::uint32_t>(s.pixels.size()), 2835u,
                                2835u, s.colours_used, 0u}) {
    PutU32(&info, v);
  }
  // The header is 40 bytes long here. With size 40 all masks follow it; a longer header takes them
  // only while it has room, three for size 52 and four for 56. A size below 40, as in the refused
  // size 16, gets none.
  for (std::size_t i = 0;
       i < s.masks.size() && (s.header_size == 40 || info.size() < s.header_size); ++i) {
    PutU32(&info, s.masks[i]);
  }
  // Fills the rest of a longer header with zeros: four masks in a 124-byte header reach byte 56,
  // and 68 zero bytes follow.
  if (info.size() < s.header_size) info.resize(s.header_size, 0);
  return info;
}

Bytes MakeBmp(const BmpFields& s) {
  // Header, masks and table are built first because the file header in front of them needs their
  // total length.
  Bytes tail = InfoHeader(s);
  for (const TPaletteEntry& e : s.table) {
    // The file holds blue first, the reverse of TPaletteEntry. The flags are not written; the
    // fourth byte is always 0.
    tail.insert(tail.end(), {e.blue, e.green, e.red});
    if (s.header_size != bmp::kCoreHeaderSize) tail.push_back(0);
  }
  // For one 24-bit pixel this is 14 + 40 = 54, and its four pixel bytes make a file of 58.
  const auto offset = static_cast<std::uint32_t>(bmp::kFileHeaderSize + tail.size());
  Bytes file = {'B', 'M'};
  PutU32(&file, static_cast<std::uint32_t>(offset + s.pixels.size()));
  PutU32(&file, 0);
  PutU32(&file, s.pixel_offset.value_or(offset));
  file.insert(file.end(), tail.begin(), tail.end());
  file.insert(file.end(), s.pixels.begin(), s.pixels.end());
  return file;
}

std::vector<TPaletteEntry> Grey(int count) {
  std::vector<TPaletteEntry> table;
  for (int i = 0; i < count; ++i) {
    // Entry i gets the level 10 * i, so a colour tells its own index. This holds up to entry 25;
    // 26 would wrap round to 4.
    const auto v = static_cast<std::uint8_t>(i * 10);
    table.push_back({v, v, v, 0});
  }
  return table;
}

// What decoding the bytes gives: "decoded", or the exception's class and
// message, so that a failed expectation shows what happened instead.
std::string Outcome(const Bytes& bytes, TBitmap* bitmap) {
  // Handlers are tried in order, and a base class placed first would take the exceptions of its
  // derived classes, so the most general one stands last. The prefixes are compared as text by
  // ReadError, Invalid and DecodesOrIsRefused and must change together with them.
  try {
    DecodeBmp(bytes.data(), bytes.size(), bitmap);
    return "decoded";
  } catch (const EReadError& e) {
    return "EReadError: " + e.Message();
  } catch (const EInvalidGraphic& e) {
    return "EInvalidGraphic: " + e.Message();
  } catch (const Exception& e) {
    return "Exception: " + e.Message();
  }
}

std::string Outcome(const Bytes& bytes) {
  TBitmap bitmap;
  return Outcome(bytes, &bitmap);
}

// A count above the pixel bytes takes in the padding too, which some tests compare on purpose; it
// must not pass the row length.
Bytes Row(const TBitmap& bitmap, int row, int count) {
  return Bytes(bitmap.ScanLine(row), bitmap.ScanLine(row) + count);
}

// Takes the bytes by value, so the caller's file stays whole for the next cut.
Bytes Truncated(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

Bytes WithSignature(Bytes bytes, std::uint8_t first) {
  bytes[0] = first;
  return bytes;
}

std::string ReadError() { return std::string("EReadError: ") + messages::kStreamRead; }

// Fills the pattern with Format, so the expected text follows the message constants and only the
// inserted values are spelled out in the cases.
std::string Invalid(const char* pattern, std::initializer_list<std::string> texts = {}) {
  return "EInvalidGraphic: " + Format(pattern, texts);
}

struct HostileCase {
  // Also becomes the test's name, so it must stay unique after the characters other than letters
  // and digits have turned into underscores.
  const char* what;
  Bytes bytes;
  std::string outcome;
};

// GoogleTest finds this by argument type and uses it to print a case; only the short description
// appears, not the bytes of the file.
void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.what; }

class BmpHostileTest : public ::testing::TestWithParam<HostileCase> {};

TEST_P(BmpHostileTest, IsRefusedWithItsMessage) {
  EXPECT_EQ(Outcome(GetParam().bytes), GetParam().outcome);
}

template <typename Change>
BmpFields With(BmpFields spec, Change change) {
  // spec is a copy, so the change never reaches the shared constant it came from.
  change(&spec);
  return spec;
}

// Three colour bytes and one byte of padding.
const BmpFields kRgb1x1 = With(BmpFields{}, [](BmpFields* s) { s->pixels = {1, 2, 3, 0}; });
const BmpFields kPal8 = With(BmpFields{}, [](BmpFields* s) {
  s->width = 3;
  s->height = 2;
  s->bits = 8;
  s->colours_used = 3;
  s->table = Grey(3);
  // Two rows of three indexes and a padding byte. The height is positive, so 0 1 2 is the bottom
  // row.
  s->pixels = {0, 1, 2, 0, 2, 1, 0, 0};
});

// An RLE8 image with every kind of step.
const BmpFields kRle8Sample = With(BmpFields{}, [](BmpFields* s) {
  s->width = 4;
  s->height = 3;
  s->bits = 8;
  s->compression = bmp::kRle8;
  s->colours_used = 10;
  s->table = Grey(10);
  s->pixels = {
      3, 7, 0, 0,              // bottom row: a run of three 7s, end of line
      0, 3, 1, 2, 3, 0, 0, 0,  // absolute 1 2 3 with its padding byte, end of line
      0, 2, 1, 0,              // delta one pixel right
      1, 9, 6, 5,              // then 9, and a run of 5s clipped at the edge
      0, 1,                    // end of bitmap
      5, 5,                    // ignored
  };
});

// An RLE4 image with an encoded run and an absolute run of odd length.
const BmpFields kRle4Sample = With(BmpFields{}, [](BmpFields* s) {
  s->width = 5;
  s->height = 2;
  s->bits = 4;
  s->compression = bmp::kRle4;
  s->table = Grey(16);
  // The run of five repeats 1 2 1 2 1. The absolute run of five takes three bytes, the last one
  // half used, and a zero byte makes their number even; then come end of line and end of bitmap.
  s->pixels = {5, 0x12, 0, 0, 0, 5, 0x34, 0x56, 0x70, 0, 0, 1};
});

// Cuts at 13, 17 and 53 bytes end inside the 14-byte file header, inside the header size field and
// one byte before the end of the 40-byte header. A height of -2^31 has no positive 32-bit
// counterpart, yet the message shows 2147483648, so the decoder must negate it in a wider type. In
// the cut colour table, a count of 0 asks for 256 entries where the file has three.
INSTANTIATE_TEST_SUITE_P(
    BmpCodecTest, BmpHostileTest,
    ::testing::Values(
        HostileCase{"one byte", {'B'}, ReadError()},
        HostileCase{"file header cut", Truncated(MakeBmp(kRgb1x1), 13), ReadError()},
        HostileCase{"no signature", WithSignature(MakeBmp(kRgb1x1), 'X'),
                    std::string("EInvalidGraphic: ") + messages::kInvalidBitmap},
        HostileCase{"header size cut", Truncated(MakeBmp(kRgb1x1), 17), ReadError()},
        HostileCase{"header cut", Truncated(MakeBmp(kRgb1x1), 53), ReadError()},
        HostileCase{"header size 66",
                    MakeBmp(With(kRgb1x1, [](BmpFields* s) { s->header_size = 66; })),
                    Invalid(messages::kBmpHeaderSize, {"66"})},
        HostileCase{"header size 16",
                    MakeBmp(With(kRgb1x1, [](BmpFields* s) { s->header_size = 16; })),
                    Invalid(messages::kBmpHeaderSize, {"16"})},
        HostileCase{"negative width", MakeBmp(With(kRgb1x1, [](BmpFields* s) { s->width = -127; })),
                    Invalid(messages::kBmpSize, {"-127", "1"})},
        HostileCase{"height of -2^31",
                    MakeBmp(With(kRgb1x1, [](BmpFields* s) { s->height = INT32_MIN; })),
                    Invalid(messages::kBmpSize, {"1", "2147483648"})},
        HostileCase{"two planes", MakeBmp(With(kRgb1x1, [](BmpFields* s) { s->planes = 2; })),
                    Invalid(messages::kBmpPlanes, {"2"})},
        HostileCase{"30000 bits", MakeBmp(With(kRgb1x1, [](BmpFields* s) { s->bits = 30000; })),
                    Invalid(messages::kBmpBitCount, {"30000"})},
        HostileCase{"2 bits", MakeBmp(With(kRgb1x1, [](BmpFields* s) { s->bits = 2; })),
                    Invalid(messages::kBmpBitCount, {"2"})},
        HostileCase{"0 bits", MakeBmp(With(kRgb1x1, [](BmpFields* s) { s->bits = 0; })),
                    Invalid(messages::kBmpBitCount, {"0"})},
        HostileCase{
            "RLE8 with 4 bits",
            MakeBmp(With(kPal8, [](BmpFields* s) { s->bits = 4, s->compression = bmp::kRle8; })),
            Invalid(messages::kBmpCompression, {"1", "4"})},
        HostileCase{"RLE4 with 8 bits",
                    MakeBmp(With(kPal8, [](BmpFields* s) { s->compression = bmp::kRle4; })),
                    Invalid(messages::kBmpCompression, {"2", "8"})},
        HostileCase{
            "bit fields with 24 bits",
            MakeBmp(With(kRgb1x1,
                         [](BmpFields* s) {
                           // The masks are complete and valid, so the bit count is the only ground
                           // for refusal.
                           s->compression = bmp::kBitFields, s->masks = {0xFF0000, 0xFF00, 0xFF};
                         })),
            Invalid(messages::kBmpCompression, {"3", "24"})},
        HostileCase{"bit fields with the 64-byte header",
                    MakeBmp(With(kRgb1x1,
                                 [](BmpFields* s) {
                                   // Compression 3 with 16 bits is accepted after a 40-byte
                                   // header; here the header size alone makes it invalid.
                                   s->header_size = 64, s->bits = 16,
                                   s->compression = bmp::kBitFields;
                                 })),
                    Invalid(messages::kBmpCompression, {"3", "16"})},
        HostileCase{"embedded JPEG",
                    MakeBmp(With(kRgb1x1, [](BmpFields* s) { s->compression = 4, s->bits = 0; })),
                    Invalid(messages::kBmpCompression, {"4", "0"})},
        HostileCase{"257 colours",
                    MakeBmp(With(kPal8, [](BmpFields* s) { s->colours_used = 257; })),
                    Invalid(messages::kBmpColourCount, {"257", "8"})},
        HostileCase{"3 colours for 1 bit",
                    MakeBmp(With(kPal8, [](BmpFields* s) { s->bits = 1, s->colours_used = 3; })),
                    Invalid(messages::kBmpColourCount, {"3", "1"})},
        HostileCase{"colour table cut",
                    MakeBmp(With(kPal8, [](BmpFields* s) { s->colours_used = 0, s->pixels = {}; })),
                    ReadError()},
        HostileCase{"masks cut",
                    MakeBmp(With(kRgb1x1,
                                 [](BmpFields* s) {
                                   // With neither masks nor pixels, the file ends at byte 54, just
                                   // where the masks should begin.
                                   s->bits = 16, s->compression = bmp::kBitFields, s->pixels = {};
                                 })),
                    ReadError()},
        HostileCase{"mask with a gap",
                    MakeBmp(With(kRgb1x1,
                                 [](BmpFields* s) {
                                   // 0x0F0F has two separate groups of set bits. The other two
                                   // masks are single bits and valid, so the message must name the
                                   // first one.
                                   s->bits = 16, s->compression = bmp::kBitFields,
                                   s->masks = {0x0F0F, 0x10, 0x20};
                                 })),
                    Invalid(messages::kBmpBitMask, {"00000F0F"})},
        HostileCase{"mask outside 16 bits",
                    MakeBmp(With(kRgb1x1,
                                 [](BmpFields* s) {
                                   // 0x10000 is bit 16, the first one that a 16-bit pixel does not
                                   // have.
                                   s->bits = 16, s->compression = bmp::kBitFields,
                                   s->masks = {0x10000, 0x10, 0x20};
                                 })),
                    Invalid(messages::kBmpBitMask, {"00010000"})},
        HostileCase{"60000 x 60000 pixels in 200 bytes",
                    MakeBmp(With(kRgb1x1,
                                 [](BmpFields* s) {
                                   // 54 header bytes and 146 pixel bytes make 200, while the image
                                   // needs 60000 rows of 180000 bytes. The expected message is the
                                   // decoder's own, so it must compare the lengths before it sizes
                                   // the bitmap.
                                   s->width = s->height = 60000, s->pixels = Bytes(146);
                                 })),
                    Invalid(messages::kBmpPixelsShort)},
        HostileCase{"last row one byte short",
                    MakeBmp(With(kPal8, [](BmpFields* s) { s->pixels.resize(6); })),
                    Invalid(messages::kBmpPixelsShort)},
        HostileCase{"pixel offset past the end",
                    MakeBmp(With(kRgb1x1, [](BmpFields* s) { s->pixel_offset = 1000; })),
                    Invalid(messages::kBmpPixelsShort)},
        HostileCase{"RLE8 60000 x 60000 in 200 bytes",
                    MakeBmp(With(kPal8,
                                 [](BmpFields* s) {
                                   // The file is again 200 bytes: 54 of headers, 12 of table and
                                   // 134 of data. Run-length data may be much shorter than the
                                   // image, so the plain length check does not fit, and this
                                   // refusal reports width, height and data length instead.
                                   s->width = s->height = 60000, s->compression = bmp::kRle8,
                                   s->pixels = Bytes(134);
                                 })),
                    Invalid(messages::kBmpRleTooLarge, {"60000", "60000", "134"})},
        HostileCase{"RLE8 offset past the end",
                    MakeBmp(With(kPal8,
                                 [](BmpFields* s) {
                                   // An offset behind the end leaves 0 bytes of data, too few even
                                   // for 3 x 2 pixels.
                                   s->compression = bmp::kRle8, s->pixel_offset = 5000;
                                 })),
                    Invalid(messages::kBmpRleTooLarge, {"3", "2", "0"})},
        HostileCase{"RLE8 absolute run cut",
                    MakeBmp(With(kPal8,
                                 [](BmpFields* s) {
                                   // The absolute run announces three pixels and only two bytes
                                   // follow.
                                   s->compression = bmp::kRle8, s->pixels = {0, 3, 1, 2};
                                 })),
                    Invalid(messages::kBmpRleShort)},
        HostileCase{"RLE8 delta cut",
                    MakeBmp(With(kPal8,
                                 [](BmpFields* s) {
                                   // A delta needs a byte for each direction; the second is
                                   // absent.
                                   s->compression = bmp::kRle8, s->pixels = {0, 2, 1};
                                 })),
                    Invalid(messages::kBmpRleShort)},
        HostileCase{"RLE4 absolute run without its padding",
                    MakeBmp(With(kPal8,
                                 [](BmpFields* s) {
                                   // Five pixels take three bytes, and the fourth byte that makes
                                   // the number even is absent, which is refused although all the
                                   // pixels are there. The colour count goes back to 0 so that it
                                   // agrees with the 16 table entries.
                                   s->bits = 4, s->compression = bmp::kRle4, s->colours_used = 0,
                                   s->table = Grey(16), s->pixels = {0, 5, 0x12, 0x34, 0x50};
                                 })),
                    Invalid(messages::kBmpRleShort)}),
    [](const ::testing::TestParamInfo<HostileCase>& info) {
      std::string name;
      // GoogleTest accepts only letters, digits and underscores in a parameter name, so "2 bits"
      // becomes 2_bits.
      for (const char* p = info.param.what; *p != '\0'; ++p) name += std::isalnum(*p) ? *p : '_';
      return name;
    });

TEST(BmpCodecTest, PaletteRowsComeInEitherOrder) {
  for (const bool top_down : {false, true}) {
    BmpFields spec = kPal8;
    if (top_down) spec.height = -2;
    TBitmap bitmap;
    ASSERT_EQ(Outcome(MakeBmp(spec), &bitmap), "decoded");
    EXPECT_EQ(bitmap.PixelFormat(), TPixelFormat::k8bit);
    EXPECT_EQ(bitmap.Width(), 3);
    EXPECT_EQ(bitmap.Height(), 2);
    // The first row in the file is the top row for a negative height and the bottom row otherwise.
    // Four bytes are compared, padding included.
    EXPECT_EQ(Row(bitmap, top_down ? 0 : 1, 4), (Bytes{0, 1, 2, 0}));
    EXPECT_EQ(Row(bitmap, top_down ? 1 : 0, 4), (Bytes{2, 1, 0, 0}));
    EXPECT_EQ(bitmap.Palette().Entries(), Grey(3));
  }
}

TEST(BmpCodecTest, PaletteFormatsKeepTheirBitsAndShortTables) {
  struct Case {
    std::uint16_t bits;
    std::uint32_t colours_used;
    TPixelFormat format;
    int palette_count;
  };
  for (const Case& c : {Case{1, 0, TPixelFormat::k1bit, 2}, Case{4, 3, TPixelFormat::k4bit, 3},
                        Case{4, 0, TPixelFormat::k4bit, 16}, Case{8, 1, TPixelFormat::k8bit, 1}}) {
    BmpFields spec = With(BmpFields{}, [&](BmpFields* s) {
      s->width = 10;
      s->height = 1;
      s->bits = c.bits;
      s->colours_used = c.colours_used;
      s->table = Grey(c.palette_count);
      // Enough for the widest case, 10 bytes of 8-bit pixels padded to 12. The narrower formats
      // read 4 or 8 bytes, and the rest is left over behind the image.
      s->pixels = {0xA5, 0xC3, 0x5A, 0x3C, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0, 0};
    });
    TBitmap bitmap;
    ASSERT_EQ(Outcome(MakeBmp(spec), &bitmap), "decoded") << c.bits;
    EXPECT_EQ(bitmap.PixelFormat(), c.format);
    EXPECT_EQ(bitmap.Palette().Count(), c.palette_count);
    // Rounds up to whole bytes: 2 for 1 bit, 5 for 4 bits and 10 for 8 bits.
    const int used = (10 * c.bits + 7) / 8;
    // The bytes must arrive unchanged, including indexes past a short palette and the six unused
    // bits in the last byte of the 1-bit row.
    EXPECT_EQ(Row(bitmap, 0, used), Bytes(spec.pixels.begin(), spec.pixels.begin() + used));
  }
}

TEST(BmpCodecTest, CoreHeaderTableRunsUpToThePixels) {
  BmpFields spec = With(BmpFields{}, [&](BmpFields* s) {
    s->header_size = bmp::kCoreHeaderSize;
    s->width = 2;
    s->height = 1;
    s->bits = 8;
    // The core header cannot state a colour count, so the decoder has to get it from the gap
    // between header and pixels: 12 bytes at three per entry are 4 colours, not the 256 that 8
    // bits allow.
    s->table = Grey(4);
    s->pixels = {3, 1, 0, 0};
  });
  TBitmap bitmap;
  ASSERT_EQ(Outcome(MakeBmp(spec), &bitmap), "decoded");
  EXPECT_EQ(bitmap.Palette().Entries(), Grey(4));
  EXPECT_EQ(bitmap.Colour(3).red, 30);
  EXPECT_EQ(Row(bitmap, 0, 2), (Bytes{3, 1}));

  spec = With(BmpFields{}, [&](BmpFields* s) {
    s->header_size = bmp::kCoreHeaderSize;
    s->width = 1;
    s->height = 1;
    s->pixels = {1, 2, 3, 0};
  });
  // Decodes into the bitmap that still holds the palette from above; a 24-bit file must clear it.
  ASSERT_EQ(Outcome(MakeBmp(spec), &bitmap), "decoded");
  EXPECT_EQ(bitmap.PixelFormat(), TPixelFormat::k24bit);
  EXPECT_TRUE(bitmap.Palette().Empty());
}

TEST(BmpCodecTest, EveryInformationHeaderSizeDecodes) {
  for (const std::uint32_t size : {40u, 52u, 56u, 64u, 108u, 124u}) {
    BmpFields spec = kRgb1x1;
    // The longer headers carry zero masks here, which must be ignored because the compression is
    // not bit fields.
    spec.header_size = size;
    TBitmap bitmap;
    ASSERT_EQ(Outcome(MakeBmp(spec), &bitmap), "decoded") << size;
    EXPECT_EQ(Row(bitmap, 0, 3), (Bytes{1, 2, 3}));
  }
}

TEST(BmpCodecTest, BitFieldLayoutsChooseTheirFormat) {
  struct Case {
    const char* what;
    std::uint32_t header_size;
    std::uint16_t bits;
    std::uint32_t compression;
    std::vector<std::uint32_t> masks;
    Bytes pixel;
    TPixelFormat format;
    // The first bytes of the decoded row: the pixel itself, or blue, green, red and alpha for the
    // custom format.
    Bytes stored;
  };
  // Masks that match a stored format keep the pixel as it is, even bit 15 in the 5-5-5 case. Other
  // masks give a custom bitmap whose channels are scaled to 8 bits. The 4-4-4-4 pixel 0xF842 has
  // alpha 15, red 8, green 4 and blue 2, each times 17, giving 34, 68, 136, 255 from blue to
  // alpha. In 2-3-1 a red of 1 in 3 becomes 85. Ten set bits of blue in 11-11-10 become 255. A
  // channel without a mask is 0.
  const Case cases[] = {
      {"16 bits plain", 40, 16, bmp::kRgb, {}, {0x1F, 0x7C}, TPixelFormat::k15bit, {0x1F, 0x7C}},
      {"5-5-5 masks",
       40,
       16,
       bmp::kBitFields,
       {0x7C00, 0x3E0, 0x1F},
       {0x1F, 0xFC},
       TPixelFormat::k15bit,
       {0x1F, 0xFC}},
      {"5-6-5 masks",
       40,
       16,
       bmp::kBitFields,
       {0xF800, 0x7E0, 0x1F},
       {0x1F, 0xF8},
       TPixelFormat::k16bit,
       {0x1F, 0xF8}},
      {"4-4-4-4 masks",
       124,
       16,
       bmp::kBitFields,
       {0xF00, 0xF0, 0xF, 0xF000},
       {0x42, 0xF8},
       TPixelFormat::kCustom,
       {34, 68, 136, 255}},
      {"2-3-1 masks",
       40,
       16,
       bmp::kBitFields,
       {0x30, 0xE, 0x1},
       {0x10, 0},
       TPixelFormat::kCustom,
       {0, 0, 85, 0}},
      {"32 bits plain", 40, 32, bmp::kRgb, {}, {1, 2, 3, 4}, TPixelFormat::k32bit, {1, 2, 3, 4}},
      {"8-8-8 masks",
       40,
       32,
       bmp::kBitFields,
       {0xFF0000, 0xFF00, 0xFF},
       {1, 2, 3, 4},
       TPixelFormat::k32bit,
       {1, 2, 3, 4}},
      {"x-b-g-r masks",
       108,
       32,
       bmp::kBitFields,
       {0xFF000000, 0xFF0000, 0xFF00},
       {9, 30, 20, 10},
       TPixelFormat::kCustom,
       {30, 20, 10, 0}},
      {"11-11-10 masks",
       40,
       32,
       bmp::kBitFields,
       {0xFFE00000, 0x1FFC00, 0x3FF},
       {0xFF, 0x03, 0, 0},
       TPixelFormat::kCustom,
       {255, 0, 0, 0}},
      {"alpha bit fields",
       40,
       32,
       bmp::kAlphaBitFields,
       {0xFF000000, 0xFF00, 0xFF, 0xFF0000},
       {1, 2, 3, 4},
       TPixelFormat::kCustom,
       {1, 2, 4, 3}},
      {"alpha mask in a 56-byte header",
       56,
       32,
       bmp::kBitFields,
       {0xFF000000, 0xFF00, 0xFF, 0xFF0000},
       {1, 2, 3, 4},
       TPixelFormat::kCustom,
       {1, 2, 4, 3}},
      {"zero mask",
       40,
       32,
       bmp::kBitFields,
       {0, 0xFF00, 0xFF},
       {1, 2, 3, 4},
       TPixelFormat::kCustom,
       {1, 2, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes pixels = c.pixel;
    // A 16-bit pixel fills half of a row, so two zero bytes pad it to the four that a row needs.
    pixels.resize(4, 0);
    const BmpFields spec = With(BmpFields{}, [&](BmpFields* s) {
      s->header_size = c.header_size;
      s->bits = c.bits;
      s->compression = c.compression;
      s->masks = c.masks;
      s->pixels = pixels;
    });
    TBitmap bitmap;
    ASSERT_EQ(Outcome(MakeBmp(spec), &bitmap), "decoded");
    EXPECT_EQ(bitmap.PixelFormat(), c.format);
    EXPECT_EQ(Row(bitmap, 0, static_cast<int>(c.stored.size())), c.stored);
  }
}

TEST(BmpCodecTest, Rle8RunsEscapesAndUnsetPixels) {
  const BmpFields& spec = kRle8Sample;

  TBitmap bitmap;
  ASSERT_EQ(Outcome(MakeBmp(spec), &bitmap), "decoded");
  // The line ends after three pixels, and the fourth, never written, stays index 0.
  EXPECT_EQ(Row(bitmap, 2, 4), (Bytes{7, 7, 7, 0}));
  EXPECT_EQ(Row(bitmap, 1, 4), (Bytes{1, 2, 3, 0}));
  // The delta skips the first pixel, 9 goes into the second, and the run of six 5s has room for
  // only two. It must not run on into another row.
  EXPECT_EQ(Row(bitmap, 0, 4), (Bytes{0, 9, 5, 5}));
}

TEST(BmpCodecTest, RleDeltaMovesUpAndMissingEndLeavesTheRestUnset) {
  for (const bool top_down : {false, true}) {
    const BmpFields spec = With(BmpFields{}, [&](BmpFields* s) {
      s->width = 2;
      s->height = top_down ? -3 : 3;
      s->bits = 8;
      s->compression = bmp::kRle8;
      s->colours_used = 10;
      s->table = Grey(10);
      // The delta moves one pixel right and two rows on, then a run of one writes 6. No end mark
      // follows, and that is accepted.
      s->pixels = {0, 2, 1, 2, 1, 6};
    });
    TBitmap bitmap;
    ASSERT_EQ(Outcome(MakeBmp(spec), &bitmap), "decoded");
    // The delta counts rows in file order, so two rows on from the first is the top row in a
    // bottom-up file and the bottom row in a top-down one.
    EXPECT_EQ(Row(bitmap, top_down ? 2 : 0, 2), (Bytes{0, 6}));
    EXPECT_EQ(Row(bitmap, 1, 2), (Bytes{0, 0}));
    EXPECT_EQ(Row(bitmap, top_down ? 0 : 2, 2), (Bytes{0, 0}));
  }
}

TEST(BmpCodecTest, Rle4AlternatesNibblesAndPadsOddAbsoluteRuns) {
  const BmpFields& spec = kRle4Sample;

  TBitmap bitmap;
  ASSERT_EQ(Outcome(MakeBmp(spec), &bitmap), "decoded");
  EXPECT_EQ(bitmap.PixelFormat(), TPixelFormat::k4bit);
  // Five pixels fill two and a half bytes; the low half of the third byte stays 0.
  EXPECT_EQ(Row(bitmap, 1, 3), (Bytes{0x12, 0x12, 0x10}));
  EXPECT_EQ(Row(bitmap, 0, 3), (Bytes{0x34, 0x56, 0x70}));
}

TEST(BmpCodecTest, TheLastRowMayLackItsPadding) {
  TBitmap bitmap;
  // Seven bytes are one full row of four and the three pixels of the last row. One byte less loses
  // a pixel and is refused in the table above.
  EXPECT_EQ(Outcome(MakeBmp(With(kPal8, [](BmpFields* s) { s->pixels.resize(7); })), &bitmap),
            "decoded");
  EXPECT_EQ(Row(bitmap, 0, 3), (Bytes{2, 1, 0}));
}

TEST(BmpCodecTest, ZeroSizesGiveAnEmptyBitmapOfTheFormat) {
  TBitmap bitmap;
  // Old pixels must be gone after decoding, so the bitmap starts out with some.
  bitmap.SetSize(5, 5);
  EXPECT_EQ(
      Outcome(MakeBmp(With(kPal8, [](BmpFields* s) { s->height = 0, s->pixels = {}; })), &bitmap),
      "decoded");
  EXPECT_TRUE(bitmap.Empty());
  EXPECT_EQ(bitmap.PixelFormat(), TPixelFormat::k8bit);
  // No bytes at all count as an empty image, whereas a single byte is a read error. The data
  // pointer may be null in this case.
  EXPECT_EQ(Outcome({}, &bitmap), "decoded");
}

// A bitmap of the format with every stored byte set from a pattern.
void FillBitmap(TBitmap* bitmap, TPixelFormat format, int width, int height) {
  // Format and palette are set before the size, so there are no pixels yet to convert.
  bitmap->SetPixelFormat(format);
  if (IsPaletteFormat(format))
    bitmap->SetPalette(TPalette(Grey(std::min(25, 1 << BitsPerPixel(format)))));
  bitmap->SetSize(width, height);
  // Padding bytes are not filled and keep the zeros of a new bitmap, which matters where whole
  // rows are compared.
  const int used = (width * BitsPerPixel(format) + 7) / 8;
  for (int r = 0; r < height; ++r) {
    for (int i = 0; i < used; ++i)
      bitmap->ScanLine(r)[i] = static_cast<std::uint8_t>(r * 31 + i * 7 + 1);
  }
}

Bytes Encoded(const TBitmap& bitmap) {
  TMemoryStream stream;
  EncodeBmp(bitmap, &stream);
  // Copies the bytes out, since the memory belongs to the stream, which ends with this function.
  return Bytes(stream.Memory(), stream.Memory() + stream.Size());
}

TEST(BmpCodecTest, EveryFormatWritesAndReadsBackTheSame) {
  struct Case {
    TPixelFormat format;
    std::uint16_t bits;
    std::uint32_t compression;
    TPixelFormat read_back;
  };
  // Plain 16-bit files are read as 5-5-5, so the 5-6-5 format has to be written with masks. The
  // device and custom formats are written as plain 32 bits and lose their own identity: they come
  // back as k32bit.
  const Case cases[] = {
      {TPixelFormat::k1bit, 1, bmp::kRgb, TPixelFormat::k1bit},
      {TPixelFormat::k4bit, 4, bmp::kRgb, TPixelFormat::k4bit},
      {TPixelFormat::k8bit, 8, bmp::kRgb, TPixelFormat::k8bit},
      {TPixelFormat::k15bit, 16, bmp::kRgb, TPixelFormat::k15bit},
      {TPixelFormat::k16bit, 16, bmp::kBitFields, TPixelFormat::k16bit},
      {TPixelFormat::k24bit, 24, bmp::kRgb, TPixelFormat::k24bit},
      {TPixelFormat::k32bit, 32, bmp::kRgb, TPixelFormat::k32bit},
      {TPixelFormat::kDevice, 32, bmp::kRgb, TPixelFormat::k32bit},
      {TPixelFormat::kCustom, 32, bmp::kRgb, TPixelFormat::k32bit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.format));
    TBitmap bitmap;
    // An odd width of 13 makes every format below 32 bits need padding, such as 39 bytes in a row
    // of 40 at 24 bits.
    FillBitmap(&bitmap, c.format, 13, 5);
    const Bytes file = Encoded(bitmap);
    // The fields are read at their fixed places: file size at 2, header size at 14, bit count at
    // 28 and compression at 30. One byte is enough for bit counts up to 32.
    EXPECT_EQ(testing::GetU32(file, 14), 40u);
    EXPECT_EQ(file[28], c.bits);
    EXPECT_EQ(testing::GetU32(file, 30), c.compression);
    EXPECT_EQ(testing::GetU32(file, 2), file.size());
    TBitmap back;
    ASSERT_EQ(Outcome(file, &back), "decoded");
    EXPECT_EQ(back.PixelFormat(), c.read_back);
    EXPECT_EQ(back.Width(), 13);
    EXPECT_EQ(back.Height(), 5);
    for (int r = 0; r < 5; ++r)
      EXPECT_EQ(Row(back, r, back.RowLength()), Row(bitmap, r, bitmap.RowLength()));
    // Runs over every index the bit count can express, not just the palette's entries: at 8 bits,
    // entries 25 to 255 are absent from the bitmap and must come back as black.
    for (int i = 0; IsPaletteFormat(c.format) && i < 1 << c.bits; ++i) {
      EXPECT_EQ(back.Colour(i), bitmap.Colour(i)) << i;
    }
  }
}

TEST(BmpCodecTest, EightBitFilesHoldAllTwoHundredFiftySixColours) {
  TBitmap bitmap;
  bitmap.SetPixelFormat(TPixelFormat::k8bit);
  bitmap.SetPalette(TPalette({{10, 20, 30, 5}, {40, 50, 60, 0}}));
  bitmap.SetSize(3, 2);
  bitmap.ScanLine(0)[2] = 1;
  const Bytes file = Encoded(bitmap);
  // The two-entry palette is written as 256 entries of four bytes, 1024 in all, followed by two
  // padded rows of 4. The pixels therefore start at 14 + 40 + 1024 = 1078.
  ASSERT_EQ(file.size(), 14u + 40 + 1024 + 2 * 4);
  EXPECT_EQ(testing::GetU32(file, 10), 1078u);
  EXPECT_EQ(testing::GetU32(file, 34), 8u);
  // The flags value 5 of the first entry is written as 0.
  EXPECT_EQ(Bytes(file.begin() + 54, file.begin() + 62), (Bytes{30, 20, 10, 0, 60, 50, 40, 0}));
  // The last entry of the table, filled up with black.
  EXPECT_EQ(testing::GetU32(file, 54 + 4 * 255), 0u);
  // Bottom row first; the top row's third pixel is 1.
  EXPECT_EQ(Bytes(file.begin() + 1078, file.end()), (Bytes{0, 0, 0, 0, 0, 0, 1, 0}));
}

class RefusingStream : public TMemoryStream {
 public:
  // Reports that no byte was taken without throwing anything itself, so the error must come from a
  // check of the returned count.
  std::int64_t Write(const void*, std::int64_t) override { return 0; }
};

TEST(BmpCodecTest, AStreamThatTakesNothingIsAWriteError) {
  TBitmap bitmap;
  FillBitmap(&bitmap, TPixelFormat::k24bit, 2, 2);
  RefusingStream stream;
  EXPECT_THROW(EncodeBmp(bitmap, &stream), EWriteError);
}

bool DecodesOrIsRefused(const std::string& outcome) {
  // An outcome beginning with "Exception: " is not accepted, so an error of another class that
  // escapes the decoder fails the tests.
  return outcome == "decoded" || outcome.rfind("EReadError: ", 0) == 0 ||
         outcome.rfind("EInvalidGraphic: ", 0) == 0;
}

// Valid files of every decoding path, to be broken below.
std::vector<Bytes> SeedFiles() {
  // Between them the files cover plain 8-bit and 1-bit rows, both run-length forms, scaled bit
  // fields with alpha in top-down order, and the core header with its three-byte table. A new
  // decoding path needs a seed here to be reached by the two tests below.
  return {
      MakeBmp(kPal8),
      MakeBmp(With(BmpFields{},
                   [&](BmpFields* s) {
                     s->width = 10;
                     s->height = 3;
                     s->bits = 1;
                     s->table = Grey(2);
                     // Three rows of four bytes; ten pixels use only ten bits of each row.
                     s->pixels = Bytes(12, 0x5A);
                   })),
      MakeBmp(kRle8Sample),
      MakeBmp(kRle4Sample),
      MakeBmp(With(BmpFields{},
                   [&](BmpFields* s) {
                     s->header_size = 124;
                     s->width = 2;
                     s->height = -2;
                     s->bits = 16;
                     s->compression = bmp::kBitFields;
                     s->masks = {0xF00, 0xF0, 0xF, 0xF000};
                     // Two rows of two 16-bit pixels, which need no padding.
                     s->pixels = Bytes(8, 0xA7);
                   })),
      MakeBmp(With(BmpFields{},
                   [&](BmpFields* s) {
                     s->header_size = bmp::kCoreHeaderSize;
                     s->width = 2;
                     s->height = 2;
                     s->bits = 8;
                     s->table = Grey(4);
                     s->pixels = {3, 1, 0, 0, 2, 0, 0, 0};
                   })),
  };
}

TEST(BmpCodecTest, EveryTruncationDecodesOrIsRefused) {
  for (const Bytes& seed : SeedFiles()) {
    // Both ends are included: size 0 is the empty input, and the full size is the seed unchanged.
    for (std::size_t size = 0; size <= seed.size(); ++size) {
      const std::string outcome = Outcome(Truncated(seed, size));
      EXPECT_TRUE(DecodesOrIsRefused(outcome)) << size << ": " << outcome;
    }
  }
}

TEST(BmpCodecTest, EveryChangedByteDecodesOrIsRefused) {
  for (const Bytes& seed : SeedFiles()) {
    for (std::size_t at = 0; at < seed.size(); ++at) {
      // Flipping all bits and adding one give values far from and next to the valid one; 0xFF + 1
      // wraps to 0. In the top byte of a signed field, 0x80 makes it negative, and in sizes and
      // offsets it makes a huge number.
      for (const std::uint8_t value : {std::uint8_t(seed[at] ^ 0xFF), std::uint8_t(seed[at] + 1),
                                       std::uint8_t{0}, std::uint8_t{0x80}}) {
        // A new copy each time, so a file differs from its seed in one byte at most.
        Bytes changed = seed;
        changed[at] = value;
        const std::string outcome = Outcome(changed);
        EXPECT_TRUE(DecodesOrIsRefused(outcome)) << at << " = " << int{value} << ": " << outcome;
      }
    }
  }
}

}  // namespace
}  // namespace quern
