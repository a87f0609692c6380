// Files that are not LOD archives given to the quernpack command: every
// command refuses them, naming the file, and leaves them and their folder as
// they were. The archive-named tool keeps taking any signature.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <map>

#include "command/TargetArchive.h"
#include "lod/LOD.h"
#include "lod/LodJournal.h"
#include "tests/ToolRunner.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace quern {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::TempDir;
using testing::ToolCopy;
using testing::ToolResult;

// A journal a run could have left beside an archive that was empty: applied,
// it cuts the file beside it to 0 bytes.
Bytes EmptyingJournal() {
  Bytes out = testing::ToBytes("QJNL");
  for (int i = 0; i < 3; ++i) testing::PutU32(&out, 0);
  testing::PutU32(&out,
                  static_cast<std::uint32_t>(crc32(0, out.data(), static_cast<uInt>(out.size()))));
  return out;
}

// A header that begins as an archive's, then count, padded to size bytes.
Bytes Header(std::uint32_t count, std::size_t size) {
  Bytes bytes = testing::ToBytes(std::string("LOD\0", 4));
  testing::PutU32(&bytes, 200);
  testing::PutU32(&bytes, count);
  bytes.resize(size, 0);
  return bytes;
}

class NotAnArchiveTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_ / name; }

  // Everything in the folder by name, files with their size and time of
  // their last change.
  std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> Snapshot() const {
    std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> found;
    for (const auto& item : fs::recursive_directory_iterator(dir_.Path())) {
      const std::string name = fs::relative(item.path(), dir_.Path()).string();
      found[name] = item.is_regular_file() ? std::pair(item.file_size(), item.last_write_time())
                                           : std::pair(std::uintmax_t{0}, fs::file_time_type{});
    }
    return found;
  }

  // Runs every command on file: each exits 2 with message and changes nothing
  // in the folder.
  void ExpectEveryCommandRefuses(const std::string& file, const std::string& message) const {
    const std::string refusal = "quernpack: " + file + ": " + message + "\n";
    const std::vector<std::vector<std::string>> commands = {
        {"list", file},
        {"list", "-l", file},
        {"extract", file, "-C", "out"},
        {"extract", file, "a.txt", "--raw", "-C", "out"},
        {"add", file, "notes.txt"},
        {"add", "--no-backup", file, "notes.txt"},
        {"remove", file, "a.txt"},
        {"check", file},
        {"compact", file},
        {"rename", file, "a.txt", "b.txt"},
        {"copy", file, "new.lod"},
        {"copy", "good.lod", file},
        {"restore", file},
        {"apply", "good.lod", file},
    };
    for (const auto& command : commands) {
      SCOPED_TRACE(::testing::PrintToString(command));
      const auto before = Snapshot();
      const Bytes bytes = fs::is_regular_file(Path(file)) ? testing::ReadFile(Path(file)) : Bytes();
      const ToolResult result = tool_.Run(command);
      EXPECT_EQ(result.exit_code, 2);
      EXPECT_EQ(result.standard_error, refusal);
      EXPECT_EQ(result.standard_output, "");
      EXPECT_TRUE(Snapshot() == before) << "the folder changed";
      if (fs::is_regular_file(Path(file))) {
        EXPECT_EQ(testing::ReadFile(Path(file)), bytes);
      }
    }
  }

  void MakeGoodArchive(const std::string& name) const {
    TLOD lod;
    lod.FileName = Path(name);
    lod.CreateNew();
    lod.Add(testing::ToBytes("aaa"), "a.txt");
  }

  TempDir dir_;
  ToolCopy tool_{dir_, "quernpack"};
};

TEST_F(NotAnArchiveTest, EveryCommandRefusesAFileThatIsNoArchiveAndLeavesItAlone) {
  testing::WriteFile(Path("notes.txt"), "a file to store");
  MakeGoodArchive("good.lod");
  const ToolCopy executable(dir_, "h3bitmap");
  const std::string program = std::string("h3bitmap") + testing::kExecutableSuffix;
  testing::WriteFile(Path("zeros.lod"), Bytes(4096, 0));
  testing::WriteFile(Path("text.lod"), std::string(200, 't') + "\n");
  testing::WriteFile(Path("five.lod"), std::string("LOD\0x", 5));
  testing::WriteFile(Path("table.lod"), Header(1000, 40));
  testing::WriteFile(Path("negative.lod"), Header(0xFFFFFFFF, 400));
  const std::string no_signature = messages::kNoSignature;
  // A journal is applied before the table is read, so only beside a file
  // that begins with the signature.
  const struct {
    std::string file;
    std::string message;
    bool signed_file;
  } kFiles[] = {
      {program, no_signature, false},
      {"zeros.lod", no_signature, false},
      {"text.lod", no_signature, false},
      {"five.lod", "too short to be a LOD archive (5 bytes)", false},
      {"table.lod",
       "too short to be a LOD archive (40 bytes; its table of 1000 records needs 32092)", true},
      {"negative.lod", "not a LOD archive (its record count -1 is negative)", true},
  };
  for (const auto& [file, message, signed_file] : kFiles) {
    SCOPED_TRACE(file);
    // A journal beside a file that is no archive is not applied, and stray
    // temporary files beside it are not swept.
    if (!signed_file) testing::WriteFile(JournalPath(Path(file)), EmptyingJournal());
    testing::WriteFile(Path("." + file + ".quern-tmp.AbC123"), "stray");
    ExpectEveryCommandRefuses(file, message);
  }
}

// An archive is made only where nothing is: a folder or a FIFO at the path
// is refused by add as by every other command.
TEST_F(NotAnArchiveTest, AFolderOrAFifoIsRefusedAndNoArchiveMadeInItsPlace) {
  testing::WriteFile(Path("notes.txt"), "a file to store");
  MakeGoodArchive("good.lod");
  fs::create_directory(Path("folder.lod"));
  ExpectEveryCommandRefuses("folder.lod", messages::kArchiveNotAFile);
#ifndef _WIN32
  ASSERT_EQ(::mkfifo(Path("fifo.lod").c_str(), 0600), 0);
  ExpectEveryCommandRefuses("fifo.lod", messages::kArchiveNotAFile);
#endif
}

// The signature is proved at every reading of the table, the one inside an
// update too: a file that stopped being an archive after it was opened is
// not written to.
TEST(RequireSignatureTest, IsHonouredByTheReadingInsideAnUpdate) {
  TempDir dir;
  TLOD lod;
  lod.FileName = dir / "x.lod";
  lod.RequireSignature = true;
  lod.CreateNew();
  lod.Add(testing::ToBytes("first"), "a.txt");
  const Bytes zeros(500, 0);
  testing::WriteFile(lod.FileName, zeros);
  EXPECT_THROW(lod.Add(testing::ToBytes("second"), "b.txt"), ENotAnArchive);
  EXPECT_THROW(lod.Remove("a.txt"), ENotAnArchive);
  EXPECT_THROW(lod.Compact(), ENotAnArchive);
  EXPECT_EQ(testing::ReadFile(lod.FileName), zeros);
  EXPECT_FALSE(fs::exists(JournalPath(lod.FileName)));

  // Without it any signature is taken, as the archive-named tool takes it.
  TLOD tool;
  tool.FileName = dir / "y.lod";
  tool.CreateNew();
  Bytes foreign = testing::ReadFile(tool.FileName);
  foreign[0] = 'X';
  testing::WriteFile(tool.FileName, foreign);
  EXPECT_NO_THROW(tool.Add(testing::ToBytes("kept"), "a.txt"));
  EXPECT_EQ(testing::ReadFile(tool.FileName).at(0), 'X');
}

}  // namespace
}  // namespace quern
