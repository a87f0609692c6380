// Pictures given to the tool: ".bmp" and ".pcx" files stored as picture
// entries, the old picture backed up as a BMP file, and unreadable images
// refused before anything changes.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "images/KvGraphics.h"
#include "images/KvJvPcx.h"
#include "images/PictureEntry.h"
#include "lod/LOD.h"
#include "tests/ArchiveProbe.h"
#include "tests/ToolRunner.h"

namespace quern {
namespace {

using testing::Bytes;
using testing::TempDir;
using testing::ToolCopy;
using testing::ToolResult;

// An 8-bit picture of 5 x 3 pixels with 256 grey-blue colours.
std::unique_ptr<TBitmap> EightBit() {
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetPixelFormat(TPixelFormat::k8bit);
  bitmap->SetSize(5, 3);
  for (int r = 0; r < 3; ++r) {
    // The indexes run from 0 to 40 * 2 + 7 * 4 = 108 and all 15 differ, so swapped rows or columns
    // would show in the stored payload.
    for (int x = 0; x < 5; ++x) bitmap->ScanLine(r)[x] = static_cast<std::uint8_t>(40 * r + 7 * x);
  }
  std::vector<TPaletteEntry> colours(256);
  for (int i = 0; i < 256; ++i) {
    colours[i] = {static_cast<std::uint8_t>(i / 2), static_cast<std::uint8_t>(i),
                  static_cast<std::uint8_t>(255 - i), 0};
  }
  bitmap->SetPalette(TPalette(colours));
  return bitmap;
}

// A 24-bit PCX image of 3 x 2 pixels.
std::unique_ptr<TJvPcx> TrueColour() {
  auto image = std::make_unique<TJvPcx>();
  image->SetPixelFormat(TPixelFormat::k24bit);
  image->SetSize(3, 2);
  for (int r = 0; r < 2; ++r) {
    // Here i counts bytes, not pixels: 3 pixels of 3 bytes are 9 per row. The rows hold 200 to 208
    // and 209 to 217, so no value repeats.
    for (int i = 0; i < 9; ++i) image->ScanLine(r)[i] = static_cast<std::uint8_t>(200 + 9 * r + i);
  }
  return image;
}

class PictureArgumentTest : public ::testing::Test {
 protected:
  TLOD Archive() const { return testing::OpenArchive(tool_.Archive()); }

  // The entry's type code and payload; type -1 when there is no such entry.
  std::pair<std::int32_t, Bytes> Entry(const std::string& name) const {
    const auto entry = testing::ReadEntry(tool_.Archive(), name);
    if (!entry) return {-1, {}};
    return {entry->record.FileType, entry->contents};
  }

  // Anything on standard error fails the check, even when the exit code is 0, so a warning counts
  // as a failure too.
  void ExpectStored(const std::vector<std::string>& arguments) const {
    const ToolResult result = tool_.Run(arguments);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.standard_error, "");
  }

  std::string Backups() const { return tool_.Archive() + " Backup"; }

  // Must stay above tool_, whose initializer uses it: members are built in the order they are
  // declared.
  TempDir dir_;
  ToolCopy tool_{dir_, "h3bitmap"};
};

TEST_F(PictureArgumentTest, StoresBmpAndPcxFilesAsPictureEntriesNamedPcx) {
  EightBit()->SaveToFile(dir_ / "My Sky.BMP");
  ExpectStored({"/Silent", "My Sky.BMP"});
  // The expected payload comes from the file read back, so it has passed through the same BMP
  // format as the picture the tool stores.
  const auto eight = LoadBitmapFromFile(dir_ / "My Sky.BMP");
  // The upper-case extension gives way to ".pcx", while the space and the case of the rest of the
  // name stay.
  EXPECT_EQ(Entry("My Sky.pcx"), std::make_pair(16, EncodePicture(*eight).payload));

  TrueColour()->SaveToFile(dir_ / "Sun.pcx");
  // Here the picture comes before the switch and carries an "@", which does not become part of the
  // entry's name.
  ExpectStored({"@Sun.pcx", "/Silent"});
  EXPECT_EQ(Entry("Sun.pcx"), std::make_pair(17, EncodePicture(*TrueColour()).payload));
  // Both names were new to the archive, so there was no old picture to save and not even the
  // folder may appear.
  EXPECT_FALSE(std::filesystem::exists(Backups()));
}

TEST_F(PictureArgumentTest, ReplacingSavesTheOldPictureAsABmpThatStoresBackTheSame) {
  EightBit()->SaveToFile(dir_ / "Sky.bmp");
  ExpectStored({"/Silent", "Sky.bmp"});
  const auto first = Entry("Sky.pcx");

  // Sky.bmp and Sky.pcx both become the entry "Sky.pcx", so this run replaces the 8-bit picture
  // stored above; type 17 below shows that it did.
  TrueColour()->SaveToFile(dir_ / "Sky.pcx");
  ExpectStored({"/Silent", "Sky.pcx"});
  EXPECT_EQ(Entry("Sky.pcx").first, 17);
  const std::string backup = Backups() + "/Sky.bmp";
  const Bytes file = testing::ReadFile(backup);
  // Must be fatal, because the next line builds a range of two bytes from the start of the file.
  ASSERT_GT(file.size(), 2u);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 2), "BM");
  EXPECT_EQ(LoadBitmapFromFile(backup)->PixelFormat(), TPixelFormat::k8bit);

  // The first backup of a name stays.
  ExpectStored({"/Silent", "Sky.bmp"});
  // The run just above replaced the 24-bit picture. Had that one been backed up over the first,
  // these bytes would differ.
  EXPECT_EQ(testing::ReadFile(backup), file);

  // The argument is a path with folders in it, yet the entry is still named after its last part,
  // so it goes back into "Sky.pcx".
  ExpectStored({"/Silent", "/NoBackup", backup});
  EXPECT_EQ(Entry("Sky.pcx"), first);
}

TEST_F(PictureArgumentTest, AnUnreadableImageChangesNothing) {
  TrueColour()->SaveToFile(dir_ / "Sky.pcx");
  ExpectStored({"/Silent", "Sky.pcx"});
  const auto before = Entry("Sky.pcx");
  Bytes broken = testing::ReadFile(dir_ / "Sky.pcx");
  // Keeps the header and drops every byte after it, so the failure is about absent pixel data, not
  // about an unknown kind of file.
  broken.resize(pcx::kHeaderSize);
  testing::WriteFile(dir_ / "Sky.pcx", broken);

  const ToolResult result = tool_.Run({"/Silent", "Sky.pcx"});
  EXPECT_NE(result.exit_code, 0);
  // rfind with position 0 tests for a prefix, so what follows " at " is left open and is printed
  // if the test fails.
  EXPECT_EQ(result.standard_error.rfind(std::string(messages::kPcxNoPixelData) + " at ", 0), 0u)
      << result.standard_error;
  EXPECT_EQ(Entry("Sky.pcx"), before);
  EXPECT_FALSE(std::filesystem::exists(Backups()));
}

TEST_F(PictureArgumentTest, AMissingImageIsReportedWithItsPath) {
  const ToolResult result = tool_.Run({"/Silent", "Nowhere.bmp"});
  EXPECT_NE(result.exit_code, 0);
  EXPECT_NE(result.standard_error.find("Nowhere.bmp"), std::string::npos) << result.standard_error;
  EXPECT_EQ(Entry("Nowhere.pcx").first, -1);
}

}  // namespace
}  // namespace quern
