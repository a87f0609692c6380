// Picture entries: the payload of a bitmap and back, the refusals of bad
// heads and short payloads, and pictures stored in and backed up from an
// archive.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "images/KvGraphics.h"
#include "images/PictureEntry.h"
#include "lod/LOD.h"
#include "lod/LodPictures.h"
#include "platform/Os.h"
#include "support/Exceptions.h"
#include "support/Streams.h"
#include "tests/TestSupport.h"

namespace quern {
namespace {

using testing::Bytes;
using testing::TempDir;

// A bitmap whose pixel bytes count up; 8-bit ones get 256 colours
// (i, 2i, 255 - i).
std::unique_ptr<TBitmap> Pattern(TPixelFormat format, int width, int height) {
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetPixelFormat(format);
  bitmap->SetSize(width, height);
  for (int r = 0; r < height; ++r) {
    for (int i = 0; i < bitmap->RowLength(); ++i) {
      // Rows start 10 apart: a 3 x 2 8-bit bitmap holds 1, 2, 3 and then 11, 12, 13. In wide
      // bitmaps the cast wraps the values at 256.
      bitmap->ScanLine(r)[i] = static_cast<std::uint8_t>(10 * r + i + 1);
    }
  }
  if (format == TPixelFormat::k8bit) {
    std::vector<TPaletteEntry> colours(256);
    for (int i = 0; i < 256; ++i) {
      // The second component wraps from index 128 on, so colour 255 is (255, 254, 0).
      colours[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(2 * i),
                    static_cast<std::uint8_t>(255 - i), 0};
    }
    bitmap->SetPalette(TPalette(colours));
  }
  return bitmap;
}

// The 12 bytes that open a payload: the byte count of the pixels, the width and the height. The
// parameters are signed so that tests can write negative values, which the casts keep bit for bit.
Bytes Head(std::int32_t pixel_bytes, std::int32_t width, std::int32_t height) {
  Bytes head;
  testing::PutU32(&head, static_cast<std::uint32_t>(pixel_bytes));
  testing::PutU32(&head, static_cast<std::uint32_t>(width));
  testing::PutU32(&head, static_cast<std::uint32_t>(height));
  return head;
}

// The range is not checked: from + count must not exceed the size, so tests compare the payload's
// size first where it could be wrong.
Bytes Slice(const Bytes& bytes, std::size_t from, std::size_t count) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
               bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
}

TEST(PictureEntryTest, EncodesEightBitBitmapsWithTheirPalette) {
  const auto bitmap = Pattern(TPixelFormat::k8bit, 3, 2);
  const EncodedPicture picture = EncodePicture(*bitmap);
  EXPECT_EQ(picture.type, 16);
  // 12 bytes of head, 3 * 2 pixels and 256 colours of 3 bytes make 786. This is fatal because the
  // slices below reach up to the last byte.
  ASSERT_EQ(picture.payload.size(), 786u);
  EXPECT_EQ(Slice(picture.payload, 0, 12), Head(6, 3, 2));
  EXPECT_EQ(Slice(picture.payload, 12, 6), (Bytes{1, 2, 3, 11, 12, 13}));
  EXPECT_EQ(Slice(picture.payload, 18, 6), (Bytes{0, 0, 255, 1, 2, 254}));
  // Colour 255 starts at 18 + 255 * 3 = 783 and is the end of the payload.
  EXPECT_EQ(Slice(picture.payload, 783, 3), (Bytes{255, 254, 0}));
}

TEST(PictureEntryTest, EncodesTwentyFourBitBitmapsRowsWithoutFiller) {
  const auto bitmap = Pattern(TPixelFormat::k24bit, 3, 2);
  const EncodedPicture picture = EncodePicture(*bitmap);
  EXPECT_EQ(picture.type, 17);
  ASSERT_EQ(picture.payload.size(), 30u);
  EXPECT_EQ(Slice(picture.payload, 0, 12), Head(18, 3, 2));
  EXPECT_EQ(Slice(picture.payload, 12, 9),
            Slice(Bytes(bitmap->ScanLine(0), bitmap->ScanLine(0) + 9), 0, 9));
  // The second row starts at 12 + 9 = 21, right behind the first. Rows padded to a multiple of
  // four bytes would put it at 24.
  EXPECT_EQ(Slice(picture.payload, 21, 9),
            Slice(Bytes(bitmap->ScanLine(1), bitmap->ScanLine(1) + 9), 0, 9));
}

TEST(PictureEntryTest, EncodesEveryOtherFormatAsTwentyFourBit) {
  for (TPixelFormat format :
       {TPixelFormat::k1bit, TPixelFormat::k4bit, TPixelFormat::k16bit, TPixelFormat::k32bit}) {
    auto bitmap = Pattern(format, 2, 1);
    // The highest bit is the leftmost pixel, so 0x40 gives a 0 followed by a 1.
    if (format == TPixelFormat::k1bit) bitmap->ScanLine(0)[0] = 0x40;  // black, white
    const EncodedPicture picture = EncodePicture(*bitmap);
    EXPECT_EQ(picture.type, 17);
    // EncodePicture converts the bitmap it is given, not a copy, so a caller that needs the old
    // format afterwards has to keep its own.
    EXPECT_EQ(bitmap->PixelFormat(), TPixelFormat::k24bit);
    EXPECT_EQ(picture.payload.size(), 12u + 6u);
    if (format == TPixelFormat::k1bit) {
      EXPECT_EQ(Slice(picture.payload, 12, 6), (Bytes{0, 0, 0, 255, 255, 255}));
    }
  }
}

TEST(PictureEntryTest, ASixteenColourPaletteIsFollowedByBlack) {
  auto bitmap = Pattern(TPixelFormat::k8bit, 1, 1);
  bitmap->SetPalette(TPalette(std::vector<TPaletteEntry>(16, {9, 8, 7, 0})));
  const TByteDynArray payload = EncodePicture(*bitmap).payload;
  // The colours start at 13: 12 bytes of head and a single pixel.
  for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(Slice(payload, 13 + 3 * i, 3), (Bytes{9, 8, 7}));
  // The palette part has a fixed size of 256 colours, so the 240 colours that the bitmap lacks
  // still take 720 bytes.
  EXPECT_EQ(Slice(payload, 13 + 48, 720), Bytes(720, 0));
}

TEST(PictureEntryTest, DecodingGivesBackWhatWasEncoded) {
  for (TPixelFormat format : {TPixelFormat::k8bit, TPixelFormat::k24bit}) {
    // The widths give rows of 1, 3, 5 and 8 bytes in 8 bits and of 3, 9, 15 and 24 in 24 bits, so
    // rows with and without padding are both covered.
    for (int width : {1, 3, 5, 8}) {
      const auto bitmap = Pattern(format, width, 3);
      // Counts pixel bytes alone. Padding at the end of a row is not part of the payload, so it is
      // left out of the comparison.
      const int bytes = width * (format == TPixelFormat::k8bit ? 1 : 3);
      TBitmap decoded;
      DecodePicture(EncodePicture(*bitmap).payload, &decoded);
      ASSERT_EQ(decoded.PixelFormat(), format);
      ASSERT_EQ(decoded.Width(), width);
      ASSERT_EQ(decoded.Height(), 3);
      for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(Bytes(decoded.ScanLine(r), decoded.ScanLine(r) + bytes),
                  Bytes(bitmap->ScanLine(r), bitmap->ScanLine(r) + bytes));
      }
      EXPECT_EQ(decoded.Palette().Entries(), bitmap->Palette().Entries());
    }
  }
}

TEST(PictureEntryTest, DecodingEmptiesTheGivenBitmapAndIgnoresSurplusBytes) {
  TBitmap bitmap;
  // Leaves a palette and a larger size in the bitmap, which the second decoding has to clear away.
  DecodePicture(EncodePicture(*Pattern(TPixelFormat::k8bit, 4, 4)).payload, &bitmap);
  TByteDynArray payload = EncodePicture(*Pattern(TPixelFormat::k24bit, 2, 1)).payload;
  // The head still announces 6 pixel bytes, so the 100 bytes behind them must be passed over, not
  // refused.
  payload.resize(payload.size() + 100, 0xEE);
  DecodePicture(payload, &bitmap);
  EXPECT_EQ(bitmap.PixelFormat(), TPixelFormat::k24bit);
  EXPECT_EQ(bitmap.Width(), 2);
  EXPECT_EQ(bitmap.Height(), 1);
  EXPECT_TRUE(bitmap.Palette().Empty());
  const auto fresh = DecodePicture(payload);
  EXPECT_EQ(Bytes(fresh->ScanLine(0), fresh->ScanLine(0) + 6),
            Bytes(bitmap.ScanLine(0), bitmap.ScanLine(0) + 6));
}

// "<class>: <message>" of what decoding raised, "" when it decoded.
std::string DecodeFailure(const Bytes& payload) {
  // The class is part of the result because the cases tell a failed assertion from an invalid
  // graphic. Any other exception passes through and fails the test.
  try {
    DecodePicture(payload);
    return "";
  } catch (const EAssertionFailed& e) {
    return "EAssertionFailed: " + e.Message();
  } catch (const EInvalidGraphic& e) {
    return "EInvalidGraphic: " + e.Message();
  }
}

TEST(PictureEntryTest, RefusesBadHeadsAndShortPayloads) {
  // Both numbers cover the whole payload, head and palette included. For a 3 x 2 8-bit picture 12
  // + 6 + 768 = 786 bytes are announced; with 5 bytes after the head 17 are held.
  const auto cut = [](std::int64_t announced, std::size_t held) {
    return "EInvalidGraphic: " +
           Format(messages::kPictureCutShort, {std::to_string(announced), std::to_string(held)});
  };
  // Appends zeros, since these cases depend on how many bytes follow the head and not on their
  // values.
  const auto with = [](Bytes head, std::size_t body) {
    head.resize(head.size() + body, 0);
    return head;
  };
  struct Case {
    const char* name;
    Bytes payload;
    std::string failure;
  };
  // The head is judged before the length: 100 bytes for 10 x 5 pixels fail in the same way with
  // and without a body. A remainder, as in 7 % (2 * 2) = 3, gives the assertion at 177; a whole
  // quotient that is neither 1 nor 3 gives the one at 179, as in 100 / 50 = 2 or -4 / 4 = -1.
  // Sides are checked on their own, because -1 x -1 is 1 pixel and -6 / (-2 * 3) is 1, and both
  // would otherwise pass as 8-bit.
  const std::vector<Case> cases = {
      {"two bytes per pixel", with(Head(100, 10, 5), 100),
       "EAssertionFailed: Assertion failure (LOD, line 179)"},
      {"head alone, two bytes per pixel", Head(100, 10, 5),
       "EAssertionFailed: Assertion failure (LOD, line 179)"},
      {"count not a multiple", with(Head(7, 2, 2), 7),
       "EAssertionFailed: Assertion failure (LOD, line 177)"},
      // No picture is empty, so no size of 0 needs dividing by.
      {"zero size", Head(0, 0, 0),
       "EInvalidGraphic: " + Format(messages::kPictureSize, {"0", "0"})},
      {"zero width, negative height", Head(0, 0, -3),
       "EInvalidGraphic: " + Format(messages::kPictureSize, {"0", "-3"})},
      {"zero height, 8-bit body", with(Head(0, 5, 0), 768),
       "EInvalidGraphic: " + Format(messages::kPictureSize, {"5", "0"})},
      {"negative count", with(Head(-4, 2, 2), 10),
       "EAssertionFailed: Assertion failure (LOD, line 179)"},
      {"negative sides", with(Head(1, -1, -1), 800),
       "EInvalidGraphic: " + Format(messages::kPictureSize, {"-1", "-1"})},
      {"negative width", with(Head(-6, -2, 3), 800),
       "EInvalidGraphic: " + Format(messages::kPictureSize, {"-2", "3"})},
      // 65536 x 32768 pixels wrap to 0 in 32 bits.
      {"2^31 pixels", Head(0, 65536, 32768),
       "EInvalidGraphic: " + Format(messages::kPictureTooLarge, {"65536", "32768"})},
      {"no head", Bytes(11, 0), cut(12, 11)},
      {"8-bit palette cut", with(Head(6, 3, 2), 6 + 767), cut(786, 785)},
      {"8-bit pixels cut", with(Head(6, 3, 2), 5), cut(786, 17)},
      {"24-bit pixels cut", with(Head(18, 3, 2), 17), cut(30, 29)},
      {"huge count, tiny payload", with(Head(3 * 20000 * 30000, 20000, 30000), 4),
       cut(1800000012, 16)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecodeFailure(c.payload), c.failure);
  }
}

// The BMP file written straight from a payload is the one a decoded bitmap
// saves, whatever the row padding, and also when the rows take several
// pieces.
TEST(PictureEntryTest, APictureSavedAsBmpRowByRowIsTheDecodedBitmapsFile) {
  // The 8-bit widths 1, 3, 4 and 5 need 3, 1, 0 and 3 bytes of padding, the 24-bit widths 1, 2 and
  // 5 need 1, 2 and 1. The two large pictures take 904 * 90 = 81360 and 1004 * 70 = 70280 bytes of
  // padded rows.
  const struct {
    TPixelFormat format;
    int width;
    int height;
  } kPictures[] = {
      {TPixelFormat::k8bit, 1, 1},     {TPixelFormat::k8bit, 3, 2},
      {TPixelFormat::k8bit, 4, 3},     {TPixelFormat::k8bit, 5, 7},
      {TPixelFormat::k24bit, 1, 1},    {TPixelFormat::k24bit, 2, 3},
      {TPixelFormat::k24bit, 5, 2},    {TPixelFormat::k24bit, 301, 90},
      {TPixelFormat::k8bit, 1001, 70},
  };
  for (const auto& p : kPictures) {
    SCOPED_TRACE(std::to_string(p.width) + " x " + std::to_string(p.height));
    const TByteDynArray payload = EncodePicture(*Pattern(p.format, p.width, p.height)).payload;
    TMemoryStream whole;
    // The reference file takes the long way, through a whole bitmap. SavePictureAsBmp has to match
    // it in every header field and padding byte.
    DecodePicture(payload)->SaveToStream(whole);
    TMemoryStream rows;
    SavePictureAsBmp(payload, &rows);
    // Fatal, so that files of different length are reported by their sizes and not by a dump of
    // both.
    ASSERT_EQ(rows.Size(), whole.Size());
    EXPECT_EQ(Bytes(rows.Memory(), rows.Memory() + rows.Size()),
              Bytes(whole.Memory(), whole.Memory() + whole.Size()));
  }
}

TEST(PictureEntryTest, APictureThatDoesNotDecodeIsNotSavedAsBmpAtAll) {
  // The first has no pixels, the second has 7 bytes for 4 pixels, and the third needs 786 bytes
  // and holds 12.
  const Bytes payloads[] = {Head(0, 0, 0), Head(7, 2, 2), Head(6, 3, 2)};  // the last cut short
  for (const Bytes& payload : payloads) {
    TMemoryStream file;
    // The base class is named because the payloads fail in different ways, some by assertion and
    // some as invalid graphics.
    EXPECT_THROW(SavePictureAsBmp(payload, &file), Exception);
    EXPECT_THROW(CheckPicture(payload), Exception);
    // Even a lone BMP header would make this fail: the payload has to be checked in full before
    // the first write.
    EXPECT_EQ(file.Size(), 0);
  }
}

TEST(PictureEntryTest, ARefusedHeadLeavesTheGivenBitmapAlone) {
  const auto bitmap = Pattern(TPixelFormat::k8bit, 4, 2);
  // DecodePicture empties the target only once the head is accepted. Clearing it earlier would
  // lose the size and the palette checked below.
  EXPECT_THROW(DecodePicture(Head(7, 2, 2), bitmap.get()), EAssertionFailed);
  EXPECT_EQ(bitmap->Width(), 4);
  EXPECT_EQ(bitmap->Palette().Count(), 256);
}

TEST(PictureEntryTest, PalettesAndTriplesConvertBothWays) {
  Bytes triples(768);
  for (std::size_t i = 0; i < triples.size(); ++i) triples[i] = static_cast<std::uint8_t>(i * 7);
  const TPalette palette = PaletteFromTriples(triples.data());
  ASSERT_EQ(palette.Count(), 256);
  // Entry 1 is made of bytes 3, 4 and 5, that is 3 * 7, 4 * 7 and 5 * 7. The fourth component has
  // no byte in the triples and comes out as 0.
  EXPECT_EQ(palette.Entries()[1], (TPaletteEntry{21, 28, 35, 0}));
  // The filler differs from what a fresh buffer holds, so bytes that TriplesFromPalette fails to
  // write would show up in the comparison.
  Bytes back(768, 0xAA);
  TriplesFromPalette(palette, back.data());
  EXPECT_EQ(back, triples);
  // The buffer still holds the triples from above, so an empty palette has to write 768 zeros and
  // not just return.
  TriplesFromPalette(TPalette(), back.data());
  EXPECT_EQ(back, Bytes(768, 0));
}

// ---- Pictures in an archive ----

class LodPicturesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // CreateNew takes no path, so the name has to be set before it is called.
    lod_.FileName = dir_ / "a.lod";
    lod_.CreateNew();
  }

  TempDir dir_;
  // Declared after dir_ and therefore destroyed before it, while the folder's object still exists.
  TLOD lod_;
};

TEST_F(LodPicturesTest, StoresPicturesWithTheirTypeCode) {
  auto eight = Pattern(TPixelFormat::k8bit, 3, 2);
  auto other = Pattern(TPixelFormat::k4bit, 3, 2);
  lod_.AddBitmap(*eight, "Eight.pcx");
  lod_.AddBitmap(*other, "Other.pcx");
  EXPECT_EQ(lod_.Entries.at(lod_.Find("Eight.pcx")).FileType, 16);
  EXPECT_EQ(lod_.Entries.at(lod_.Find("Other.pcx")).FileType, 17);
  // Extract leaves the payload in lod_.Data, where the next line reads it.
  lod_.Extract(lod_.Find("Eight.pcx"), "");
  // Encoding the bitmap a second time gives the same bytes, because an 8-bit bitmap is not
  // converted on the way.
  EXPECT_EQ(lod_.Data, EncodePicture(*eight).payload);
}

TEST_F(LodPicturesTest, BacksPicturesUpAsBmpFilesThatStoreBackTheSame) {
  for (TPixelFormat format : {TPixelFormat::k8bit, TPixelFormat::k24bit}) {
    auto bitmap = Pattern(format, 5, 3);
    const TByteDynArray payload = EncodePicture(*bitmap).payload;
    lod_.AddBitmap(*bitmap, "Sky.PCX");
    // The second pass finds the first pass's 8-bit Sky.bmp in its way, so the 24-bit backup has to
    // be allowed to replace it.
    lod_.Backup("Sky.PCX", /*overwrite=*/true);
    // The upper-case extension of the entry is replaced, not kept or added to.
    const std::string backup = lod_.BackupFolder() + "/Sky.bmp";
    const Bytes file = testing::ReadFile(backup);
    // A BMP file starts with a 14-byte file header and a 40-byte info header, so anything shorter
    // cannot hold a picture.
    ASSERT_GE(file.size(), 54u);
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[1], 'M');
    const auto reloaded = LoadBitmapFromFile(backup);
    EXPECT_EQ(EncodePicture(*reloaded).payload, payload);
  }
}

TEST_F(LodPicturesTest, ABackupThatCannotBeCreatedNamesItsPath) {
#ifdef _WIN32
  // Opening a folder as a file for writing fails with a different code on each platform, and the
  // expected message quotes the system's text for it.
  const os::ErrorCode kIsAFolder = 5;  // ERROR_ACCESS_DENIED
#else
  const os::ErrorCode kIsAFolder = EISDIR;
#endif
  // A folder stands where the file should go.
  lod_.AddBitmap(*Pattern(TPixelFormat::k24bit, 1, 1), "Sky.pcx");
  const std::string path = lod_.BackupFolder() + "/Sky.bmp";
  // Creates the backup folder as well. The Sky.bmp folder is then the one item counted at the end,
  // so a leftover temporary file would raise the count to 2.
  std::filesystem::create_directories(path);
  try {
    lod_.Backup("Sky.pcx", /*overwrite=*/true);
    FAIL() << "saved";
  } catch (const EFCreateError& e) {
    // The message gives the full path with the platform's own delimiter, so it is rebuilt here and
    // not taken from the path above with its "/".
    EXPECT_EQ(e.Message(), Format(messages::kCannotCreateFile,
                                  {os::FullPathName(lod_.BackupFolder() + os::PathDelimiter() +
                                                    "Sky.bmp"),
                                   os::ErrorText(kIsAFolder)}));
  }
  // Nothing of it is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(lod_.BackupFolder()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(LodPicturesTest, ABadPayloadLeavesAnOlderBackupAsItWas) {
  // AddData stores the bytes unchecked, so a head with 7 bytes for 4 pixels gets into the archive.
  // Type 16 makes Backup treat them as a picture, and the error appears only there.
  lod_.AddData(Head(7, 2, 2), "Sky.pcx", 16);
  std::filesystem::create_directories(lod_.BackupFolder());
  const std::string path = lod_.BackupFolder() + os::PathDelimiter() + "Sky.bmp";
  testing::WriteFile(path, std::string("older backup"));
  try {
    // Overwriting is allowed, so the older file survives only because the payload is refused
    // before the file is touched.
    lod_.Backup("Sky.pcx", /*overwrite=*/true);
    FAIL() << "saved";
  } catch (const EPictureBackupError& e) {
    // The backup the payload cannot become, and why.
    EXPECT_EQ(e.Message(),
              Format(messages::kPictureBackupFailed, {path, "Assertion failure (LOD, line 177)"}));
  }
  EXPECT_EQ(testing::ReadFile(path), testing::ToBytes("older backup"));
  // The older backup is the only item in the folder, so no partly written file stays beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(lod_.BackupFolder()),
                          std::filesystem::directory_iterator()),
            1);
}

}  // namespace
}  // namespace quern
