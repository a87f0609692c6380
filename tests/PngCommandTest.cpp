// PNG files through the executable: every picture entry of an archive
// written as a PNG file, read by another program, and stored back to the
// same payload; the files add refuses and the ones --flatten takes; and the
// archive-named tool, to which a PNG file is a plain file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "images/Bitmap.h"
#include "images/PictureEntry.h"
#include "lod/LOD.h"
#include "tests/ArchiveProbe.h"
#include "tests/PngFiles.h"
#include "tests/ToolRunner.h"

namespace quern {
namespace {

using testing::Bytes;
using testing::Contains;
using testing::PngSpec;
using testing::TempDir;
using testing::ToolCopy;
using testing::ToolResult;

// Describes a palette image without building it; Write and BuildPng turn the spec into bytes. The
// palette holds just the given number of colours, and each sample is taken modulo that number, so
// no pixel points past the palette. colours must be above zero and no more than 2^depth, or the
// samples would not fit their bits.
PngSpec Indexed(int depth, int colours, std::uint32_t width, std::uint32_t height,
                bool interlaced) {
  PngSpec spec;
  spec.width = width;
  spec.height = height;
  spec.depth = depth;
  spec.colour = testing::kIndexed;
  spec.interlaced = interlaced;
  for (int i = 0; i < colours; ++i) {
    // Red counts up, so no two colours are alike and a wrong index shows as a wrong colour. Green
    // wraps at 256: colour 40 is 40, 280 - 256 = 24, 215.
    spec.palette.insert(spec.palette.end(),
                        {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i * 7),
                         static_cast<std::uint8_t>(255 - i)});
  }
  spec.samples = [colours](std::uint32_t x, std::uint32_t y) {
    // The step of 3 per row shifts the pattern, so swapped or skipped rows change the picture.
    // With 16 colours, pixel (8, 7) gets (8 + 21) % 16 = 13.
    return std::vector<std::uint32_t>{(x + 3 * y) % static_cast<std::uint32_t>(colours)};
  };
  return spec;
}

// Describes a picture without a palette in grey, RGB or RGBA, 23 x 7 pixels. Only the RGBA case
// looks at alpha.
PngSpec Rgb(int colour, int depth, std::vector<std::uint32_t> alpha = {}) {
  PngSpec spec;
  spec.width = 23;
  spec.height = 7;
  spec.depth = depth;
  spec.colour = colour;
  // The largest sample of the depth: 255 at 8 bits, 65535 at 16. Taking values modulo max + 1
  // keeps them in range.
  const std::uint32_t max = (1u << depth) - 1;
  // Captures by value, because the function is called from BuildPng after this one has returned
  // and its arguments are gone.
  spec.samples = [colour, max, alpha](std::uint32_t x, std::uint32_t y) {
    if (colour == testing::kGrey) return std::vector<std::uint32_t>{(x * 11 + y) % (max + 1)};
    std::vector<std::uint32_t> samples = {(x * 11) % (max + 1), (y * 37) % (max + 1),
                                          (x * y) % (max + 1)};
    // The alpha values repeat along each row: {255, 128} leaves even columns opaque and makes odd
    // ones half transparent. An empty list means opaque throughout, and also keeps the modulo from
    // dividing by zero.
    if (colour == testing::kRgba) samples.push_back(alpha.empty() ? max : alpha[x % alpha.size()]);
    return samples;
  };
  return spec;
}

// An 8-bit BMP file of 6 x 4 pixels with 256 distinct colours.
void WriteEightBitBmp(const std::string& path) {
  TBitmap bitmap;
  bitmap.SetPixelFormat(TPixelFormat::k8bit);
  bitmap.SetSize(6, 4);
  for (int r = 0; r < 4; ++r) {
    // The highest index is 60 * 3 + 9 * 5 = 225, so nothing wraps, and the 24 pixels all differ. A
    // row of 6 bytes is no multiple of 4, so the BMP file has to pad its rows and the reader has
    // to skip the padding.
    for (int x = 0; x < 6; ++x) bitmap.ScanLine(r)[x] = static_cast<std::uint8_t>(60 * r + 9 * x);
  }
  std::vector<TPaletteEntry> colours(256);
  for (int i = 0; i < 256; ++i) {
    colours[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i / 3),
                  static_cast<std::uint8_t>(255 - i), 0};
  }
  bitmap.SetPalette(TPalette(colours));
  bitmap.SaveToFile(path);
}

#ifndef _WIN32
// The red, green, blue bytes of a payload's pixels, top row first.
Bytes RgbOf(const Bytes& payload, std::int32_t type) {
  // A payload is a head, the pixels and, for the 8-bit type only, the palette triples at the end.
  // What remains after taking those off is one byte per pixel for the 8-bit type and three for the
  // other. The payload must be at least as long as those parts, since the subtraction is unsigned.
  const std::size_t pixels = payload.size() - picture::kHeadSize -
                             (type == picture::kType8bit ? picture::kTriplesSize : 0);
  const std::uint8_t* data = payload.data() + picture::kHeadSize;
  Bytes rgb;
  if (type == picture::kType8bit) {
    const std::uint8_t* triples = data + pixels;
    // Each index is looked up in the triples, which are already in red, green, blue order: index 5
    // copies bytes 15 to 17 of them.
    for (std::size_t i = 0; i < pixels; ++i)
      rgb.insert(rgb.end(), triples + 3 * data[i], triples + 3 * data[i] + 3);
    return rgb;
  }
  // Without a palette the payload keeps blue first, so each group of three is turned round to
  // match the order ImageMagick writes.
  for (std::size_t i = 0; i < pixels; i += 3)
    rgb.insert(rgb.end(), {data[i + 2], data[i + 1], data[i]});
  return rgb;
}

// Whether ImageMagick itself (not a stand-in of its name) is installed.
bool HaveImageMagick() {
  // The shell returns the status of the last command in the pipe, so zero means that grep found
  // the name. Where convert is missing, grep gets no input and fails.
  return std::system("convert -version 2>/dev/null | grep -q ImageMagick") == 0;
}

// Single quotes keep the shell from splitting or expanding a path. The text itself must hold no
// single quote.
std::string Quote(const std::string& text) { return "'" + text + "'"; }

// What ImageMagick reads in the PNG file: the RGB bytes of its pixels, and
// what identify -verbose says of it; scratch names the files it writes them
// to.
void ReadWithImageMagick(const std::string& png, const std::string& scratch, Bytes* rgb,
                         std::string* verbose) {
  // The rgb: output is bare samples without a header, so it compares directly with RgbOf. Fatal
  // assertions need a function that returns void, hence the output pointers. A failure here leaves
  // only this function; the caller goes on with what was filled in so far and its own checks fail
  // too.
  ASSERT_EQ(
      std::system(("convert " + Quote(png) + " -depth 8 rgb:" + Quote(scratch + ".rgb")).c_str()),
      0);
  *rgb = testing::ReadFile(scratch + ".rgb");
  ASSERT_EQ(
      std::system(("identify -verbose " + Quote(png) + " > " + Quote(scratch + ".txt")).c_str()),
      0);
  const Bytes text = testing::ReadFile(scratch + ".txt");
  verbose->assign(text.begin(), text.end());
}
#endif

// Gives each test its own folder and a copy of the tool in it. The tool resolves relative names in
// that folder: an archive it makes as x.lod is the one the tests open as Path("x.lod").
class PngCommandTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_ / name; }
  ToolResult Run(const std::vector<std::string>& arguments) const { return tool_.Run(arguments); }
  void Write(const std::string& name, const PngSpec& spec) const {
    testing::WriteFile(Path(name), testing::BuildPng(spec));
  }

  // Must stay before tool_, which is built from it: members are constructed in the order they are
  // declared and destroyed in reverse.
  TempDir dir_;
  ToolCopy tool_{dir_, "quernpack"};
};

// Every picture entry, both types, written as PNG and stored back: the same
// payload, byte for byte.
TEST_F(PngCommandTest, EveryPictureEntryComesBackFromItsPngFile) {
  // The six inputs cover packed samples of 1 and 4 bits, an interlaced palette image, grey, RGB
  // and a BMP file. Whatever their form, the extracted files must have 8 bits per sample and be
  // either indexed or RGB.
  std::filesystem::create_directory(Path("in"));
  Write("in/two.png", Indexed(1, 2, 17, 5, false));
  Write("in/sixteen.png", Indexed(4, 16, 9, 8, false));
  Write("in/full.png", Indexed(8, 256, 40, 30, true));
  Write("in/grey.png", Rgb(testing::kGrey, 8));
  Write("in/rgb.png", Rgb(testing::kRgb, 8));
  WriteEightBitBmp(Path("in/stone.bmp"));
  ASSERT_EQ(Run({"add", "x.lod", "in"}).exit_code, 0);

  const ToolResult extracted = Run({"extract", "x.lod", "--png", "-C", "out"});
  ASSERT_EQ(extracted.exit_code, 0) << extracted.standard_error;
  const TLOD archive = testing::OpenArchive(Path("x.lod"));
  ASSERT_EQ(archive.Entries.size(), 6u);
#ifndef _WIN32
  const bool magick = HaveImageMagick();
  if (!magick) std::printf("ImageMagick is not installed: the PNG files are not read by it\n");
#endif
  for (const TLodEntry& record : archive.Entries) {
    const std::string name = record.NameText();
    SCOPED_TRACE(name);
    const auto entry = testing::ReadEntry(Path("x.lod"), name);
    ASSERT_TRUE(entry);
    // Swaps the four characters of the entry's extension for the new one: rgb.pcx is looked for as
    // out/rgb.png.
    const std::string png = Path("out/" + name.substr(0, name.size() - 4) + ".png");
    const auto chunks = testing::ReadPngChunks(testing::ReadFile(png));
    // The smallest PNG file has IHDR, IDAT and IEND. Stopping at fewer also guards the indexing of
    // chunks[0] and chunks[1] below.
    ASSERT_GE(chunks.size(), 3u);
    const bool indexed = record.FileType == picture::kType8bit;
    // IHDR starts with width and height, four bytes each, so the depth is byte 8 and the colour
    // type byte 9.
    EXPECT_EQ(chunks[0].data[8], 8) << "bit depth";
    EXPECT_EQ(chunks[0].data[9], indexed ? 3 : 2) << "colour type";
    if (indexed) {
      ASSERT_EQ(chunks[1].type, "PLTE");
      // The whole palette has to come out, used or not: two.png went in with 2 colours, yet its
      // PLTE must equal all the triples at the end of the payload.
      EXPECT_EQ(chunks[1].data,
                Bytes(entry->contents.end() - picture::kTriplesSize, entry->contents.end()));
    }
#ifndef _WIN32
    // Only the second opinion is skipped; the chunk checks above and the round trip below run
    // either way.
    if (!magick) continue;
    Bytes rgb;
    std::string verbose;
    ReadWithImageMagick(png, Path(name), &rgb, &verbose);
    EXPECT_EQ(rgb, RgbOf(entry->contents, record.FileType));
    EXPECT_TRUE(Contains(verbose, "png:IHDR.bit-depth-orig: 8")) << verbose;
    EXPECT_TRUE(
        Contains(verbose, indexed ? "png:IHDR.color-type-orig: 3" : "png:IHDR.color-type-orig: 2"))
        << verbose;
    if (indexed) {
      EXPECT_TRUE(Contains(verbose, "png:PLTE.number_colors: 256")) << verbose;
    }
#endif
  }

  // A fresh archive, so that an entry found in it can only have come from the PNG files and not
  // from the first add.
  const ToolResult added = Run({"add", "y.lod", "out"});
  ASSERT_EQ(added.exit_code, 0) << added.standard_error;
  for (const TLodEntry& record : archive.Entries) {
    const auto before = testing::ReadEntry(Path("x.lod"), record.NameText());
    const auto after = testing::ReadEntry(Path("y.lod"), record.NameText());
    ASSERT_TRUE(after) << record.NameText();
    EXPECT_EQ(after->record.FileType, before->record.FileType) << record.NameText();
    EXPECT_EQ(after->contents, before->contents) << record.NameText();
  }
  // The folder of PNG files holds what the archive does, and stored again
  // it changes nothing.
  const ToolResult diff = Run({"diff", "out", "x.lod"});
  EXPECT_EQ(diff.exit_code, 0) << diff.standard_output << diff.standard_error;
  // An unchanged report shows that the decoded PNG file was compared with the stored payload,
  // although the file and the entry differ in form and extension.
  EXPECT_TRUE(Contains(Run({"add", "x.lod", "out/rgb.png"}).standard_output, "unchanged rgb.pcx"));

  // A picture entry is found by its PNG file's name.
  const ToolResult one = Run({"extract", "x.lod", "FULL.png", "--png", "-C", "one"});
  EXPECT_EQ(one.exit_code, 0) << one.standard_error;
  // FULL.png finds the entry in spite of its capitals, and the file written takes the entry's own
  // lower-case name.
  EXPECT_EQ(testing::ReadFile(Path("one/full.png")), testing::ReadFile(Path("out/full.png")));
}

TEST_F(PngCommandTest, RefusesWhatAnEntryCannotHoldUnlessFlattened) {
  // One file for each reason to refuse, and opaque.png as the counterpart: it has an alpha channel
  // too, but with 255 in every pixel nothing is lost by dropping it.
  Write("alpha.png", Rgb(testing::kRgba, 8, {255, 128}));
  Write("opaque.png", Rgb(testing::kRgba, 8, {255}));
  Write("deep.png", Rgb(testing::kRgb, 16));
  Bytes cut = testing::BuildPng(Rgb(testing::kRgb, 8));
  // The closing IEND chunk takes 12 bytes, so cutting 20 also takes 8 from IDAT: its CRC and the
  // last 4 bytes of its data.
  cut.resize(cut.size() - 20);
  testing::WriteFile(Path("cut.png"), cut);
  Bytes crc = testing::BuildPng(Rgb(testing::kRgb, 8));
  // With IEND in the last 12 bytes, the byte at size - 13 is the last one of IDAT's CRC. Flipping
  // a bit is sure to make it wrong, whatever it was.
  crc[crc.size() - 13] ^= 1;  // the image data's CRC
  testing::WriteFile(Path("crc.png"), crc);

  const ToolResult refused =
      Run({"add", "x.lod", "alpha.png", "opaque.png", "deep.png", "cut.png", "crc.png"});
  // One refused file is enough for exit code 1, but it does not stop the others: opaque.png, named
  // after alpha.png, is still stored.
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_TRUE(Contains(refused.standard_output, "opaque.png: stored opaque.pcx (type 17, "))
      << refused.standard_output;
  for (const std::string expected :
       {"quernpack: alpha.png: it has pixels that are not fully opaque, and a picture entry holds "
        "no transparency (--flatten puts them over black)",
        "quernpack: deep.png: it has 16 bits per channel, and a picture entry holds 8: converting "
        "would lose bits (--flatten rounds them)",
        "quernpack: cut.png: not a PNG file that can be read (PNG: the file ends before its image "
        "does)",
        "quernpack: crc.png: not a PNG file that can be read (PNG: invalid chunk checksum)"}) {
    // The line end is part of what is looked for, so a message that goes on after the expected
    // text fails.
    EXPECT_TRUE(Contains(refused.standard_error, expected + "\n")) << refused.standard_error;
  }
  EXPECT_FALSE(testing::ReadEntry(Path("x.lod"), "alpha.pcx"));

  const ToolResult flattened =
      Run({"add", "--flatten", "x.lod", "alpha.png", "deep.png", "opaque.png"});
  EXPECT_EQ(flattened.exit_code, 0) << flattened.standard_error;
  // 23 * 7 pixels of three bytes are 483 of the 495 bytes; the head is the rest. opaque.png is
  // unchanged because the first run stored it, and flattening does nothing to a picture that is
  // already opaque.
  for (const std::string expected : {"alpha.png: stored alpha.pcx (type 17, 495 bytes, ",
                                     "; flattened: pixels not fully opaque put over black\n",
                                     "deep.png: stored deep.pcx (type 17, 495 bytes, ",
                                     "; flattened: 16-bit channels rounded to 8 bits\n",
                                     "opaque.png: unchanged opaque.pcx (type 17, 495 bytes, "}) {
    EXPECT_TRUE(Contains(flattened.standard_output, expected)) << flattened.standard_output;
  }
  // A picture replaced is backed up as a BMP file, as ever.
  Write("opaque.png", Rgb(testing::kGrey, 8));
  // The grey picture has the same name and size but other pixels, so the entry is really replaced.
  // An unchanged one would leave nothing to back up.
  ASSERT_EQ(Run({"add", "x.lod", "opaque.png"}).exit_code, 0);
  EXPECT_TRUE(std::filesystem::exists(Path("x.lod Backup/opaque.bmp")));
}

// The archive-named tool keeps its rules: only BMP and PCX files are
// pictures to it.
TEST_F(PngCommandTest, TheArchiveNamedToolStoresAPngFileAsItIs) {
  // A second tool in the same folder, run under another name. That name decides both its rules and
  // its archive, so the fixture's quernpack copy cannot serve here.
  const ToolCopy h3bitmap(dir_, "h3bitmap");
  Write("sky.png", Rgb(testing::kRgb, 8));
  ASSERT_EQ(h3bitmap.Run({"/Silent", "sky.png"}).exit_code, 0);
  const auto entry = testing::ReadEntry(h3bitmap.Archive(), "sky.png");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->record.FileType, 1);
  // Equal bytes show that the file was not decoded. Together with the kept .png name and the
  // absent sky.pcx, this rules out the conversion that quernpack makes of the same kind of file.
  EXPECT_EQ(entry->contents, testing::ReadFile(Path("sky.png")));
  EXPECT_FALSE(testing::ReadEntry(h3bitmap.Archive(), "sky.pcx"));
}

}  // namespace
}  // namespace quern
