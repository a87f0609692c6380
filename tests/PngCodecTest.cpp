// PNG files: payloads written and read back, files of every kind an editor
// saves read into the payload they stand for, the files refused and the
// ones flattened, and a file broken at every byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "images/PictureRegistry.h"
#include "images/PngCodec.h"
#include "support/Coding.h"
#include "support/KvArrayStream.h"
#include "tests/PngFiles.h"
#include "tests/TestSupport.h"

namespace quern {
namespace {

using testing::Bytes;
using testing::PngSpec;

// A payload of the type: pixel (x, y) of an 8-bit picture is index
// (x * 7 + y * 3) % 256 of 256 distinct colours; of a 24-bit one, a blue,
// green, red triple made of x and y.
TByteDynArray Payload(std::int32_t type, std::int32_t width, std::int32_t height) {
  const bool indexed = type == picture::kType8bit;
  // Plain 32-bit arithmetic is enough here: the largest picture used is 300 * 201 * 3 = 180900
  // bytes.
  const std::int32_t pixel_bytes = width * height * (indexed ? 1 : 3);
  // Reserves the head as zeros. The three fields are then written at 0, 4 and 8, and pixels and
  // palette are appended behind them.
  TByteDynArray payload(picture::kHeadSize);
  EncodeFixed32(payload.data(), static_cast<std::uint32_t>(pixel_bytes));
  EncodeFixed32(payload.data() + 4, static_cast<std::uint32_t>(width));
  EncodeFixed32(payload.data() + 8, static_cast<std::uint32_t>(height));
  for (std::int32_t y = 0; y < height; ++y) {
    for (std::int32_t x = 0; x < width; ++x) {
      if (indexed) {
        payload.push_back(static_cast<std::uint8_t>((x * 7 + y * 3) % 256));
      } else {
        // Pixel (2, 1) becomes 10, 9, 3. The first two values wrap at 256 in large pictures, from
        // x = 52 and y = 29 on.
        payload.insert(payload.end(),
                       {static_cast<std::uint8_t>(x * 5), static_cast<std::uint8_t>(y * 9),
                        static_cast<std::uint8_t>(x ^ y)});
      }
    }
  }
  // The palette follows the pixels. A 24-bit payload has none, so the condition ends the loop
  // before its first round.
  for (int i = 0; indexed && i < 256; ++i) {
    payload.insert(payload.end(), {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                                   static_cast<std::uint8_t>(i * 3)});
  }
  return payload;
}

Bytes WritePng(const TByteDynArray& payload) {
  TByteDynArray file;
  // The stream writes into the array it points to, so the array has to be declared first and is
  // returned once the picture is saved.
  TKvArrayStream stream(&file);
  SavePictureAsPng(payload, &stream);
  return file;
}

// Without flatten, a file that a payload cannot represent exactly is refused with EPngNotFlat;
// with it, the picture is changed to fit and the result says how.
LoadedPicture Read(const Bytes& file, bool flatten = false) {
  return DecodePng(file.data(), file.size(), flatten);
}

TEST(PngCodecTest, PayloadsComeBackByteForByte) {
  for (const std::int32_t type : {picture::kType8bit, picture::kType24bit}) {
    // From a single pixel up to 300 x 201, where the width no longer fits in one byte and a 24-bit
    // picture has 180900 bytes to compress.
    for (const auto& [width, height] : {std::pair{1, 1}, std::pair{37, 5}, std::pair{300, 201}}) {
      SCOPED_TRACE(std::to_string(type) + ": " + std::to_string(width) + " x " +
                   std::to_string(height));
      const TByteDynArray payload = Payload(type, width, height);
      const Bytes file = WritePng(payload);
      const LoadedPicture back = Read(file);
      EXPECT_EQ(back.picture.type, type);
      EXPECT_EQ(back.picture.payload, payload);
      EXPECT_EQ(back.flattened, "");
    }
  }
}

// What other programs read: an 8-bit indexed file with all 256 colours in
// order, or 8-bit RGB, as the chunks say it.
TEST(PngCodecTest, WritesIndexedFilesWithTheWholePaletteAndRgbFiles) {
  const TByteDynArray indexed = Payload(picture::kType8bit, 4, 3);
  const auto chunks = testing::ReadPngChunks(WritePng(indexed));
  // An indexed file needs at least IHDR, PLTE, IDAT and IEND, and the checks below index the first
  // two.
  ASSERT_GE(chunks.size(), 4u);
  EXPECT_EQ(chunks[0].type, "IHDR");
  // IHDR opens with width and height, four bytes each, so the bit depth is byte 8 and the colour
  // type byte 9.
  EXPECT_EQ(chunks[0].data[8], 8) << "bit depth";
  EXPECT_EQ(chunks[0].data[9], 3) << "colour type";
  ASSERT_EQ(chunks[1].type, "PLTE");
  // The payload's last 768 bytes go into PLTE unchanged, since both hold red, green and blue in
  // that order.
  EXPECT_EQ(chunks[1].data, Bytes(indexed.end() - picture::kTriplesSize, indexed.end()));
  EXPECT_EQ(chunks.back().type, "IEND");

  const auto rgb = testing::ReadPngChunks(WritePng(Payload(picture::kType24bit, 4, 3)));
  EXPECT_EQ(rgb[0].data[8], 8);
  // Colour type 2 is RGB without alpha.
  EXPECT_EQ(rgb[0].data[9], 2);
  for (const auto& chunk : rgb) EXPECT_NE(chunk.type, "PLTE");
}

// The payload an editor's file stands for: indexes as they are with the
// palette padded by black, or blue, green, red.
struct ReadCase {
  std::string name;
  PngSpec spec;
  std::int32_t type;
};

// No triple is black: red reaches 0 only at index 255, where blue is 255. Black padding behind a
// short palette can therefore be told from its colours.
Bytes Palette(int colours) {
  Bytes triples;
  for (int i = 0; i < colours; ++i) {
    triples.insert(triples.end(),
                   {static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(i * 2 + 1),
                    static_cast<std::uint8_t>(i)});
  }
  return triples;
}

PngSpec Indexed(int depth, int colours, bool interlaced) {
  PngSpec spec;
  // At 1, 2 and 4 bits a row of 19 pixels ends inside a byte, so the unused bits at its end must
  // not turn into pixels.
  spec.width = 19;
  spec.height = 11;
  spec.depth = depth;
  spec.colour = testing::kIndexed;
  spec.interlaced = interlaced;
  spec.palette = Palette(colours);
  // Captured by value because the function is called after this one has returned. The remainder
  // keeps each index inside the palette, also when it has fewer colours than the depth allows.
  spec.samples = [colours](std::uint32_t x, std::uint32_t y) {
    return std::vector<std::uint32_t>{(x * 5 + y * 3) % static_cast<std::uint32_t>(colours)};
  };
  return spec;
}

PngSpec Colour(int colour, int depth, bool interlaced) {
  PngSpec spec;
  spec.width = 13;
  spec.height = 9;
  spec.depth = depth;
  spec.colour = colour;
  spec.interlaced = interlaced;
  // The largest sample of the depth: 1 at 1 bit, 255 at 8 bits and 65535 at 16.
  const std::uint32_t max = (1u << depth) - 1;
  spec.samples = [colour, max](std::uint32_t x, std::uint32_t y) {
    if (colour == testing::kGrey) return std::vector<std::uint32_t>{(x * 3 + y) % (max + 1)};
    // Samples are in the order of the file: red, green, blue, and then alpha for RGBA.
    std::vector<std::uint32_t> samples = {(x * 19) % (max + 1), (y * 23) % (max + 1),
                                          (x + y) % (max + 1)};
    // The highest alpha means fully opaque, so these RGBA files lose nothing when alpha is
    // dropped.
    if (colour == testing::kRgba) samples.push_back(max);
    return samples;
  };
  return spec;
}

// The payload a PNG built from these settings stands for, worked out from
// the settings alone.
TByteDynArray Expected(const PngSpec& spec) {
  const bool indexed = spec.colour == testing::kIndexed;
  const std::uint32_t max = (1u << spec.depth) - 1;
  TByteDynArray payload(picture::kHeadSize);
  EncodeFixed32(payload.data(), spec.width * spec.height * (indexed ? 1 : 3));
  EncodeFixed32(payload.data() + 4, spec.width);
  EncodeFixed32(payload.data() + 8, spec.height);
  for (std::uint32_t y = 0; y < spec.height; ++y) {
    for (std::uint32_t x = 0; x < spec.width; ++x) {
      const std::vector<std::uint32_t> s = spec.samples(x, y);
      const auto scaled = [max](std::uint32_t v) {
        // Exact at the depths compared here: a 4-bit 15 becomes 15 * 255 / 15 = 255 and a 4-bit 1
        // becomes 17. At 16 bits this division would cut off where the decoder rounds.
        return static_cast<std::uint8_t>(v * 255 / max);
      };
      if (indexed) {
        payload.push_back(static_cast<std::uint8_t>(s[0]));
      } else if (spec.colour == testing::kGrey) {
        // A payload has no grey type, so each grey sample is repeated as blue, green and red.
        payload.insert(payload.end(), 3, scaled(s[0]));
      } else {
        // Turns the file's red, green, blue into the payload's blue, green, red. An alpha sample,
        // if there is one, is left out.
        payload.insert(payload.end(), {scaled(s[2]), scaled(s[1]), scaled(s[0])});
      }
    }
  }
  if (indexed) {
    Bytes triples = spec.palette;
    // Fills up to 256 colours with black, so a 5-colour palette gets 753 zeros.
    triples.resize(picture::kTriplesSize, 0);
    payload.insert(payload.end(), triples.begin(), triples.end());
  }
  return payload;
}

TEST(PngCodecTest, ReadsIndexedGreyAndRgbFilesOfEveryDepthInterlacedOrNot) {
  std::vector<ReadCase> cases;
  // Interlacing changes the order of the pixels in the file but not the picture, so both passes
  // expect the same payloads. At 19 x 11 and 13 x 9 none of the seven interlace passes is empty.
  for (const bool interlaced : {false, true}) {
    const std::string suffix = interlaced ? ", interlaced" : "";
    cases.push_back({"2 colours, 1 bit" + suffix, Indexed(1, 2, interlaced), picture::kType8bit});
    cases.push_back({"4 colours, 2 bits" + suffix, Indexed(2, 4, interlaced), picture::kType8bit});
    cases.push_back(
        {"16 colours, 4 bits" + suffix, Indexed(4, 16, interlaced), picture::kType8bit});
    cases.push_back(
        {"256 colours, 8 bits" + suffix, Indexed(8, 256, interlaced), picture::kType8bit});
    // The palette is shorter than 8 bits could address, which must neither be refused nor shift
    // the indexes.
    cases.push_back({"5 colours, 8 bits" + suffix, Indexed(8, 5, interlaced), picture::kType8bit});
    cases.push_back(
        {"grey, 1 bit" + suffix, Colour(testing::kGrey, 1, interlaced), picture::kType24bit});
    cases.push_back(
        {"grey, 4 bits" + suffix, Colour(testing::kGrey, 4, interlaced), picture::kType24bit});
    cases.push_back(
        {"grey, 8 bits" + suffix, Colour(testing::kGrey, 8, interlaced), picture::kType24bit});
    cases.push_back({"RGB" + suffix, Colour(testing::kRgb, 8, interlaced), picture::kType24bit});
    cases.push_back(
        {"RGBA, opaque" + suffix, Colour(testing::kRgba, 8, interlaced), picture::kType24bit});
  }
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    const LoadedPicture read = Read(testing::BuildPng(c.spec));
    EXPECT_EQ(read.picture.type, c.type);
    EXPECT_EQ(read.picture.payload, Expected(c.spec));
    EXPECT_EQ(read.flattened, "");
  }
}

// A one-pixel-wide RGBA file whose pixel y has alpha alpha(y).
PngSpec Translucent(int depth, std::vector<std::uint32_t> alphas) {
  PngSpec spec = Colour(testing::kRgba, depth, false);
  spec.width = 1;
  // One row per alpha value, which keeps alphas[y] in range.
  spec.height = static_cast<std::uint32_t>(alphas.size());
  const std::uint32_t max = (1u << depth) - 1;
  spec.samples = [alphas, max](std::uint32_t, std::uint32_t y) {
    // At 8 bits each pixel is (255, 127, 0): one channel full, one near half and one empty, so
    // both blending and rounding can be seen.
    return std::vector<std::uint32_t>{max, max / 2, 0, alphas[y]};
  };
  return spec;
}

struct RefusalCase {
  std::string name;
  Bytes file;
  bool flattenable;  // EPngNotFlat, else EPngError
  // Compared in full for EPngNotFlat, but only as the start of the message for EPngError.
  std::string message;
};

// Meant for shortening: a size above the file's own would add zeros. The file is taken by value,
// so the caller's stays whole.
Bytes CutAt(Bytes file, std::size_t size) {
  file.resize(size);
  return file;
}

// Changes a single bit. The position is not checked and must lie inside the file.
Bytes Flipped(Bytes file, std::size_t at) {
  file[at] ^= 0x40;
  return file;
}

// A file that announces width x height pixels and holds a few hundred
// bytes of image data.
Bytes Huge(std::uint32_t width, std::uint32_t height) {
  Bytes header;
  for (const std::uint32_t v : {width, height}) {
    // PNG stores numbers with the highest byte first: 20000 is written as 00 00 4E 20.
    for (int shift = 24; shift >= 0; shift -= 8)
      header.push_back(static_cast<std::uint8_t>(v >> shift));
  }
  // Bit depth 8, colour type 2 for RGB, then compression, filter and interlace methods, all 0.
  header.insert(header.end(), {8, 2, 0, 0, 0});
  Bytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // 300 zero bytes are no valid zlib stream. The expected complaint about the size therefore needs
  // the size to be judged before anything is unpacked.
  for (const Bytes& chunk :
       {testing::PngChunk("IHDR", header), testing::PngChunk("IDAT", Bytes(300, 0)),
        testing::PngChunk("IEND", {})}) {
    file.insert(file.end(), chunk.begin(), chunk.end());
  }
  return file;
}

TEST(PngCodecTest, RefusesWhatAnEntryCannotHoldAndDamagedFiles) {
  PngSpec used_transparent = Indexed(8, 4, false);
  used_transparent.transparency = {255, 0};  // index 1 is used, and fully transparent
  const Bytes sound = testing::BuildPng(Colour(testing::kRgb, 8, false));
  // The signature has 8 bytes. The IHDR chunk has 25: 4 of length, 4 of type, 13 of data and 4 of
  // CRC.
  const std::size_t idat = 8 + 25;  // signature, IHDR
  // An empty IEND chunk takes 12 bytes, so cutting 12 removes just that chunk, and the byte 13
  // from the end is the last of the CRC before it. Likewise idat - 1 is the last CRC byte of the
  // header, and idat + 10 lies in the image data, 8 bytes of length and type having come first.
  // 20000 x 20000 pixels make 1.2 billion bytes, which a 32-bit count still holds, so that file is
  // refused for its own length instead.
  const std::vector<RefusalCase> cases = {
      {"alpha below 255", testing::BuildPng(Translucent(8, {255, 254})), true,
       messages::kPngNotOpaque},
      {"a used palette index made transparent", testing::BuildPng(used_transparent), true,
       messages::kPngNotOpaque},
      {"16-bit RGB", testing::BuildPng(Colour(testing::kRgb, 16, false)), true,
       messages::kPng16Bit},
      {"16-bit grey", testing::BuildPng(Colour(testing::kGrey, 16, false)), true,
       messages::kPng16Bit},
      {"cut inside the image data", CutAt(sound, idat + 20), false, messages::kPngCutShort},
      {"cut before its end chunk", CutAt(sound, sound.size() - 12), false, messages::kPngCutShort},
      {"100000 x 100000 pixels in a few hundred bytes", Huge(100000, 100000), false,
       "PNG: 100000 x 100000 pixels are more than a picture entry holds"},
      {"20000 x 20000 pixels in a few hundred bytes", Huge(20000, 20000), false,
       "PNG: 20000 x 20000 pixels cannot come from a file of"},
      {"a bad CRC of the image data", Flipped(sound, sound.size() - 13), false,
       "PNG: invalid chunk checksum"},
      {"a bad CRC of the header", Flipped(sound, idat - 1), false, "PNG: invalid chunk checksum"},
      {"damaged image data", Flipped(sound, idat + 10), false, "PNG: "},
      {"no PNG signature", Flipped(sound, 1), false, "PNG: invalid signature"},
      {"no bytes", {}, false, "PNG: "},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      Read(c.file);
      // Does not end the test, so the remaining cases still run.
      ADD_FAILURE() << "read";
    } catch (const EPngNotFlat& e) {
      EXPECT_TRUE(c.flattenable);
      EXPECT_EQ(e.Message(), c.message);
    } catch (const EPngError& e) {
      EXPECT_FALSE(c.flattenable) << e.Message();
      // The prefix leaves room for sizes and for the decoder's own wording, which for damaged
      // image data depends on where the damage is noticed.
      EXPECT_EQ(e.Message().rfind(c.message, 0), 0u) << e.Message();
    }
  }
}

// A palette entry whose pixels are not all opaque is put over black; one no
// pixel uses is left as it is.
TEST(PngCodecTest, FlattensTransparencyOverBlackAndSixteenBitsRounded) {
  const LoadedPicture alpha = Read(testing::BuildPng(Translucent(8, {255, 128, 0})), true);
  EXPECT_EQ(alpha.flattened, messages::kFlattenedAlpha);
  // blue, green, red: (0, 127, 255) at alpha 255, 128 and 0.
  EXPECT_EQ(Bytes(alpha.picture.payload.begin() + picture::kHeadSize, alpha.picture.payload.end()),
            Bytes({0, 127, 255, 0, 64, 128, 0, 0, 0}));

  const LoadedPicture sixteen = Read(testing::BuildPng(Translucent(16, {65535, 32768})), true);
  // Both changes are reported, transparency first, joined by a comma.
  EXPECT_EQ(sixteen.flattened,
            std::string(messages::kFlattenedAlpha) + ", " + messages::kFlattened16Bit);
  // 32767 of 65535 is 127.498 of 255; at half opacity 255 becomes 128.
  EXPECT_EQ(
      Bytes(sixteen.picture.payload.begin() + picture::kHeadSize, sixteen.picture.payload.end()),
      Bytes({0, 127, 255, 0, 64, 128}));

  // Its samples have no alpha, so the note names the depth alone.
  const LoadedPicture opaque16 = Read(testing::BuildPng(Colour(testing::kRgb, 16, false)), true);
  EXPECT_EQ(opaque16.flattened, messages::kFlattened16Bit);

  PngSpec indexed = Indexed(8, 4, false);
  indexed.palette = {200, 100, 50, 10, 20, 30, 40, 50, 60, 70, 80, 90};
  indexed.transparency = {255, 51, 0, 0};
  // Only the indexes 0, 1 and 2 occur, which leaves colour 3 unused although it is marked
  // transparent.
  indexed.samples = [](std::uint32_t x, std::uint32_t) {
    return std::vector<std::uint32_t>{x % 3};
  };
  const LoadedPicture palette = Read(testing::BuildPng(indexed), true);
  EXPECT_EQ(palette.flattened, messages::kFlattenedAlpha);
  // The range starts 768 bytes before the end, which is the same place as head plus 19 * 11
  // pixels, and spans the first four colours. At 51 of 255, a fifth, (10, 20, 30) becomes (2, 4,
  // 6).
  const Bytes triples(palette.picture.payload.end() - picture::kTriplesSize,
                      palette.picture.payload.begin() + picture::kHeadSize + 19 * 11 + 12);
  // Index 1 at 51 of 255, index 2 transparent, index 3 unused and kept.
  EXPECT_EQ(triples, Bytes({200, 100, 50, 2, 4, 6, 0, 0, 0, 70, 80, 90}));

  // Permission to flatten is not a change in itself: an opaque 8-bit file comes back without a
  // note.
  const LoadedPicture nothing = Read(testing::BuildPng(Colour(testing::kRgba, 8, true)), true);
  EXPECT_EQ(nothing.flattened, "");
}

// Each byte changed and each length cut short: read or refused, never
// anything else (the sanitizer builds catch what a read past the end would
// do).
TEST(PngCodecTest, FilesBrokenAtEveryByteAreReadOrRefused) {
  // One file is interlaced with a palette and the other is plain RGBA, so the damage meets both
  // ways of reading.
  for (const Bytes& sound : {testing::BuildPng(Indexed(2, 4, true)),
                             testing::BuildPng(Colour(testing::kRgba, 8, false))}) {
    // Includes the full size, where the file is whole and no byte is left to flip.
    for (std::size_t at = 0; at <= sound.size(); ++at) {
      for (const Bytes& file : {CutAt(sound, at), at < sound.size() ? Flipped(sound, at) : sound}) {
        try {
          // Even positions are read with flattening and odd ones without, so both modes meet cuts
          // and flips. An exception of any other class escapes the two handlers and fails the
          // test.
          Read(file, at % 2 == 0);
        } catch (const EPngError&) {
        } catch (const EPngNotFlat&) {
        }
      }
    }
  }
}

TEST(PngCodecTest, RegistersPngForAsLongAsItLives) {
  // Holds only while no other registration is alive, so one created elsewhere for the whole
  // program would break this test.
  EXPECT_EQ(FindFileFormat("png"), nullptr);
  {
    // The inner block sets the lifetime: the constructor registers the format and the destructor
    // at the closing brace removes it.
    const TPngRegistration registration;
    // Asked for in capitals here and in small letters outside the block, so the lookup has to
    // ignore case.
    const TPictureFormat* format = FindFileFormat("PNG");
    ASSERT_NE(format, nullptr);
    // Checked first because calling an empty function would throw, not report a plain failure.
    ASSERT_TRUE(format->read);
    const TByteDynArray payload = Payload(picture::kType24bit, 3, 2);
    const Bytes file = WritePng(payload);
    EXPECT_EQ(format->read(file.data(), file.size(), false).picture.payload, payload);
  }
  EXPECT_EQ(FindFileFormat("png"), nullptr);
}

}  // namespace
}  // namespace quern
