// Pictures that cannot be entries: files without pixels or too short to be
// pictures are refused by both faces before anything changes, and an entry
// that does not decode (made elsewhere) still blocks a replacement with a
// backup but says how to go on.
#include <gtest/gtest.h>

#include <filesystem>

#include "command/CommandTools.h"
#include "images/PictureEntry.h"
#include "lod/LOD.h"
#include "lod/LodPictures.h"
#include "platform/Os.h"
#include "tests/ArchiveProbe.h"
#include "tests/ToolRunner.h"
#include "tool/Run.h"
#include "tool/StoredForm.h"

namespace quern {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::TempDir;
using testing::ToolCopy;
using testing::ToolResult;

using testing::Contains;

// A 24-bit BMP file of width x height pixels, every byte of them 0x40.
Bytes Bmp(std::int32_t width, std::int32_t height) {
  const std::uint32_t row = (static_cast<std::uint32_t>(width) * 3 + 3) / 4 * 4;
  const std::uint32_t image = row * static_cast<std::uint32_t>(height);
  Bytes bytes = testing::ToBytes("BM");
  for (const std::uint32_t field : {54 + image, 0u, 54u, 40u}) testing::PutU32(&bytes, field);
  testing::PutU32(&bytes, static_cast<std::uint32_t>(width));
  testing::PutU32(&bytes, static_cast<std::uint32_t>(height));
  testing::PutU16(&bytes, 1);
  testing::PutU16(&bytes, 24);
  for (const std::uint32_t field : {0u, image, 0u, 0u, 0u, 0u}) testing::PutU32(&bytes, field);
  bytes.resize(bytes.size() + image, 0x40);
  return bytes;
}

// A 24-bit PCX header whose window is 0 pixels wide and 2 high.
Bytes EmptyPcx() {
  Bytes bytes(128, 0);
  bytes[0] = 10;                                // manufacturer
  bytes[1] = 5;                                 // version
  bytes[2] = 1;                                 // run-length encoded
  bytes[3] = 8;                                 // bits per pixel and plane
  const std::uint16_t window[] = {1, 0, 0, 1};  // left edge past the right one
  for (int i = 0; i < 4; ++i) {
    bytes[4 + 2 * i] = static_cast<std::uint8_t>(window[i]);
    bytes[5 + 2 * i] = static_cast<std::uint8_t>(window[i] >> 8);
  }
  bytes[65] = 3;  // planes
  bytes[66] = 2;  // bytes per line
  return bytes;
}

// Both faces on one folder: the archive-named tool h3bitmap, whose archive
// is h3bitmap.lod, and the command working on that same archive.
class EmptyPictureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An archive that already holds the entry the refused files would replace.
    TLOD lod;
    lod.FileName = tool_.Archive();
    lod.CreateNew();
    TBitmap picture;
    picture.SetPixelFormat(TPixelFormat::k24bit);
    picture.SetSize(3, 2);
    lod.AddBitmap(picture, "zw.pcx");
  }

  ToolResult Tool(const std::string& file) const { return tool_.Run({"/Silent", file}); }
  ToolResult Command(const std::vector<std::string>& arguments) const {
    return command_.Run(arguments);
  }
  std::string Path(const std::string& name) const { return dir_ / name; }
  std::string Backups() const { return tool_.Archive() + " Backup"; }

  TempDir dir_;
  ToolCopy tool_{dir_, "h3bitmap"};
  ToolCopy command_{dir_, "quernpack"};
};

TEST_F(EmptyPictureTest, APictureWithoutPixelsIsRefusedByBothFacesAndChangesNothing) {
  const Bytes archive = testing::ReadFile(tool_.Archive());
  const std::string no_pixels = std::string(": ") + messages::kPictureHasNoPixels;
  struct Case {
    const char* file;
    Bytes bytes;
  };
  const std::vector<Case> cases = {
      {"zw.bmp", {}},          // no bytes at all
      {"zw.BMP", Bmp(0, 2)},   // no columns
      {"zw.bmp", Bmp(3, 0)},   // no rows
      {"zw.pcx", EmptyPcx()},  // a window without columns
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + std::string(" of ") + std::to_string(c.bytes.size()) + " bytes");
    testing::WriteFile(Path(c.file), c.bytes);
    const ToolResult tool = Tool(c.file);
    EXPECT_EQ(tool.exit_code, 1);
    EXPECT_EQ(tool.standard_error.rfind(c.file + no_pixels + " at ", 0), 0u) << tool.standard_error;
    const ToolResult command = Command({"add", "h3bitmap.lod", c.file});
    EXPECT_EQ(command.exit_code, 1);
    EXPECT_TRUE(Contains(command.standard_error, "quernpack: " + std::string(c.file) + no_pixels))
        << command.standard_error;
    EXPECT_EQ(testing::ReadFile(tool_.Archive()), archive);
    EXPECT_FALSE(fs::exists(Backups()));
    fs::remove(Path(c.file));
  }
}

TEST_F(EmptyPictureTest, AFileTooShortForABmpSaysSoInTheCommand) {
  testing::WriteFile(Path("x.bmp"), testing::ToBytes("BM\x05\0\0"));
  const ToolResult command = Command({"add", "h3bitmap.lod", "x.bmp"});
  EXPECT_EQ(command.exit_code, 1);
  EXPECT_TRUE(
      Contains(command.standard_error, std::string("quernpack: x.bmp: ") + messages::kBmpTooShort))
      << command.standard_error;
  // The archive-named tool reports the short read as it always has.
  const ToolResult tool = Tool("x.bmp");
  EXPECT_EQ(tool.exit_code, 1);
  EXPECT_EQ(tool.standard_error.rfind(std::string(messages::kStreamRead) + " at ", 0), 0u)
      << tool.standard_error;
}

// An entry named as a picture whose payload has no pixels, as an archive from
// elsewhere may hold it.
class UndecodableEntryTest : public EmptyPictureTest {
 protected:
  void SetUp() override {
    TLOD lod;
    lod.FileName = tool_.Archive();
    lod.CreateNew();
    lod.AddData(Bytes(picture::kHeadSize, 0), "zw.pcx", picture::kType24bit);
    testing::WriteFile(Path("zw.bmp"), Bmp(3, 2));
  }

  // Whether text says that the backup zw.bmp in the backup folder cannot be
  // made, why, and then hint. (The folder's path is the tool's to spell.)
  bool SaysBackupFails(const std::string& text, const std::string& hint) const {
    const std::string pattern = messages::kPictureBackupFailed;
    const std::string opening = pattern.substr(0, pattern.find("%s"));
    const std::string ending = Format(pattern.substr(pattern.find("%s") + 2).c_str(),
                                      {Format(messages::kPictureSize, {"0", "0"})}) +
                               hint;
    return Contains(text, opening) &&
           Contains(text, " Backup" + std::string(1, os::PathDelimiter()) + "zw.bmp" + ending);
  }
};

TEST_F(UndecodableEntryTest, ItBlocksAReplacementWithBackupAndSaysHowToGoOn) {
  const Bytes archive = testing::ReadFile(tool_.Archive());
  const ToolResult tool = Tool("zw.bmp");
  EXPECT_EQ(tool.exit_code, 1);
  EXPECT_TRUE(SaysBackupFails(tool.standard_error, messages::kNoBackupHint + std::string(" at ")))
      << tool.standard_error;
  for (const char* verb : {"add", "remove"}) {
    const std::string what = verb == std::string("add") ? "zw.bmp" : "zw.pcx";
    const ToolResult command = Command({verb, "h3bitmap.lod", what});
    EXPECT_EQ(command.exit_code, 1) << verb;
    EXPECT_TRUE(SaysBackupFails(command.standard_error, messages::kNoBackupOption))
        << command.standard_error;
  }
  EXPECT_EQ(testing::ReadFile(tool_.Archive()), archive);

  // The ways out it names work.
  EXPECT_EQ(tool_.Run({"/Silent", "/NoBackup", "zw.bmp"}).exit_code, 0);
  EXPECT_EQ(testing::ReadEntry(tool_.Archive(), "zw.pcx")->contents.size(), 12u + 18u);
  TLOD lod;
  lod.FileName = tool_.Archive();
  lod.Open();
  lod.AddData(Bytes(picture::kHeadSize, 0), "zw.pcx", picture::kType24bit);
  EXPECT_EQ(Command({"remove", "--no-backup", "h3bitmap.lod", "zw.pcx"}).exit_code, 0);
  EXPECT_FALSE(testing::ReadEntry(tool_.Archive(), "zw.pcx"));
}

TEST_F(UndecodableEntryTest, ExtractRefusesItAsAPictureAndWritesItRaw) {
  const ToolResult picture = Command({"extract", "-C", "out", "h3bitmap.lod"});
  EXPECT_EQ(picture.exit_code, 1);
  EXPECT_TRUE(Contains(picture.standard_error, Format(messages::kPictureSize, {"0", "0"})))
      << picture.standard_error;
  EXPECT_FALSE(fs::exists(Path("out/zw.bmp")));
  const ToolResult raw = Command({"extract", "--raw", "-C", "out", "h3bitmap.lod"});
  EXPECT_EQ(raw.exit_code, 0) << raw.standard_error;
  EXPECT_EQ(testing::ReadFile(Path("out/zw.pcx")), Bytes(picture::kHeadSize, 0));
}

}  // namespace
}  // namespace quern
