// PCX images: the run-length codec, the reader's refusals and its four
// layouts, the writer, and files broken at every byte.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "images/KvJvPcx.h"
#include "images/PictureRegistry.h"
#include "support/Exceptions.h"
#include "support/KvArrayStream.h"
#include "tests/TestSupport.h"

namespace quern {
namespace {

using testing::Bytes;

Bytes Repeat(std::size_t count, std::uint8_t value) { return Bytes(count, value); }

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The low byte goes first: 59999 (0xEA5F) becomes 0x5F, 0xEA. The caller must keep offset + 1
// inside the array.
void Put16(Bytes* bytes, std::size_t offset, int value) {
  (*bytes)[offset] = static_cast<std::uint8_t>(value);
  (*bytes)[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

// A header for the window (0, 0) - (width - 1, height - 1).
Bytes Header(int bits, int planes, int width, int height, int bytes_per_line, int encoding = 1) {
  Bytes header(pcx::kHeaderSize, 0);
  header[0] = 10;
  header[1] = 5;
  header[2] = static_cast<std::uint8_t>(encoding);
  header[3] = static_cast<std::uint8_t>(bits);
  // The window's last column is inclusive, so a width of 10 is stored as 9 and the reader gets it
  // back as XMax - XMin + 1.
  Put16(&header, 8, width - 1);
  Put16(&header, 10, height - 1);
  header[65] = static_cast<std::uint8_t>(planes);
  Put16(&header, 66, bytes_per_line);
  return header;
}

// The marker and 256 triples; colour i is (i, 255 - i, i / 2).
Bytes PaletteBlock() {
  Bytes block = {pcx::kPaletteMarker};
  for (int i = 0; i < 256; ++i) {
    block.insert(block.end(), {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                               static_cast<std::uint8_t>(i / 2)});
  }
  return block;
}

// The file is taken by value because the stream works on an array it may change; the caller's
// bytes stay as they were.
void Load(TJvPcx* image, Bytes file) {
  TKvArrayStream stream(&file);
  image->LoadFromStream(stream);
}

std::unique_ptr<TJvPcx> Loaded(const Bytes& file) {
  auto image = std::make_unique<TJvPcx>();
  Load(image.get(), file);
  return image;
}

// "" when the file loads; the message of the EPcxError it raises otherwise.
// Any other exception escapes and fails the test.
std::string Refusal(const Bytes& file) {
  TJvPcx image;
  try {
    Load(&image, file);
    return "";
  } catch (const EPcxError& e) {
    return e.Message();
  }
}

// The image is not const because saving may convert it: a 32-bit image is a 24-bit one afterwards.
Bytes Saved(TBitmap& image) {
  TByteDynArray file;
  TKvArrayStream stream(&file);
  image.SaveToStream(stream);
  return file;
}

Bytes Row(const TBitmap& image, int r, std::size_t length) {
  const std::uint8_t* line = image.ScanLine(r);
  return Bytes(line, line + length);
}

Bytes RleDecoded(Bytes code) {
  TKvArrayStream source(&code);
  TByteDynArray out;
  TKvArrayStream destination(&out);
  RleDecodeStream(source, destination);
  return out;
}

Bytes RleEncoded(Bytes raw) {
  TKvArrayStream source(&raw);
  TByteDynArray out;
  TKvArrayStream destination(&out);
  RleEncodeStream(source, destination);
  return out;
}

// Bytes that never repeat their neighbour and stay below 0xC0.
Bytes Varied(std::size_t count) {
  Bytes bytes(count);
  // The pattern is 1, 2, 1, 2 and so on. Each byte is encoded as itself, so encoded and raw
  // offsets agree and a run can be put at an exact place in a chunk.
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(1 + i % 2);
  return bytes;
}

// ---- Run-length codec ----

struct RleCase {
  const char* name;
  Bytes code;
  Bytes raw;
};

TEST(PcxRleTest, DecodesRunsAcrossChunksAndDropsADanglingCount) {
  // A byte of 0xC0 or more is a count in its low six bits, and the next byte is the value: 0xC3,
  // 0x41 gives three 0x41. Data is read in chunks of 1024 bytes, hence the cases where a count
  // byte is the last of a chunk and its value opens the next.
  const std::vector<RleCase> cases = {
      {"run then literal", {0xC3, 0x41, 0x42}, {0x41, 0x41, 0x41, 0x42}},
      {"count 0 takes its value byte", {0xC0, 0x41, 0x42}, {0x42}},
      {"count 63", {0xFF, 0x07}, Repeat(63, 0x07)},
      {"single high byte", {0xC1, 0xC5}, {0xC5}},
      {"dangling count at the end", {0x41, 0xC5}, {0x41}},
      {"empty", {}, {}},
      // Count byte 1024, value byte 1025: the run is whole.
      {"run split by the chunk boundary", Cat({Repeat(1023, 0), {0xC5, 0x41}}),
       Cat({Repeat(1023, 0), Repeat(5, 0x41)})},
      // A full first chunk ending in a count byte that nothing follows.
      {"count ends a full chunk and the data", Cat({Repeat(1023, 0), {0xC5}}), Repeat(1023, 0)},
      {"third chunk", Cat({Repeat(2047, 9), {0xC2, 0x41, 0x42}}),
       Cat({Repeat(2047, 9), {0x41, 0x41, 0x42}})},
  };
  for (const RleCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RleDecoded(c.code), c.raw);
    TMemoryStream stream;
    stream.WriteBuffer(c.code.data(), static_cast<std::int64_t>(c.code.size()));
    RleDecodeInPlace(stream);
    // Size must follow the decoded length whether it grows, as from 2 to 63 bytes, or shrinks, as
    // from 3 to 1.
    EXPECT_EQ(Bytes(stream.Memory(), stream.Memory() + stream.Size()), c.raw);
    EXPECT_EQ(stream.Position(), stream.Size());
  }
}

TEST(PcxRleTest, DecodingStopsAtItsLimit) {
  // 64 KiB of code that would unpack to 2 MB: only what the rows need comes out.
  Bytes code;
  for (int i = 0; i < 32768; ++i) code.insert(code.end(), {0xFF, static_cast<std::uint8_t>(i)});
  TKvArrayStream source(&code);
  TByteDynArray out;
  TKvArrayStream destination(&out);
  RleDecodeStream(source, destination, 100);
  // The limit of 100 falls inside the second run: 63 zeros come out, then only 37 of the 63 ones.
  EXPECT_EQ(out, Cat({Repeat(63, 0), Repeat(37, 1)}));
  // One chunk of 1024 bytes already holds more than enough code, and the bound lets the decoder
  // read that one but not a second.
  EXPECT_LT(source.Position(), 2048);  // the rest of the code is not even read
}

TEST(PcxRleTest, EncodesRunsOfUpTo48AndCarriesShortRunsIntoTheNextChunk) {
  Bytes split = Varied(2000);
  // Eleven equal bytes, four of them in the first chunk and seven in the second. The encoder must
  // hold back the first part until it sees the rest, then write one count of 11, which is 0xCB.
  std::fill(split.begin() + 1020, split.begin() + 1031, 0x55);
  // 976 + 48 = 1024, so the longest run the encoder writes ends exactly with the chunk, and two of
  // the 50 bytes are left over.
  Bytes forty_eight_at_end = Cat({Varied(976), Repeat(50, 0x07)});
  // A count byte is 0xC0 plus the run's length, so 100 equal bytes become runs of 48, 48 and 4:
  // 0xF0, 0xF0 and 0xC4. A lone byte of 0xC0 or more needs a count of 1 before it, or a decoder
  // would take it for a count.
  const std::vector<RleCase> cases = {
      {"100 equal bytes", Cat({{0xF0, 0x41, 0xF0, 0x41, 0xC4, 0x41}}), Repeat(100, 0x41)},
      {"single high byte", {0xC1, 0xC5}, {0xC5}},
      {"single low byte", {0x41}, {0x41}},
      {"two equal bytes", {0xC2, 0x41}, {0x41, 0x41}},
      {"empty", {}, {}},
      // Bytes 1020 to 1030 are one run though the first chunk ends at 1023.
      {"run across chunks",
       Cat({Varied(1020), {0xCB, 0x55}, Bytes(split.begin() + 1031, split.end())}), split},
      // A run of 48 that ends a full chunk is written at once; the rest starts anew.
      {"48 at a chunk's end", Cat({Varied(976), {0xF0, 0x07, 0xC2, 0x07}}), forty_eight_at_end},
      {"single high byte at a chunk's end", Cat({Varied(1023), {0xC1, 0xC9}, {0x01}}),
       Cat({Varied(1023), {0xC9}, {0x01}})},
  };
  for (const RleCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The code is compared byte for byte, not just decoded again, because many different codes
    // unpack to the same data.
    EXPECT_EQ(RleEncoded(c.raw), c.code);
  }
}

TEST(PcxRleTest, EncodingThenDecodingGivesTheBytesBack) {
  std::mt19937 random(7);
  for (std::size_t length : {1u, 47u, 1023u, 1024u, 1025u, 2048u, 5000u}) {
    Bytes raw(length);
    // Runs of random lengths, some of high bytes, so that runs meet chunk ends.
    for (std::size_t i = 0; i < length;) {
      // Runs are 1 to 70 bytes long, so some can go over the limit of 48 and have to be split; the
      // last is cut to what is left of raw.
      const std::size_t run = std::min<std::size_t>(1 + random() % 70, length - i);
      std::fill_n(raw.begin() + static_cast<std::ptrdiff_t>(i), run,
                  static_cast<std::uint8_t>(random()));
      i += run;
    }
    EXPECT_EQ(RleDecoded(RleEncoded(raw)), raw) << length;
  }
}

// ---- Reader refusals ----

struct RefusalCase {
  const char* name;
  Bytes file;
  std::string message;
};

TEST(PcxReaderTest, RefusesHeadersThatDoNotDescribeAReadableImage) {
  const Bytes row = {0x00, 0x00};
  Bytes manufacturer = Cat({Header(1, 1, 16, 1, 2), row});
  manufacturer[0] = 11;
  Bytes negative = Cat({Header(1, 1, 16, 1, 2), row});
  // The width would be 8 - 10 + 1 = -1. XMax 9 would give 0, which is an empty image and not a
  // refusal.
  Put16(&negative, 4, 10);  // XMin 10, XMax 8
  Put16(&negative, 8, 8);
  // With 4 planes, a line of 2 bytes holds 16 pixels, so 17 are refused; three planes of 12000
  // bytes make the row of 36000. The 72 bytes for 60000 x 60000 could unpack to at most 36 * 63 =
  // 2268, so their number alone rules them out. Three coded bytes where 4 are needed are
  // different: a run could have supplied enough, so the shortage shows only when decoding ends.
  const std::vector<RefusalCase> cases = {
      {"shorter than a header", Bytes(127, 10), messages::kPcxInvalid},
      {"empty", {}, messages::kPcxInvalid},
      {"manufacturer not 10", manufacturer, messages::kPcxInvalid},
      {"odd bytes per line", Cat({Header(8, 1, 1, 1, 3), row, PaletteBlock()}),
       messages::kPcxInvalid},
      {"8 bits x 2 planes", Cat({Header(8, 2, 2, 1, 2), row}), messages::kPcxUnknownFormat},
      {"1 bit x 3 planes", Cat({Header(1, 3, 2, 1, 2), row}), messages::kPcxUnknownFormat},
      {"4 bits x 1 plane", Cat({Header(4, 1, 2, 1, 2), row}), messages::kPcxUnknownFormat},
      {"window ends before it begins", negative,
       Format(messages::kPcxNegativeSize, {"10", "0", "8", "0"})},
      {"8-bit line shorter than the width",
       Cat({Header(8, 1, 88, 1, 12), Repeat(12, 0), PaletteBlock()}),
       Format(messages::kPcxLineTooShort, {"12", "88"})},
      {"1-bit line shorter than the width", Cat({Header(1, 1, 447, 1, 52), Repeat(52, 0)}),
       Format(messages::kPcxLineTooShort, {"52", "447"})},
      {"4-plane line shorter than the width", Cat({Header(1, 4, 17, 1, 2), Repeat(8, 0)}),
       Format(messages::kPcxLineTooShort, {"2", "17"})},
      {"row over the row buffer", Cat({Header(8, 3, 12000, 1, 12000), Repeat(200, 0xFF)}),
       Format(messages::kPcxRowTooLong, {"36000"})},
      {"no pixel data", Header(1, 1, 16, 1, 2), messages::kPcxNoPixelData},
      {"8-bit with only a palette", Cat({Header(8, 1, 2, 1, 2), PaletteBlock()}),
       messages::kPcxNoPixelData},
      {"60000 x 60000 in 200 bytes", Cat({Header(1, 1, 60000, 60000, 7500), Repeat(72, 0xFF)}),
       Format(messages::kPcxDataTooShort, {"72", "60000", "60000"})},
      {"raw data short of the rows", Cat({Header(1, 1, 16, 2, 2, 0), {0, 0, 0}}),
       Format(messages::kPcxDataTooShort, {"3", "16", "2"})},
      {"decoded data ends inside a row", Cat({Header(1, 1, 16, 2, 2), {1, 2, 3}}),
       messages::kPcxUnknownFormat},
      {"palette without its marker",
       Cat({Header(8, 1, 2, 1, 2), {0xC2, 0x01}, Bytes{13}, Repeat(768, 0)}),
       messages::kPcxNoPalette},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Refusal(c.file), c.message);
  }
}

// ---- Reader layouts ----

TEST(PcxReaderTest, ReadsOneBitRowsAsTheyStand) {
  // 10 pixels, bytes per line 2; rows 1010000001 and 0100000000.
  const auto image = Loaded(Cat({Header(1, 1, 10, 2, 2), {0xA0, 0x40, 0x40, 0x00}}));
  EXPECT_EQ(image->PixelFormat(), TPixelFormat::k1bit);
  EXPECT_TRUE(image->Monochrome());
  EXPECT_TRUE(image->Palette().Empty());
  ASSERT_EQ(image->Width(), 10);
  ASSERT_EQ(image->Height(), 2);
  // The leftmost pixel is the top bit: 0xA0 is 10100000 and the two top bits of 0x40 are 01, which
  // together make the ten pixels.
  EXPECT_EQ(Row(*image, 0, 2), (Bytes{0xA0, 0x40}));
  EXPECT_EQ(Row(*image, 1, 2), (Bytes{0x40, 0x00}));
  EXPECT_EQ(image->Colour(0), (TPaletteEntry{0, 0, 0, 0}));
  EXPECT_EQ(image->Colour(1), (TPaletteEntry{255, 255, 255, 0}));
}

TEST(PcxReaderTest, ReadsFourPlanesIntoFourBitPixels) {
  Bytes file = Header(1, 4, 3, 1, 2, /*encoding=*/0);
  // The 16 colours lie in the header from byte 16 as triples. Entry 15 starts 45 bytes further on,
  // so it reads 145, 146, 147.
  for (int i = 0; i < 48; ++i) file[16 + i] = static_cast<std::uint8_t>(100 + i);
  // Pixel 0 takes the top bits (planes 0 and 2: 5), pixel 1 the next (planes
  // 1 and 2: 6), pixel 2 the third (all planes: 15).
  const Bytes planes = {0xA0, 0x00, 0x60, 0x00, 0xE0, 0x00, 0x20, 0x00};
  const auto image = Loaded(Cat({file, planes}));
  EXPECT_EQ(image->PixelFormat(), TPixelFormat::k4bit);
  // Plane n supplies bit n of a pixel's index, and two pixels share a byte with the left one in
  // the high half: 5 and 6 give 0x56, 15 and an unused half give 0xF0.
  EXPECT_EQ(Row(*image, 0, 2), (Bytes{0x56, 0xF0}));
  ASSERT_EQ(image->Palette().Count(), 16);
  EXPECT_EQ(image->Palette().Entries()[15], (TPaletteEntry{145, 146, 147, 0}));
}

TEST(PcxReaderTest, ReadsEightBitPixelsAndThePaletteThatEndsTheFile) {
  // 3 pixels a row, bytes per line 4: the fourth byte of each row is filler.
  const auto image =
      Loaded(Cat({Header(8, 1, 3, 2, 4), {1, 2, 3, 0, 0xC2, 4, 5, 0}, PaletteBlock()}));
  EXPECT_EQ(image->PixelFormat(), TPixelFormat::k8bit);
  EXPECT_FALSE(image->Monochrome());
  EXPECT_EQ(Row(*image, 0, 3), (Bytes{1, 2, 3}));
  // 0xC2, 4 unpacks to 4, 4; the 5 and the filler follow as they are. This row can only come out
  // right if the first row's filler was skipped.
  EXPECT_EQ(Row(*image, 1, 3), (Bytes{4, 4, 5}));
  ASSERT_EQ(image->Palette().Count(), 256);
  EXPECT_EQ(image->Palette().Entries()[200], (TPaletteEntry{200, 55, 100, 0}));
}

TEST(PcxReaderTest, ReadsThreePlanesAsBlueGreenRed) {
  // Each plane's line is 2 bytes, one pixel and a filler of 0x99. The planes come red, green,
  // blue, while the stored row holds blue first. All bytes are below 0xC0, so they pass through
  // the run-length decoder unchanged.
  const auto image = Loaded(Cat({Header(8, 3, 1, 1, 2), {0x0A, 0x99, 0x0B, 0x99, 0x0C, 0x99}}));
  EXPECT_EQ(image->PixelFormat(), TPixelFormat::k24bit);
  EXPECT_EQ(Row(*image, 0, 3), (Bytes{0x0C, 0x0B, 0x0A}));
}

TEST(PcxReaderTest, TakesPixelDataRawOrRunLengthByTheEncodingByte) {
  // Encoding 0: 0xC5 is a pixel. Encoding 2 decodes like 1.
  EXPECT_EQ(Row(*Loaded(Cat({Header(8, 1, 2, 1, 2, 0), {0xC5, 0x07}, PaletteBlock()})), 0, 2),
            (Bytes{0xC5, 0x07}));
  EXPECT_EQ(Row(*Loaded(Cat({Header(8, 1, 2, 1, 2, 2), {0xC2, 0x07}, PaletteBlock()})), 0, 2),
            (Bytes{0x07, 0x07}));
}

TEST(PcxReaderTest, RunsCrossRowsAndSurplusDataIsIgnored) {
  // The run of four 0x81 fills both rows of 2 bytes, so a run must carry over from one row to the
  // next; the 40 bytes after it are more than the image needs.
  const auto image = Loaded(Cat({Header(1, 1, 16, 2, 2), {0xC4, 0x81}, Repeat(40, 0x33)}));
  EXPECT_EQ(Row(*image, 0, 2), (Bytes{0x81, 0x81}));
  EXPECT_EQ(Row(*image, 1, 2), (Bytes{0x81, 0x81}));
}

TEST(PcxReaderTest, ShortEightBitDataRunsOnIntoThePalette) {
  // The run gives only three of the four pixels. The decoder reads on, and the palette's marker
  // becomes the fourth pixel, yet the palette is still found at the end of the file.
  const auto image = Loaded(Cat({Header(8, 1, 4, 1, 4), {0xC3, 0x05}, PaletteBlock()}));
  EXPECT_EQ(Row(*image, 0, 4), (Bytes{5, 5, 5, pcx::kPaletteMarker}));
}

TEST(PcxReaderTest, LinesLongerThanTheStoredRowStayInsideIt) {
  // 8 pixels need 1 byte (stored row: 4); the file's lines are 40 bytes.
  const auto image = Loaded(Cat({Header(1, 1, 8, 2, 40, 0), Repeat(40, 0x0F), Repeat(40, 0xF0)}));
  EXPECT_EQ(image->RowLength(), 4);
  EXPECT_EQ(Row(*image, 0, 1), (Bytes{0x0F}));
  // The second row starts 40 bytes into the data, so the reader has to step by the file's line
  // length there and by its own row length of 4 in the image. Copying whole lines would run over
  // the neighbouring rows.
  EXPECT_EQ(Row(*image, 1, 1), (Bytes{0xF0}));
}

TEST(PcxReaderTest, AnEmptyWindowLoadsAnEmptyImageWithoutPixelData) {
  // No data and no palette follow the header. With a width of 1 this file would be refused, so the
  // width of 0 has to be noticed before those checks.
  Bytes file = Header(8, 1, 1, 5, 2);
  Put16(&file, 4, 10);  // XMin 10, XMax 9: width 0
  Put16(&file, 8, 9);
  const auto image = Loaded(file);
  EXPECT_EQ(image->Width(), 0);
  EXPECT_EQ(image->Height(), 5);
}

TEST(PcxReaderTest, TheWindowNeedNotStartAtZero) {
  Bytes file = Header(1, 1, 16, 1, 2);
  Put16(&file, 4, 1);
  Put16(&file, 6, 1);
  Put16(&file, 8, 16);
  Put16(&file, 10, 1);
  const auto image = Loaded(Cat({file, {0x12, 0x34}}));
  EXPECT_EQ(image->Width(), 16);
  EXPECT_EQ(image->Height(), 1);
}

TEST(PcxReaderTest, LoadingReplacesWhatTheImageHeld) {
  TJvPcx image;
  Load(&image, Cat({Header(8, 1, 3, 2, 4), Repeat(8, 1), PaletteBlock()}));
  // The order of the loads matters: a palette image comes before one without, and a one-bit image
  // before a 24-bit one, so a palette or a Monochrome state left over would show.
  Load(&image, Cat({Header(8, 3, 1, 1, 2), Repeat(6, 1)}));
  EXPECT_EQ(image.PixelFormat(), TPixelFormat::k24bit);
  EXPECT_TRUE(image.Palette().Empty());
  Load(&image, Cat({Header(1, 1, 3, 1, 2), Repeat(2, 1)}));
  EXPECT_TRUE(image.Monochrome());
  Load(&image, Cat({Header(8, 3, 1, 1, 2), Repeat(6, 1)}));
  EXPECT_FALSE(image.Monochrome());
}

TEST(PcxReaderTest, IsRegisteredForPcxFiles) {
  const TPictureFormat* format = FindFileFormat("PCX");
  ASSERT_NE(format, nullptr);
  EXPECT_EQ(format->description, "PCX Image");
  EXPECT_NE(dynamic_cast<TJvPcx*>(format->create().get()), nullptr);
}

// ---- Writer ----

// A bitmap of the format and size whose pixel bytes count up from seed.
std::unique_ptr<TBitmap> Pattern(TPixelFormat format, int width, int height, int seed = 1) {
  auto image = std::make_unique<TJvPcx>();
  image->SetPixelFormat(format);
  image->SetSize(width, height);
  // Formats with several pixels to a byte get one more byte for a last one that is partly filled:
  // 13 pixels of 4 bits are 52 / 8 = 6, plus 1.
  const std::size_t length = static_cast<std::size_t>(width) * BitsPerPixel(format) / 8 +
                             (format == TPixelFormat::k1bit || format == TPixelFormat::k4bit);
  for (int r = 0; r < height; ++r) {
    // The extra byte can lie past a row that is exactly full, such as 32 one-bit pixels in 4
    // bytes, so the loop also stops at RowLength.
    for (std::size_t i = 0; i < length && i < static_cast<std::size_t>(image->RowLength()); ++i) {
      image->ScanLine(r)[i] = static_cast<std::uint8_t>(seed + 37 * r + 11 * i);
    }
  }
  if (IsPaletteFormat(format)) {
    std::vector<TPaletteEntry> colours(format == TPixelFormat::k8bit ? 256 : 16);
    for (std::size_t i = 0; i < colours.size(); ++i) {
      colours[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(3 * i),
                    static_cast<std::uint8_t>(255 - i), 0};
    }
    image->SetPalette(TPalette(colours));
  }
  return image;
}

int Field16(const Bytes& file, std::size_t offset) {
  return file.at(offset) | file.at(offset + 1) << 8;
}

TEST(PcxWriterTest, WritesEightBitRowsWithTheirFillerAndThePalette) {
  const auto image = Pattern(TPixelFormat::k8bit, 3, 2);
  image->ScanLine(0)[0] = 0xC7;
  const Bytes file = Saved(*image);
  const Bytes header = Bytes(file.begin(), file.begin() + 128);
  EXPECT_EQ(Bytes(header.begin(), header.begin() + 4), (Bytes{10, 5, 1, 8}));
  EXPECT_EQ(Field16(header, 4), 0);
  EXPECT_EQ(Field16(header, 8), 2);
  EXPECT_EQ(Field16(header, 10), 1);
  EXPECT_EQ(Field16(header, 12), 72);
  EXPECT_EQ(Field16(header, 14), 72);
  EXPECT_EQ(header[65], 1);
  EXPECT_EQ(Field16(header, 66), 4);
  EXPECT_EQ(Field16(header, 68), 1);
  EXPECT_EQ(Bytes(header.begin() + 16, header.begin() + 22), (Bytes{0, 0, 255, 1, 3, 254}));
  const Bytes rows(file.begin() + 128, file.end() - 769);
  const std::uint8_t* top = image->ScanLine(0);
  const std::uint8_t* bottom = image->ScanLine(1);
  // The pixels are 0xC7, 12, 23 and 38, 49, 60, and a filler 0 makes each line even. No two
  // neighbours are equal, so there are no runs, and 0xC7 is the only byte that needs a count.
  EXPECT_EQ(rows, (Bytes{0xC1, 0xC7, top[1], top[2], 0, bottom[0], bottom[1], bottom[2], 0}));
  EXPECT_EQ(file[file.size() - 769], pcx::kPaletteMarker);
  EXPECT_EQ(Bytes(file.end() - 3, file.end()), (Bytes{255, 253, 0}));
}

TEST(PcxWriterTest, WritesOneBitImagesBlackThenWhite) {
  const auto image = Pattern(TPixelFormat::k1bit, 10, 1);
  image->ScanLine(0)[0] = 0x41, image->ScanLine(0)[1] = 0x40;
  const Bytes file = Saved(*image);
  EXPECT_EQ(file[3], 1);
  EXPECT_EQ(file[65], 1);
  EXPECT_EQ(Field16(file, 66), 2);
  EXPECT_EQ(Bytes(file.begin() + 16, file.begin() + 23), (Bytes{0, 0, 0, 255, 255, 255, 0}));
  EXPECT_EQ(Bytes(file.begin() + 128, file.end()), (Bytes{0x41, 0x40}));
}

TEST(PcxWriterTest, WritesTwentyFourBitPlanesRedGreenBlueWithEvenLines) {
  TJvPcx image;
  image.SetPixelFormat(TPixelFormat::k24bit);
  image.SetSize(1, 1);
  image.ScanLine(0)[0] = 0x0C, image.ScanLine(0)[1] = 0x0B, image.ScanLine(0)[2] = 0x0A;
  const Bytes file = Saved(image);
  EXPECT_EQ(file[3], 8);
  EXPECT_EQ(file[65], 3);
  EXPECT_EQ(Field16(file, 66), 2);
  EXPECT_EQ(Bytes(file.begin() + 128, file.end()), (Bytes{0x0A, 0, 0x0B, 0, 0x0C, 0}));
}

TEST(PcxWriterTest, WritesFourBitImagesAsFourPlanesOfHalfTheWidth) {
  TJvPcx image;
  image.SetPixelFormat(TPixelFormat::k4bit);
  image.SetSize(3, 1);
  image.ScanLine(0)[0] = 0x56, image.ScanLine(0)[1] = 0xF0;
  const Bytes file = Saved(image);
  EXPECT_EQ(file[3], 1);
  EXPECT_EQ(file[65], 4);
  // Each plane's line is half the width, rounded up to an even number: 3 pixels give 2 bytes,
  // although their three bits would fit in one.
  EXPECT_EQ(Field16(file, 66), 2);
  // The planes come in order from bit 0 to bit 3 of the pixels 5, 6 and 15. Only 0xE0 in plane 2
  // is 0xC0 or more, so it alone gets a count.
  EXPECT_EQ(Bytes(file.begin() + 128, file.end()),
            (Bytes{0xA0, 0x00, 0x60, 0x00, 0xC1, 0xE0, 0x00, 0x20, 0x00}));
}

TEST(PcxWriterTest, WritesOtherFormatsAsTwentyFourBit) {
  for (TPixelFormat format : {TPixelFormat::k15bit, TPixelFormat::k16bit, TPixelFormat::k32bit}) {
    const auto image = Pattern(format, 5, 3);
    const Bytes file = Saved(*image);
    EXPECT_EQ(file[3], 8);
    EXPECT_EQ(file[65], 3);
    EXPECT_EQ(image->PixelFormat(), TPixelFormat::k24bit);
  }
}

TEST(PcxWriterTest, RefusesImagesTheHeaderOrTheRowBufferCannotHold) {
  struct Case {
    TPixelFormat format;
    int width, height;
    std::string message;
  };
  // XMax and YMax have 16 bits, so 65536 is the longest side. Rows are measured as they would be
  // written: 10923 pixels in 3 planes take lines rounded up to 10924, which makes 32772; 16385
  // pixels in 4 planes take 8194 each, which makes 32776.
  const std::vector<Case> cases = {
      {TPixelFormat::k8bit, 0, 5, Format(messages::kPcxCannotWriteSize, {"0", "5"})},
      {TPixelFormat::k8bit, 5, 0, Format(messages::kPcxCannotWriteSize, {"5", "0"})},
      {TPixelFormat::k1bit, 65537, 1, Format(messages::kPcxCannotWriteSize, {"65537", "1"})},
      {TPixelFormat::k1bit, 1, 65537, Format(messages::kPcxCannotWriteSize, {"1", "65537"})},
      {TPixelFormat::k32bit, 10923, 1,
       Format(messages::kPcxCannotWriteRow, {"10923", "1", "32772"})},
      {TPixelFormat::k4bit, 16385, 1,
       Format(messages::kPcxCannotWriteRow, {"16385", "1", "32776"})},
  };
  for (const Case& c : cases) {
    TJvPcx image;
    image.SetPixelFormat(c.format);
    image.SetSize(c.width, c.height);
    Bytes file;
    TKvArrayStream stream(&file);
    try {
      image.SaveToStream(stream);
      ADD_FAILURE() << c.message;
    } catch (const EPcxError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
    // A refusal must come before the first byte goes out, and before the conversion to 24 bits, as
    // the next line checks with the 32-bit case.
    EXPECT_TRUE(file.empty());
    EXPECT_EQ(image.PixelFormat(), c.format);
  }
  // The largest sides and rows still go.
  TJvPcx wide;
  wide.SetPixelFormat(TPixelFormat::k24bit);
  wide.SetSize(10922, 1);
  EXPECT_NO_THROW(Saved(wide));
}

// ---- Both directions ----

TEST(PcxRoundTripTest, WhatIsWrittenReadsBackTheSame) {
  for (TPixelFormat format :
       {TPixelFormat::k1bit, TPixelFormat::k4bit, TPixelFormat::k8bit, TPixelFormat::k24bit}) {
    for (int width : {1, 2, 7, 9, 33}) {
      SCOPED_TRACE(std::to_string(BitsPerPixel(format)) + " bits, width " + std::to_string(width));
      const auto image = Pattern(format, width, 3, width);
      const auto back = Loaded(Saved(*image));
      ASSERT_EQ(back->PixelFormat(), format);
      ASSERT_EQ(back->Width(), width);
      ASSERT_EQ(back->Height(), 3);
      for (int r = 0; r < 3; ++r) {
        for (int x = 0; x < width; ++x) {
          if (IsPaletteFormat(format)) {
            // Pattern also sets bits after the last pixel of a row, so palette formats are
            // compared by pixel index and not by bytes.
            EXPECT_EQ(PixelIndex(format, back->ScanLine(r), x),
                      PixelIndex(format, image->ScanLine(r), x));
          } else {
            EXPECT_EQ(Row(*back, r, 3 * width), Row(*image, r, 3 * width));
          }
        }
      }
      if (format != TPixelFormat::k1bit) {
        EXPECT_EQ(back->Palette().Entries(), image->Palette().Entries());
      }
    }
  }
}

// ---- Broken files ----

// Valid files of the four layouts, with runs, filler and a palette.
std::vector<Bytes> ValidFiles() {
  std::vector<Bytes> files;
  for (TPixelFormat format :
       {TPixelFormat::k1bit, TPixelFormat::k4bit, TPixelFormat::k8bit, TPixelFormat::k24bit}) {
    const auto image = Pattern(format, 13, 4);
    // Four bytes are all that the shortest stored row here has, 13 one-bit pixels padded to 32
    // bits. 0xC3 is itself in the range of count bytes, so one broken byte can make values be read
    // as counts.
    for (int r = 1; r < 3; ++r) std::fill_n(image->ScanLine(r), 4, 0xC3);
    files.push_back(Saved(*image));
  }
  return files;
}

// Loading must succeed or raise EPcxError: anything else (another exception,
// a crash, a sanitizer report) fails.
void ExpectLoadsOrRefuses(const Bytes& file) {
  TJvPcx image;
  try {
    Load(&image, file);
  } catch (const EPcxError&) {
  }
}

TEST(PcxBrokenFileTest, EveryTruncationLoadsOrIsRefused) {
  for (const Bytes& file : ValidFiles()) {
    for (std::size_t length = 0; length <= file.size(); ++length) {
      ExpectLoadsOrRefuses(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length)));
    }
  }
}

TEST(PcxBrokenFileTest, EveryChangedByteLoadsOrIsRefused) {
  for (const Bytes& file : ValidFiles()) {
    for (std::size_t i = 0; i < file.size(); ++i) {
      // The masks flip the lowest bit, the top bit and all bits. The low byte of XMax, 12, becomes
      // 13, 140 or 243.
      for (std::uint8_t mask : {0x01, 0x80, 0xFF}) {
        Bytes broken = file;
        broken[i] ^= mask;
        ExpectLoadsOrRefuses(broken);
      }
    }
  }
}

}  // namespace
}  // namespace quern
