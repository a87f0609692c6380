/*
 * Checks TBitmap, TPalette and the file format registry through their public calls, with expected
 * bytes written out by hand. The bitmap tests set the format first and the size second: on an
 * empty bitmap a format is merely chosen, while on one with pixels the same call converts them.
 * Results are read back through ScanLine, whose row 0 is the top row although the rows lie
 * bottom-up in memory. The refusal tests also check that a failed call leaves the old state
 * behind. The registry is shared by the whole program, so its test removes what it adds.
 */
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "images/Bitmap.h"
#include "images/PictureRegistry.h"
#include "support/Exceptions.h"
#include "tests/TestSupport.h"

namespace quern {
namespace {

using testing::Bytes;

TPalette MakePalette(std::vector<TPaletteEntry> entries) { return TPalette(std::move(entries)); }

// The 24-bit conversion of a one-row bitmap, as blue, green, red bytes.
Bytes TrueColourRow(TPixelFormat format, const TPalette& palette, const Bytes& row, int width) {
  TBitmap bitmap;
  bitmap.SetPixelFormat(format);
  bitmap.SetPalette(palette);
  bitmap.SetSize(width, 1);
  // Copies only the bytes given, so row may be shorter than the padded row but must not be longer:
  // two 1-bit pixels need one byte of the four a row has.
  std::copy(row.begin(), row.end(), bitmap.ScanLine(0));
  // The bitmap has pixels by now, so this call converts them, unlike the one above that chose the
  // source format.
  bitmap.SetPixelFormat(TPixelFormat::k24bit);
  // Three bytes per pixel leave out the row's padding.
  return Bytes(bitmap.ScanLine(0), bitmap.ScanLine(0) + 3 * width);
}

TEST(BitmapTest, RowsAreBottomUpAndPaddedToFourBytes) {
  struct Case {
    TPixelFormat format;
    int width;
    int row_length;
  };
  // Row lengths are the pixel bits rounded up to whole 32-bit units. At 1 bit, 33 pixels just pass
  // one unit and take 8 bytes; at 15 bits a pixel takes two bytes, so three pixels fill 6 bytes
  // and are padded to 8. The device and custom formats count as 32 bits per pixel.
  const Case cases[] = {
      {TPixelFormat::k1bit, 1, 4},   {TPixelFormat::k1bit, 33, 8},  {TPixelFormat::k4bit, 9, 8},
      {TPixelFormat::k8bit, 5, 8},   {TPixelFormat::k15bit, 3, 8},  {TPixelFormat::k16bit, 2, 4},
      {TPixelFormat::k24bit, 3, 12}, {TPixelFormat::k24bit, 4, 12}, {TPixelFormat::k32bit, 3, 12},
      {TPixelFormat::kDevice, 1, 4}, {TPixelFormat::kCustom, 2, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.format));
    TBitmap bitmap;
    bitmap.SetPixelFormat(c.format);
    bitmap.SetSize(c.width, 3);
    EXPECT_EQ(bitmap.RowLength(), c.row_length);
    // Row 0 is the top row, stored last: one row length above row 1.
    EXPECT_EQ(bitmap.ScanLine(0) - bitmap.ScanLine(1), c.row_length);
    EXPECT_EQ(bitmap.ScanLine(1) - bitmap.ScanLine(2), c.row_length);
  }
}

TEST(BitmapTest, SizesOutOfRangeAreRefusedAndLeaveTheBitmapAlone) {
  struct Case {
    TPixelFormat format;
    std::int32_t width;
    std::int32_t height;
  };
  const Case cases[] = {
      {TPixelFormat::k8bit, -1, 1},         {TPixelFormat::k8bit, 1, -1},
      {TPixelFormat::k8bit, 65536, 32768},   // exactly 2^31 bytes
      {TPixelFormat::k32bit, INT32_MAX, 0},  // a row beyond 2^31 bytes, even with no rows
      {TPixelFormat::k24bit, 60000, 60000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    TBitmap bitmap;
    bitmap.SetPixelFormat(c.format);
    // A valid size comes first, so that the checks after the refused call can tell an untouched
    // bitmap from one that was emptied.
    bitmap.SetSize(2, 3);
    try {
      bitmap.SetSize(c.width, c.height);
      // ADD_FAILURE records the failure without throwing, so the handler below is not entered and
      // the size checks still run.
      ADD_FAILURE() << "no exception";
    } catch (const EInvalidGraphicOperation& e) {
      EXPECT_EQ(e.Message(), Format(messages::kInvalidBitmapSize,
                                    {std::to_string(c.width), std::to_string(c.height)}));
    }
    EXPECT_EQ(bitmap.Width(), 2);
    EXPECT_EQ(bitmap.Height(), 3);
  }
}

TEST(BitmapTest, AConversionBeyondTheSizeLimitKeepsThePixels) {
  TBitmap bitmap;
  bitmap.SetPixelFormat(TPixelFormat::k1bit);
  bitmap.SetSize(1 << 29, 1);  // 64 MiB as 1 bit, 2^31 bytes as 32 bits
  // Marks the leftmost pixel, which is the highest bit of the first byte, to show afterwards that
  // the failed conversion kept the storage.
  bitmap.ScanLine(0)[0] = 0x80;
  EXPECT_THROW(bitmap.SetPixelFormat(TPixelFormat::k32bit), EInvalidGraphicOperation);
  EXPECT_EQ(bitmap.PixelFormat(), TPixelFormat::k1bit);
  EXPECT_EQ(bitmap.ScanLine(0)[0], 0x80);
}

TEST(BitmapTest, ScanLineOutsideTheImageIsARangeError) {
  TBitmap bitmap;
  bitmap.SetPixelFormat(TPixelFormat::k8bit);
  bitmap.SetSize(4, 2);
  // With two rows, 2 is the first index past the end. INT32_MIN catches arithmetic done ahead of
  // the range check: height - 1 - row would be 2^31 + 1, more than an int holds.
  for (const int row : {-1, 2, INT32_MIN}) {
    try {
      bitmap.ScanLine(row);
      ADD_FAILURE() << "row " << row;
    } catch (const ERangeError& e) {
      EXPECT_EQ(e.Message(), messages::kScanLineOutOfRange);
    }
  }
}

TEST(BitmapTest, SettingAFormatOnAnEmptyBitmapOnlyChoosesIt) {
  TBitmap bitmap;
  EXPECT_EQ(bitmap.PixelFormat(), TPixelFormat::kDevice);
  EXPECT_TRUE(bitmap.Empty());
  bitmap.SetPixelFormat(TPixelFormat::k4bit);
  EXPECT_EQ(bitmap.PixelFormat(), TPixelFormat::k4bit);
  // A width without a height still holds no pixels, so the bitmap stays empty until the next call
  // but one.
  bitmap.SetWidth(9);
  EXPECT_TRUE(bitmap.Empty());
  bitmap.SetHeight(2);
  // Nine 4-bit pixels are 36 bits, hence two 32-bit units. New pixels start as zero.
  EXPECT_EQ(bitmap.RowLength(), 8);
  EXPECT_EQ(bitmap.ScanLine(1)[0], 0);
}

TEST(BitmapTest, ConversionToTwentyFourBitsGivesEveryPixelItsTrueColour) {
  // The flags value 7 must not show up in any converted pixel. Entry 1 is the colour a set bit
  // gets in a 1-bit bitmap.
  const TPalette two = MakePalette({{200, 100, 50, 7}, {1, 2, 3, 0}, {9, 9, 9, 0}});
  struct Case {
    const char* what;
    TPixelFormat format;
    TPalette palette;
    Bytes row;
    int width;
    Bytes bgr;
  };
  // Pixels are packed from the high end of a byte: 0x12 is entry 1, then entry 2. An index past
  // the palette gives black. Low levels are scaled to 8 bits: a blue of 1 in 31 becomes 8, a green
  // of 1 in 63 becomes 4, and the highest level becomes 255. The 32-bit formats just lose their
  // fourth byte.
  const Case cases[] = {
      {"1-bit without palette", TPixelFormat::k1bit, {}, {0x40}, 2, {0, 0, 0, 255, 255, 255}},
      {"1-bit with palette", TPixelFormat::k1bit, two, {0x80}, 2, {3, 2, 1, 50, 100, 200}},
      {"4-bit", TPixelFormat::k4bit, two, {0x12}, 2, {3, 2, 1, 9, 9, 9}},
      {"4-bit odd width", TPixelFormat::k4bit, two, {0x21}, 1, {9, 9, 9}},
      {"8-bit past the palette", TPixelFormat::k8bit, two, {2, 3}, 2, {9, 9, 9, 0, 0, 0}},
      {"15-bit",
       TPixelFormat::k15bit,
       {},
       {0x01, 0x00, 0x00, 0x04, 0xFF, 0x7F, 0xE0, 0x03},
       4,
       {8, 0, 0, 0, 0, 8, 255, 255, 255, 0, 255, 0}},
      {"16-bit",
       TPixelFormat::k16bit,
       {},
       {0x00, 0xF8, 0x20, 0x00, 0x1F, 0x00},
       3,
       {0, 0, 255, 0, 4, 0, 255, 0, 0}},
      {"32-bit", TPixelFormat::k32bit, {}, {1, 2, 3, 4, 5, 6, 7, 8}, 2, {1, 2, 3, 5, 6, 7}},
      {"device", TPixelFormat::kDevice, {}, {1, 2, 3, 4}, 1, {1, 2, 3}},
      {"custom", TPixelFormat::kCustom, {}, {9, 8, 7, 6}, 1, {9, 8, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(TrueColourRow(c.format, c.palette, c.row, c.width), c.bgr);
  }
}

TEST(BitmapTest, FifteenAndSixteenBitsKeepEveryLevelThroughTrueColour) {
  for (const TPixelFormat format : {TPixelFormat::k15bit, TPixelFormat::k16bit}) {
    const int high_mask = format == TPixelFormat::k15bit ? 0x7F : 0xFF;  // 15-bit ignores bit 15
    TBitmap bitmap;
    bitmap.SetPixelFormat(format);
    // 2048 x 32 is 65536 pixels, one for each 16-bit value; with bit 15 masked off, each 15-bit
    // value comes twice.
    bitmap.SetSize(2048, 32);
    for (int r = 0; r < 32; ++r) {
      for (int x = 0; x < 2048; ++x) {
        const int v = r * 2048 + x;
        bitmap.ScanLine(r)[2 * x] = static_cast<std::uint8_t>(v);
        bitmap.ScanLine(r)[2 * x + 1] = static_cast<std::uint8_t>(v >> 8 & high_mask);
      }
    }
    // Row 31 is the bottom row and so has the lowest address; reading 32 row lengths from there
    // covers the whole image.
    const Bytes before(bitmap.ScanLine(31), bitmap.ScanLine(31) + 32 * bitmap.RowLength());
    bitmap.SetPixelFormat(TPixelFormat::k24bit);
    bitmap.SetPixelFormat(format);
    EXPECT_EQ(Bytes(bitmap.ScanLine(31), bitmap.ScanLine(31) + 32 * bitmap.RowLength()), before);
  }
}

TEST(BitmapTest, ConversionToAPaletteFormatTakesTheNearestColour) {
  TBitmap bitmap;
  bitmap.SetPixelFormat(TPixelFormat::k24bit);
  bitmap.SetSize(3, 1);
  const Bytes bgr = {250, 250, 250, 10, 10, 200, 20, 20, 20};
  std::copy(bgr.begin(), bgr.end(), bitmap.ScanLine(0));
  bitmap.SetPalette(MakePalette({{0, 0, 0, 0}, {255, 0, 0, 0}, {255, 255, 255, 0}}));
  bitmap.SetPixelFormat(TPixelFormat::k8bit);
  // Stored as blue, green, red, the pixels are near white, mostly red and near black, so they go
  // to entries 2, 1 and 0.
  EXPECT_EQ(Bytes(bitmap.ScanLine(0), bitmap.ScanLine(0) + 3), (Bytes{2, 1, 0}));

  // Replacing the palette leaves the stored indexes alone and changes only what they mean. The
  // three pixels are expected to turn out black, as 0 bits.
  bitmap.SetPalette({});
  bitmap.SetPixelFormat(TPixelFormat::k1bit);  // black and white without a palette
  EXPECT_EQ(bitmap.ScanLine(0)[0], 0x00);
  bitmap.SetPalette(MakePalette({{0, 0, 0, 0}, {255, 255, 255, 0}}));
  bitmap.SetPixelFormat(TPixelFormat::k4bit);
  EXPECT_EQ(bitmap.ScanLine(0)[0], 0x00);
}

TEST(BitmapTest, ColourDropsFlagsAndFallsBackToBlack) {
  TBitmap bitmap;
  bitmap.SetPixelFormat(TPixelFormat::k1bit);
  // Without a palette, 1-bit has black and white built in. Once a palette is set, a missing index
  // is black even here, as Colour(1) shows below.
  EXPECT_EQ(bitmap.Colour(0), (TPaletteEntry{0, 0, 0, 0}));
  EXPECT_EQ(bitmap.Colour(1), (TPaletteEntry{255, 255, 255, 0}));
  bitmap.SetPalette(MakePalette({{1, 2, 3, 4}}));
  EXPECT_EQ(bitmap.Colour(0), (TPaletteEntry{1, 2, 3, 0}));
  EXPECT_EQ(bitmap.Colour(1), TPaletteEntry{});
  EXPECT_EQ(bitmap.Palette().Entries()[0].flags, 4);
}

TEST(BitmapTest, PaletteEntriesAnswerLikeTheSystemCall) {
  const TPalette palette = MakePalette({{1, 1, 1, 0}, {2, 2, 2, 0}, {3, 3, 3, 0}});
  struct Case {
    int start;
    int count;
    int copied;
  };
  for (const Case& c : {Case{0, 256, 3}, Case{2, 5, 1}, Case{3, 1, 0}, Case{-1, 2, 0},
                        Case{0, 0, 0}, Case{1, -5, 0}}) {
    // The 9s mark untouched slots. The buffer has 8 slots although 256 entries are asked for, so
    // GetEntries must clip the count to what the palette holds from start on: start 2 of 3 leaves
    // one entry.
    std::vector<TPaletteEntry> out(8, TPaletteEntry{9, 9, 9, 9});
    EXPECT_EQ(palette.GetEntries(c.start, c.count, out.data()), c.copied)
        << c.start << "," << c.count;
    // Entry i has red i + 1, so the values also show that copying began at start.
    for (int i = 0; i < c.copied; ++i) EXPECT_EQ(out[i].red, c.start + i + 1);
    EXPECT_EQ(out[c.copied].red, 9);
  }
  EXPECT_THROW(TPalette(std::vector<TPaletteEntry>(257)), EInvalidGraphicOperation);
  EXPECT_EQ(TPalette(std::vector<TPaletteEntry>(256)).Count(), 256);
}

// Records what the file operations hand to the stream operations.
class RecordingBitmap : public TBitmap {
 public:
  void LoadFromStream(TStream& stream) override {
    loaded.resize(static_cast<std::size_t>(stream.Size() - stream.Position()));
    stream.ReadBuffer(loaded.data(), static_cast<std::int64_t>(loaded.size()));
  }
  void SaveToStream(TStream& stream) override { stream.WriteBuffer("saved", 5); }
  Bytes loaded;
};

TEST(BitmapTest, FileOperationsGoThroughTheStreamOperationsOfTheClass) {
  testing::TempDir dir;
  RecordingBitmap bitmap;
  bitmap.SaveToFile(dir / "a.img");
  EXPECT_EQ(testing::ReadFile(dir / "a.img"), testing::ToBytes("saved"));
  // The base class opens the file and calls the overridden LoadFromStream, so a derived class has
  // to supply only the stream operations.
  bitmap.LoadFromFile(dir / "a.img");
  EXPECT_EQ(bitmap.loaded, testing::ToBytes("saved"));
}

TEST(BitmapTest, FileRoundTripAndFileErrors) {
  testing::TempDir dir;
  TBitmap bitmap;
  bitmap.SetPixelFormat(TPixelFormat::k24bit);
  bitmap.SetSize(2, 2);
  // The last byte of the second pixel in the bottom row; the row's two padding bytes follow it.
  bitmap.ScanLine(1)[5] = 77;
  bitmap.SaveToFile(dir / "p.bmp");
  TBitmap back;
  back.LoadFromFile(dir / "p.bmp");
  EXPECT_EQ(back.PixelFormat(), TPixelFormat::k24bit);
  EXPECT_EQ(back.ScanLine(1)[5], 77);

  try {
    back.LoadFromFile(dir / "missing.bmp");
    ADD_FAILURE() << "opened a missing file";
  } catch (const EFOpenError& e) {
    // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
    // rest of the message open.
    EXPECT_EQ(e.Message().rfind("Cannot open file \"", 0), 0u) << e.Message();
  }
  try {
    bitmap.SaveToFile(dir / "no folder/p.bmp");
    ADD_FAILURE() << "created a file in a missing folder";
  } catch (const EFCreateError& e) {
    EXPECT_EQ(e.Message().rfind("Cannot create file \"", 0), 0u) << e.Message();
  }
}

TEST(BitmapTest, LoadingNoBytesLeavesAnEmptyBitmap) {
  TBitmap bitmap;
  // Gives the bitmap pixels first, so that being empty afterwards is the work of the load.
  bitmap.SetSize(3, 3);
  TMemoryStream empty;
  bitmap.LoadFromStream(empty);
  EXPECT_TRUE(bitmap.Empty());
}

TEST(BitmapTest, PictureRegistryFindsClassesByExtensionIgnoringCase) {
  int made = 0;
  // The factory keeps a reference to the local made, so this entry must not outlive the test.
  RegisterFileFormat("tst", "Test Image", [&made] {
    ++made;
    return std::make_unique<RecordingBitmap>();
  });
  const TPictureFormat* found = FindFileFormat("TsT");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->description, "Test Image");
  EXPECT_NE(dynamic_cast<RecordingBitmap*>(found->create().get()), nullptr);
  // Looking a format up makes no object; only the call of create did.
  EXPECT_EQ(made, 1);

  // The same extension in another case takes over from the earlier entry.
  RegisterFileFormat("TST", "Other", [] { return std::make_unique<TBitmap>(); });
  EXPECT_EQ(FindFileFormat("tst")->description, "Other");
  EXPECT_EQ(FindFileFormat("ts"), nullptr);
  UnregisterFileFormat("tsT");
  EXPECT_EQ(FindFileFormat("tst"), nullptr);
  // Removing an extension that is no longer registered must do nothing.
  UnregisterFileFormat("tst");
}

}  // namespace
}  // namespace quern
