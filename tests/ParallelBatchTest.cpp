// The batches of the quernpack command packed and unpacked on several
// threads: whatever --jobs says, the archive, the files written, the lines
// printed and the exit status are those of a run on one thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "images/Bitmap.h"
#include "lod/LodPatch.h"
#include "support/Streams.h"
#include "tests/ArchiveProbe.h"
#include "tests/Sha256.h"
#include "tests/ToolRunner.h"

namespace quern {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::TempDir;
using testing::ToolCopy;
using testing::ToolResult;

// An 8-bit BMP file of width x 3 pixels whose pixels seed picks.
Bytes EightBitBmp(int width, int seed) {
  TBitmap bitmap;
  bitmap.SetPixelFormat(TPixelFormat::k8bit);
  bitmap.SetSize(width, 3);
  for (int r = 0; r < 3; ++r) {
    for (int x = 0; x < width; ++x) {
      bitmap.ScanLine(r)[x] = static_cast<std::uint8_t>((seed * 7 + r * 3 + x / 4) % 256);
    }
  }
  std::vector<TPaletteEntry> colours(256);
  for (int i = 0; i < 256; ++i) {
    colours[static_cast<std::size_t>(i)] = {static_cast<std::uint8_t>(i),
                                            static_cast<std::uint8_t>(seed), 0, 0};
  }
  bitmap.SetPalette(TPalette(colours));
  TMemoryStream file;
  bitmap.SaveToStream(file);
  return Bytes(file.Memory(), file.Memory() + file.Size());
}

// Text of length bytes that seed makes different from other texts.
std::string Text(std::size_t length, int seed) {
  std::string text;
  while (text.size() < length) {
    text += "line " + std::to_string(seed) + " of " + std::to_string(text.size() % 97) + "\n";
  }
  text.resize(length);
  return text;
}

// Files of every kind a batch meets, in one folder: texts packed and too
// short to pack, empty files, ".def" files that name their type, pictures,
// and one file packed piece by piece as it is stored (over 1 MiB). seed
// changes every file's contents.
void WriteMixedFolder(const std::string& folder, int seed) {
  fs::create_directories(folder);
  for (int i = 0; i < 40; ++i) {
    const std::string name = folder + "/text" + std::to_string(i);
    testing::WriteFile(name + ".txt", Text(static_cast<std::size_t>(i * i * 37 % 9000), i + seed));
    if (i % 5 == 0) {
      testing::WriteFile(folder + "/shape" + std::to_string(i) + ".def",
                         std::string("\x43\0\0\0", 4) + Text(300 + i, seed));
    }
    if (i % 4 == 0) {
      testing::WriteFile(folder + "/Sky" + std::to_string(i) + ".bmp",
                         EightBitBmp(8 + i, i + seed));
    }
  }
  testing::WriteFile(folder + "/tiny.bin", "tiny" + std::to_string(seed));
  testing::WriteFile(folder + "/empty.dat", "");
  testing::WriteFile(folder + "/large.txt", Text((1 << 20) + 4096, seed));
}

// Every file under folder, by path relative to it, with its bytes.
std::map<std::string, Bytes> FilesIn(const std::string& folder) {
  std::map<std::string, Bytes> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    files[fs::relative(entry.path(), folder).generic_string()] =
        testing::ReadFile(entry.path().string());
  }
  return files;
}

// What one command said and did: the lines, with the scratch folder's path
// taken out (each run has its own), and the exit status.
struct Said {
  int exit_code;
  std::string out;
  std::string err;
  bool operator==(const Said&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Said& said) {
  return out << "exit " << said.exit_code << "\n" << said.out << "--\n" << said.err;
}

// One scratch folder with its own copy of the tool, whose commands all run
// with the same --jobs.
class Scratch {
 public:
  explicit Scratch(std::string jobs) : jobs_(std::move(jobs)) {}

  std::string Path(const std::string& name) const { return dir_ / name; }
  // Runs command with --jobs, then the arguments.
  Said Command(const std::string& command, std::vector<std::string> arguments) const {
    if (!jobs_.empty()) arguments.insert(arguments.begin(), {"--jobs", jobs_});
    arguments.insert(arguments.begin(), command);
    const ToolResult result = tool_.Run(arguments);
    return {result.exit_code, Scrubbed(result.standard_output), Scrubbed(result.standard_error)};
  }

 private:
  std::string Scrubbed(std::string text) const {
    const std::string root = dir_.Path().string();
    for (std::size_t at = text.find(root); at != std::string::npos; at = text.find(root, at)) {
      text.replace(at, root.size(), "<dir>");
    }
    return text;
  }

  std::string jobs_;
  TempDir dir_;
  ToolCopy tool_{dir_, "quernpack"};
};

// The files in the backup folder of a.lod (temporary ones too), a line
// each: the name and a digest of the bytes.
std::string BackupFolderLines(const Scratch& run) {
  std::string lines;
  for (const auto& [name, bytes] : FilesIn(run.Path("a.lod Backup"))) {
    lines += name + " " + testing::Sha256Hex(bytes.data(), bytes.size()) + "\n";
  }
  return lines;
}

// Runs the same story at --jobs 1 and at others (the default too) and
// compares each step: what it said, and the archive or files it left.
class ParallelBatchTest : public ::testing::Test {
 protected:
  using Step = std::function<Said(const Scratch&)>;
  // Each step's result at --jobs 1 and at every other count, and after each
  // step the archive a.lod and the folder out, where they are.
  void ExpectTheSameAsOneJob(const std::vector<std::pair<std::string, Step>>& steps,
                             const std::function<void(const Scratch&)>& prepare) {
    Scratch one("1");
    prepare(one);
    std::vector<Said> said;
    std::vector<Bytes> archives;
    std::vector<std::map<std::string, Bytes>> written;
    for (const auto& [label, step] : steps) {
      said.push_back(step(one));
      archives.push_back(testing::ReadFile(one.Path("a.lod")));
      written.push_back(fs::exists(one.Path("out")) ? FilesIn(one.Path("out"))
                                                    : std::map<std::string, Bytes>{});
    }
    for (const std::string jobs : {"2", "3", ""}) {
      Scratch many(jobs);
      prepare(many);
      for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(steps[i].first + " with --jobs " + (jobs[0] ? jobs : "(default)"));
        EXPECT_EQ(steps[i].second(many), said[i]);
        EXPECT_TRUE(testing::ReadFile(many.Path("a.lod")) == archives[i]);
        EXPECT_TRUE((fs::exists(many.Path("out")) ? FilesIn(many.Path("out"))
                                                  : std::map<std::string, Bytes>{}) == written[i]);
      }
    }
  }
};

TEST_F(ParallelBatchTest, EveryBatchWritesWhatOneJobWrites) {
  const auto prepare = [](const Scratch& run) {
    WriteMixedFolder(run.Path("first"), 1);
    WriteMixedFolder(run.Path("second"), 2);
  };
  ExpectTheSameAsOneJob(
      {
          {"add of a folder into a new archive",
           [](const Scratch& run) {
             return run.Command("add", {"a.lod", "first"});
           }},
          {"add replacing every entry, with backups",
           [](const Scratch& run) {
             Said said = run.Command("add", {"a.lod", "second"});
             said.out += BackupFolderLines(run);
             return said;
           }},
          {"restore of every backup",
           [](const Scratch& run) { return run.Command("restore", {"a.lod"}); }},
          {"restore again, every entry holding its backup already",
           [](const Scratch& run) { return run.Command("restore", {"a.lod"}); }},
          {"add of the folder the backups hold, every entry unchanged",
           [](const Scratch& run) {
             const Said said = run.Command("add", {"a.lod", "first"});
             EXPECT_TRUE(testing::Contains(said.out, "0 stored, 0 replaced, 61 unchanged, 0 failed"))
                 << said.out;
             return said;
           }},
          {"extract of every entry",
           [](const Scratch& run) {
             return run.Command("extract", {"a.lod", "-C", "out"});
           }},
          {"extract as PCX files, forced",
           [](const Scratch& run) {
             return run.Command("extract", {"a.lod", "-C", "out", "--pcx", "--force"});
           }},
          {"check", [](const Scratch& run) { return run.Command("check", {"a.lod"}); }},
          {"diff of two archives whose entries all differ, with a patch",
           [](const Scratch& run) {
             run.Command("add", {"b.lod", "second"});
             Said said = run.Command("diff", {"a.lod", "b.lod", "--patch", "p.lod"});
             EXPECT_TRUE(testing::Contains(said.out, "contents differ")) << said.out;
             const Bytes patch = testing::ReadFile(run.Path("p.lod"));
             said.out += testing::Sha256Hex(patch.data(), patch.size());
             return said;
           }},
          {"apply of that patch, backing up every entry it replaces",
           [](const Scratch& run) {
             fs::remove_all(run.Path("a.lod Backup"));
             Said said = run.Command("apply", {"a.lod", "p.lod"});
             EXPECT_EQ(said.exit_code, 0) << said.err;
             said.out += BackupFolderLines(run);
             return said;
           }},
      },
      prepare);
}

TEST_F(ParallelBatchTest, AFailureInTheMiddleOfABatchIsTheOneOfOneJob) {
  const auto prepare = [](const Scratch& run) {
    WriteMixedFolder(run.Path("good"), 3);
    // Files that fail, among good ones, in the order given below.
    fs::create_directories(run.Path("bad/folder.txt"));
    testing::WriteFile(run.Path("bad/folder.txt/inside.txt"), std::string("a file inside"));
    testing::WriteFile(run.Path("bad/Broken.bmp"), std::string("BM not a picture"));
    testing::WriteFile(run.Path("bad/far too long a name.txt"), std::string("x"));
    // Files of the first batch to be in the way of extract.
    fs::create_directories(run.Path("out"));
    testing::WriteFile(run.Path("out/text3.txt"), std::string("in the way"));
  };
  const std::vector<std::string> files = {
      "good/text1.txt", "bad/Broken.bmp", "good/text2.txt", "missing.txt",
      "good/Sky0.bmp",  "bad/folder.txt", "good/text3.txt", "bad/far too long a name.txt",
      "good/large.txt", "good/text4.txt"};
  std::vector<std::string> add = {"a.lod"};
  add.insert(add.end(), files.begin(), files.end());
  ExpectTheSameAsOneJob(
      {
          {"add with failing files",
           [&](const Scratch& run) {
             const Said said = run.Command("add", add);
             EXPECT_EQ(said.exit_code, 1);
             EXPECT_TRUE(testing::Contains(said.err, "3 of 10 files not stored")) << said.err;
             return said;
           }},
          {"extract over a file in the way",
           [](const Scratch& run) {
             return run.Command("extract", {"a.lod", "-C", "out"});
           }},
          {"check of damaged entries",
           [](const Scratch& run) {
             // Bits flipped inside two packed entries, around a sound one.
             const TLOD lod = testing::OpenArchive(run.Path("a.lod"));
             Bytes bytes = testing::ReadFile(run.Path("a.lod"));
             for (const char* name : {"text1.txt", "text3.txt"}) {
               const TLodEntry& entry = lod.Entries[static_cast<std::size_t>(lod.Find(name))];
               bytes[static_cast<std::size_t>(entry.Offset + entry.PackedSize / 2)] ^= 0x55;
             }
             testing::WriteFile(run.Path("a.lod"), bytes);
             const Said said = run.Command("check", {"a.lod"});
             EXPECT_EQ(said.exit_code, 1);
             return said;
           }},
          {"extract of damaged entries",
           [](const Scratch& run) {
             return run.Command("extract", {"a.lod", "-C", "out", "--force"});
           }},
          {"add over damaged entries among sound ones, with backups",
           [](const Scratch& run) {
             fs::create_directories(run.Path("other"));
             for (const char* name : {"text0.txt", "text1.txt", "text3.txt", "text4.txt"}) {
               testing::WriteFile(run.Path(std::string("other/") + name), Text(64, name[4]));
             }
             fs::remove_all(run.Path("a.lod Backup"));
             Said said = run.Command("add", {"a.lod", "other/text0.txt", "other/text1.txt",
                                             "other/text3.txt", "other/text4.txt"});
             EXPECT_EQ(said.exit_code, 1);
             EXPECT_TRUE(testing::Contains(said.err, "2 of 4 files not stored")) << said.err;
             said.out += BackupFolderLines(run);
             return said;
           }},
          {"diff of damaged entries against sound ones",
           [&](const Scratch& run) {
             std::vector<std::string> sound = {"b.lod"};
             for (const std::string& file : files) {
               if (file.rfind("good/", 0) == 0) sound.push_back(file);
             }
             run.Command("add", sound);
             const Said said = run.Command("diff", {"a.lod", "b.lod"});
             EXPECT_EQ(said.exit_code, 2);
             EXPECT_TRUE(testing::Contains(said.err, "text1.txt")) << said.err;
             return said;
           }},
          {"apply, forced, over damaged entries among sound ones to back up",
           [](const Scratch& run) {
             // A patch that replaces text0 (sound), text1 and text3 (damaged)
             // and text4 (sound), from sizes the archive's entries do not have.
             for (const char* side : {"c", "d"}) {
               fs::create_directories(run.Path(side));
               for (const char* name : {"text0.txt", "text1.txt", "text3.txt", "text4.txt"}) {
                 testing::WriteFile(run.Path(std::string(side) + "/" + name),
                                    Text(side[0] == 'c' ? 51 : 77, name[4]));
               }
             }
             run.Command("add", {"c.lod", "c"});
             run.Command("add", {"d.lod", "d"});
             run.Command("diff", {"c.lod", "d.lod", "--patch", "q.lod"});
             fs::remove_all(run.Path("a.lod Backup"));
             Said said = run.Command("apply", {"a.lod", "q.lod", "--force"});
             EXPECT_EQ(said.exit_code, 1);
             EXPECT_TRUE(testing::Contains(said.err, "text1.txt")) << said.err;
             said.out += BackupFolderLines(run);
             return said;
           }},
      },
      prepare);
}

// apply unpacks ahead, on the workers, the patch's entries to check them
// against the manifest and the archive's entries to measure them: what it
// reports, and in what order, is what one job reports.
TEST_F(ParallelBatchTest, ApplyMeasuresAndRefusesAsOneJobDoes) {
  const auto prepare = [](const Scratch& run) {
    // Six entries of the same size: the patch changes each; a.lod holds other
    // contents in two of them, and damaged ones in a third.
    for (const char* side : {"old", "new", "a"}) {
      fs::create_directories(run.Path(side));
      for (int i = 0; i < 6; ++i) {
        const bool other = side[0] == 'a' && (i == 1 || i == 4);
        const int seed = side[0] == 'n' ? 50 + i : other ? 90 + i : i;
        testing::WriteFile(run.Path(std::string(side) + "/text" + std::to_string(i) + ".txt"),
                           Text(3000, seed));
      }
    }
    run.Command("add", {"old.lod", "old"});
    run.Command("add", {"new.lod", "new"});
    run.Command("add", {"a.lod", "a"});
    run.Command("diff", {"old.lod", "new.lod", "--patch", "p.lod"});
  };
  ExpectTheSameAsOneJob(
      {
          {"apply to an archive whose entries differ from what the patch expects",
           [](const Scratch& run) {
             const Said said = run.Command("apply", {"a.lod", "p.lod"});
             EXPECT_EQ(said.exit_code, 1);
             EXPECT_TRUE(testing::Contains(said.err, "text4.txt")) << said.err;
             return said;
           }},
          {"apply of a patch whose manifest's checksums do not hold",
           [](const Scratch& run) {
             run.Command("extract", {"p.lod", messages::kPatchManifestName, "-C", "m"});
             const Bytes read = testing::ReadFile(run.Path(std::string("m/") + messages::kPatchManifestName));
             std::string manifest(read.begin(), read.end());
             // The new state's checksum of text2 and text3, each its line's last word.
             for (const char* name : {"text2.txt ", "text3.txt "}) {
               const std::size_t line = manifest.find(name);
               const std::size_t end = manifest.find('\n', line);
               manifest.replace(end - 8, 8, "00000000");
             }
             testing::WriteFile(run.Path(std::string("m/") + messages::kPatchManifestName), manifest);
             run.Command("add", {"p.lod", std::string("m/") + messages::kPatchManifestName});
             const Said said = run.Command("apply", {"a.lod", "p.lod", "--force"});
             EXPECT_EQ(said.exit_code, 1);
             EXPECT_TRUE(testing::Contains(said.err, "text2.txt")) << said.err;
             return said;
           }},
          {"apply, forced, over an archive with a damaged entry the patch expects",
           [](const Scratch& run) {
             run.Command("diff", {"old.lod", "new.lod", "--patch", "q.lod"});
             const TLOD lod = testing::OpenArchive(run.Path("a.lod"));
             Bytes bytes = testing::ReadFile(run.Path("a.lod"));
             const TLodEntry& entry = lod.Entries[static_cast<std::size_t>(lod.Find("text3.txt"))];
             bytes[static_cast<std::size_t>(entry.Offset + entry.PackedSize / 2)] ^= 0x55;
             testing::WriteFile(run.Path("a.lod"), bytes);
             const Said said = run.Command("apply", {"a.lod", "q.lod", "--force"});
             EXPECT_NE(said.exit_code, 0);
             EXPECT_TRUE(testing::Contains(said.err, "text3.txt")) << said.err;
             return said;
           }},
      },
      prepare);
}

// diff refuses the first damaged entry in name order, whatever the sizes of
// the damaged ones: the small one here, though the workers may meet the
// large one (over 1 MiB, unpacked piece by piece) first.
TEST_F(ParallelBatchTest, DiffRefusesTheFirstDamagedEntryWhateverItsSize) {
  const auto prepare = [](const Scratch& run) {
    for (const auto& [archive, seed] : {std::pair{"a.lod", 1}, std::pair{"b.lod", 2}}) {
      fs::create_directories(run.Path(archive + std::string(".files")));
      const std::string folder = run.Path(archive + std::string(".files/"));
      testing::WriteFile(folder + "a.txt", Text(5000, seed));
      testing::WriteFile(folder + "b.txt", Text((1 << 20) + 4096, seed));
      run.Command("add", {archive, folder + "a.txt", folder + "b.txt"});
    }
    const TLOD lod = testing::OpenArchive(run.Path("a.lod"));
    Bytes bytes = testing::ReadFile(run.Path("a.lod"));
    for (const char* name : {"a.txt", "b.txt"}) {
      const TLodEntry& entry = lod.Entries[static_cast<std::size_t>(lod.Find(name))];
      bytes[static_cast<std::size_t>(entry.Offset + entry.PackedSize / 2)] ^= 0x55;
    }
    testing::WriteFile(run.Path("a.lod"), bytes);
  };
  ExpectTheSameAsOneJob({{"diff of two damaged entries, the second large",
                          [](const Scratch& run) {
                            const Said said = run.Command("diff", {"a.lod", "b.lod"});
                            EXPECT_EQ(said.exit_code, 2);
                            EXPECT_TRUE(testing::Contains(said.err, "\"a.txt\"")) << said.err;
                            return said;
                          }}},
                        prepare);
}

}  // namespace
}  // namespace quern
