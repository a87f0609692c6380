// Crash-safe updates: every kind of update is cut at each of its steps, as a
// killed process, a power cut or a torn write would cut it, and made to fail
// at each step as a full or broken disk would. After the next open every
// entry holds its old or its new contents, all of them the same side, and the
// archive is sound.
#include <gtest/gtest.h>
#include <zlib.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "command/Command.h"
#include "lod/LOD.h"
#include "support/KvSysUtils.h"
#include "tests/ArchiveProbe.h"
#include "tests/CrashRecorder.h"
#include "tests/PackageBuilder.h"
#include "tests/TestSupport.h"
#include "tool/Branches.h"
#include "tool/Run.h"

namespace quern {
namespace {

using testing::Bytes;
using testing::CrashRecorder;
using testing::TempDir;
namespace fs = std::filesystem;

#ifdef _WIN32
// The recorder reads a file at each step while the archive code holds it with
// share mode 0, which Windows refuses to anyone else. The journal is the same
// code on both systems; the POSIX run tests it.
#define QUERN_SKIP_WITHOUT_RECORDER() \
  GTEST_SKIP() << "the crash recorder cannot read files held exclusively"
#else
#define QUERN_SKIP_WITHOUT_RECORDER()
#endif

TByteDynArray Noise(std::size_t length, unsigned seed) {
  std::mt19937 random(seed);
  TByteDynArray bytes(length);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

TByteDynArray Text(std::size_t length, char c) { return TByteDynArray(length, c); }

// Every entry's name and unpacked contents.
using Contents = std::map<std::string, TByteDynArray>;

// Opens the archive as the next run would (recovering it) and checks that it
// is sound: names in strict order, stored bytes inside the file and apart.
Contents OpenAndCheck(const std::string& path) {
  TLOD lod;
  lod.FileName = path;
  lod.Open();
  EXPECT_FALSE(fs::exists(JournalPath(path)));
  std::vector<std::pair<std::int64_t, std::int64_t>> spans;
  Contents contents;
  for (std::int32_t i = 0; i < lod.Header.Count; ++i) {
    const TLodEntry& entry = lod.Entries[static_cast<std::size_t>(i)];
    if (i > 0) {
      EXPECT_GT(TLOD::CompareNames(entry.Name, lod.Entries[i - 1].NameText()), 0) << i;
    }
    if (entry.StoredLength() > 0)
      spans.emplace_back(entry.Offset, entry.Offset + entry.StoredLength());
    lod.Extract(i, "");
    contents[entry.NameText()] = lod.Data;
  }
  std::sort(spans.begin(), spans.end());
  for (std::size_t i = 1; i < spans.size(); ++i) EXPECT_LE(spans[i - 1].second, spans[i].first);
  return contents;
}

struct UpdateCase {
  const char* what;
  // Builds the archive at path before the update.
  std::function<void(TLOD&)> setup;
  std::function<void(TLOD&)> update;
};

constexpr CrashRecorder::Crash kCrashes[] = {
    CrashRecorder::Crash::kKeepAll, CrashRecorder::Crash::kDropUnsynced,
    CrashRecorder::Crash::kLoseFolderChanges, CrashRecorder::Crash::kTearWrite};

void PrintTo(const UpdateCase& update, std::ostream* out) { *out << update.what; }

TLOD Archive(const std::string& path) {
  TLOD lod;
  lod.FileName = path;
  lod.CreateNew();
  return lod;
}

// Three entries; b lies between a and c in the file, c last.
void ThreeEntries(TLOD& lod) {
  lod.Add(Noise(300, 1), "a.bin");
  lod.Add(Noise(300, 2), "b.bin");
  lod.Add(Noise(300, 3), "c.bin");
  lod.Add(Text(2000, 't'), "m.txt");
}

// An archive whose table has room for the three records it holds, no more.
void FullTable(TLOD& lod) {
  Bytes bytes(kTableOffset + 3 * 32, 0);
  std::copy(kLodSignature.begin(), kLodSignature.end(), bytes.begin());
  bytes[4] = 200;
  testing::WriteFile(lod.FileName, bytes);
  lod.Open();
  lod.Add(Noise(40, 4), "k.bin");
  lod.Add(Noise(50, 5), "p.bin");
  lod.Add(Noise(60, 6), "x.bin");
}

const UpdateCase kUpdates[] = {
    {"replacement in place", ThreeEntries, [](TLOD& lod) { lod.Add(Noise(200, 9), "b.bin"); }},
    {"replacement appended", ThreeEntries, [](TLOD& lod) { lod.Add(Noise(900, 9), "a.bin"); }},
    {"last entry growing", ThreeEntries, [](TLOD& lod) { lod.Add(Noise(5000, 9), "m.txt"); }},
    {"new name in the middle", ThreeEntries, [](TLOD& lod) { lod.Add(Noise(100, 9), "b2.bin"); }},
    {"table room relocation", FullTable, [](TLOD& lod) { lod.Add(Noise(70, 9), "m.bin"); }},
    {"several entries at once", ThreeEntries,
     [](TLOD& lod) {
       lod.Update([&] {
         lod.Add(Noise(100, 9), "b.bin");
         lod.Add(Noise(100, 10), "n.bin");
         lod.Add(Noise(800, 11), "a.bin");
       });
     }},
};

class JournalTest : public ::testing::TestWithParam<UpdateCase> {
 protected:
  // Sets the archive up afresh and answers its contents.
  Contents Prepare() {
    fs::remove_all(dir_.Path());
    fs::create_directories(dir_.Path());
    TLOD lod = Archive(path_);
    GetParam().setup(lod);
    return OpenAndCheck(path_);
  }

  // The update on a fresh object, as a run would make it.
  void RunUpdate() {
    TLOD lod;
    lod.FileName = path_;
    lod.Open();
    GetParam().update(lod);
  }

  // The steps of an update that nothing interrupts, and its outcome.
  int CleanRun(Contents* before, Contents* after) {
    *before = Prepare();
    CrashRecorder recorder(dir_.Path().string());
    RunUpdate();
    recorder.Settle();
    *after = OpenAndCheck(path_);
    EXPECT_NE(*before, *after);
    return recorder.Steps();
  }

  TempDir dir_;
  std::string path_ = dir_ / "test.lod";
};

TEST_P(JournalTest, ACrashAtAnyStepLeavesTheOldOrTheNewArchive) {
  QUERN_SKIP_WITHOUT_RECORDER();
  Contents before, after;
  const int steps = CleanRun(&before, &after);
  for (const auto how : kCrashes) {
    // The last crash comes after the run: what it finished stays.
    for (int step = 0; step <= steps; ++step) {
      SCOPED_TRACE("crash " + std::to_string(static_cast<int>(how)) + " at step " +
                   std::to_string(step));
      Prepare();
      CrashRecorder recorder(dir_.Path().string());
      recorder.CrashAt(step, how);
      if (step < steps) {
        EXPECT_THROW(RunUpdate(), testing::SimulatedCrash);
      } else {
        RunUpdate();
      }
      recorder.Settle();
      const Contents recovered = OpenAndCheck(path_);
      EXPECT_TRUE(recovered == after || (step < steps && recovered == before));
      // What the crash left undecided is decided for good.
      EXPECT_EQ(OpenAndCheck(path_), recovered);
    }
  }
}

TEST_P(JournalTest, AFailingStepRollsBackBeforeTheFailureIsReported) {
  QUERN_SKIP_WITHOUT_RECORDER();
  Contents before, after;
  const int steps = CleanRun(&before, &after);
  for (const os::ErrorCode code : {ENOSPC, EIO}) {
    for (int step = 0; step < steps; ++step) {
      SCOPED_TRACE("error " + std::to_string(code) + " at step " + std::to_string(step));
      Prepare();
      const Bytes old_bytes = testing::ReadFile(path_);
      TLOD lod;
      lod.FileName = path_;
      lod.Open();
      const std::vector<TLodEntry> old_entries = lod.Entries;
      {
        CrashRecorder recorder(dir_.Path().string());
        recorder.FailAt(step, code);
        EXPECT_THROW(GetParam().update(lod), Exception);
      }
      EXPECT_EQ(testing::ReadFile(path_), old_bytes);
      EXPECT_FALSE(fs::exists(JournalPath(path_)));
      EXPECT_EQ(lod.Entries.size(), old_entries.size());
      EXPECT_EQ(OpenAndCheck(path_), before);
    }
  }
}

// A new archive still under its temporary name has no journal to recover
// it after a crash (nothing would ever give it its name then), but a failure
// is rolled back all the same: the file is as it was, and never a half
// written archive that could take the name.
TEST_P(JournalTest, AnUnplacedArchiveIsUpdatedWithoutAJournalAndRolledBackOnFailure) {
  QUERN_SKIP_WITHOUT_RECORDER();
  const auto update = [&](TLOD& lod) {
    lod.UnplacedFile = path_;
    GetParam().update(lod);
  };
  Prepare();
  int steps = 0;
  {
    TLOD lod;
    lod.FileName = path_;
    lod.Open();
    CrashRecorder recorder(dir_.Path().string());
    update(lod);
    recorder.Settle();
    steps = recorder.Steps();
    for (const std::string& step : recorder.Log()) {
      EXPECT_EQ(step.find("-journal"), std::string::npos) << step;
    }
  }
  for (int step = 0; step < steps; ++step) {
    SCOPED_TRACE("error at step " + std::to_string(step));
    const Contents before = Prepare();
    const Bytes old_bytes = testing::ReadFile(path_);
    TLOD lod;
    lod.FileName = path_;
    lod.Open();
    {
      CrashRecorder recorder(dir_.Path().string());
      recorder.FailAt(step, EIO);
      EXPECT_THROW(update(lod), Exception);
    }
    EXPECT_EQ(testing::ReadFile(path_), old_bytes);
    EXPECT_EQ(OpenAndCheck(path_), before);
  }
}

INSTANTIATE_TEST_SUITE_P(Updates, JournalTest, ::testing::ValuesIn(kUpdates),
                         [](const ::testing::TestParamInfo<UpdateCase>& info) {
                           std::string name = info.param.what;
                           std::replace(name.begin(), name.end(), ' ', '_');
                           return name;
                         });

// Runs update once to count its steps, then for every kind of crash and every
// step: prepare(), update() crashed there, and check(finished) once the disk
// is as the crash left it. The last crash of each kind comes once update has
// finished (finished is then true): what it did must stay.
void CrashAtEveryStep(const TempDir& dir, const std::function<void()>& prepare,
                      const std::function<void()>& update,
                      const std::function<void(bool finished)>& check) {
  prepare();
  int steps = 0;
  {
    CrashRecorder recorder(dir.Path().string());
    update();
    recorder.Settle();
    steps = recorder.Steps();
  }
  for (const auto how : kCrashes) {
    for (int step = 0; step <= steps; ++step) {
      SCOPED_TRACE("crash " + std::to_string(static_cast<int>(how)) + " at step " +
                   std::to_string(step));
      prepare();
      CrashRecorder recorder(dir.Path().string());
      recorder.CrashAt(step, how);
      if (step < steps) {
        EXPECT_THROW(update(), testing::SimulatedCrash);
      } else {
        update();
      }
      recorder.Settle();
      check(step == steps);
    }
  }
}

void ResetFolder(const TempDir& dir) {
  fs::remove_all(dir.Path());
  fs::create_directories(dir.Path());
}

// dir emptied, then an archive at path of ThreeEntries in it.
void ResetToThreeEntries(const TempDir& dir, const std::string& path) {
  ResetFolder(dir);
  TLOD lod = Archive(path);
  ThreeEntries(lod);
}

// The names of the files under dir, relative to it.
std::set<std::string> Files(const TempDir& dir) {
  std::set<std::string> found;
  for (const auto& item : fs::recursive_directory_iterator(dir.Path())) {
    if (item.is_regular_file()) found.insert(fs::relative(item.path(), dir.Path()).string());
  }
  return found;
}

TEST(JournalBackupTest, ACrashWhileBackingUpAndReplacingLeavesNoStrayFile) {
  QUERN_SKIP_WITHOUT_RECORDER();
  TempDir dir;
  const std::string path = dir / "test.lod";
  const std::string backup = path + " Backup/b.bin";
  const auto prepare = [&] { ResetToThreeEntries(dir, path); };
  prepare();
  const Contents before = OpenAndCheck(path);
  const auto update = [&] {
    TLOD lod;
    lod.FileName = path;
    lod.Open();
    lod.Backup("b.bin", false);
    lod.Add(Noise(200, 9), "b.bin");
  };
  update();
  const Contents after = OpenAndCheck(path);
  CrashAtEveryStep(dir, prepare, update, [&](bool finished) {
    // The next run stores something else, and tidies up on the way.
    TLOD next;
    next.FileName = path;
    next.Open();
    next.Add(Text(5, 'l'), "later.txt");
    Contents recovered = OpenAndCheck(path);
    recovered.erase("later.txt");
    EXPECT_TRUE(recovered == after || (!finished && recovered == before));
    // Once the entry is replaced, its backup is the only copy of the old
    // bytes: it must have survived too, new folder and all (the journal's
    // sync of the archive's folder makes the backup folder durable).
    if (recovered == after) {
      EXPECT_TRUE(fs::exists(backup));
    }
    if (fs::exists(backup)) {
      EXPECT_EQ(testing::ReadFile(backup), before.at("b.bin"));
    }
    std::set<std::string> files = Files(dir);
    files.erase("test.lod Backup/b.bin");
    EXPECT_EQ(files, std::set<std::string>{"test.lod"});
  });
}

// A compaction between a run's open of the archive and its store moves every
// entry. The backup is read under the store's own lock, from the table as it
// is then: it holds the entry's old bytes, not another entry's.
TEST(JournalBackupTest, ACompactionBeforeTheStoreDoesNotSpoilTheBackup) {
  TempDir dir;
  const std::string path = dir / "test.lod";
  const std::string input = dir / "input.bin";
  const std::function<void(RunState&)> kStores[] = {
      [&](RunState& state) {
        BackUpAndStore(state, "b.bin", [&] { return OpenFileStream(input); });
      },
      [](RunState& state) {
        BackUpAndStoreAll(state, {{"b.bin", Noise(100, 9)}});
      },
  };
  for (const auto& store : kStores) {
    ResetFolder(dir);
    testing::WriteFile(input, Noise(100, 9));
    TLOD lod = Archive(path);
    lod.Add(Noise(300, 1), "a.bin");
    lod.Add(Noise(3000, 3), "dead.bin");
    lod.Add(Noise(300, 2), "b.bin");
    lod.Remove("dead.bin");
    RunState state;
    state.archive.FileName = path;
    state.archive.Open();
    TLOD other;
    other.FileName = path;
    ASSERT_GT(other.Compact(), 0);
    store(state);
    EXPECT_EQ(testing::ReadFile(path + " Backup/b.bin"), Noise(300, 2));
    EXPECT_EQ(OpenAndCheck(path).at("b.bin"), Noise(100, 9));
  }
}

TEST(JournalObjectPackageTest, ThePackagesEntriesAreStoredAllOrNone) {
  QUERN_SKIP_WITHOUT_RECORDER();
  TempDir dir;
  const std::string path = dir / "h3sprite.lod";
  const auto prepare = [&] {
    ResetFolder(dir);
    TLOD lod = Archive(path);
    for (const char* name : {"Tree.def", "Tree.msk", "Tree.msg"}) {
      lod.Add(Text(100, name[5]), name);
    }
    testing::WriteFile(dir / "ZEOBJTS.txt", std::string("1\r\nOld 1\r\n"));
    testing::WriteFile(dir / "a.obj", testing::PackageSpec().Build());
  };
  const auto update = [&] {
    EXPECT_EQ(quern::Run(dir / "h3sprite", {"/Silent", dir / "a.obj"}), kExitSuccess);
  };
  prepare();
  const Contents before = OpenAndCheck(path);
  update();
  const Contents after = OpenAndCheck(path);
  ASSERT_NE(before.at("Tree.def"), after.at("Tree.def"));
  CrashAtEveryStep(dir, prepare, update, [&](bool finished) {
    const Contents recovered = OpenAndCheck(path);
    EXPECT_TRUE(recovered == after || (!finished && recovered == before));
    // A finished run's new object list survives as well.
    if (finished) {
      EXPECT_NE(testing::ReadFile(dir / "ZEOBJTS.txt"), testing::ToBytes("1\r\nOld 1\r\n"));
    }
  });
}

// The quernpack command's updates, run as a user runs them: cut at every
// step, then checked by the command's own check.
struct CommandCase {
  const char* what;
  // The command's arguments; after the first, the archive's path goes in, and
  // a leading "@" names a file in the scratch folder.
  std::vector<std::string> arguments;
  // What the command needs beside the archive at path, made before each run.
  std::function<void(const TempDir& dir, const std::string& path)> needs = {};
};

void PrintTo(const CommandCase& command, std::ostream* out) { *out << command.what; }

class JournalCommandTest : public ::testing::TestWithParam<CommandCase> {};

TEST_P(JournalCommandTest, ACrashAtAnyStepLeavesTheOldOrTheNewArchive) {
  QUERN_SKIP_WITHOUT_RECORDER();
  TempDir dir;
  const std::string path = dir / "x.lod";
  const auto prepare = [&] {
    ResetFolder(dir);
    TLOD lod = Archive(path);
    ThreeEntries(lod);
    lod.Add(Noise(900, 8), "a.bin");  // leaves dead bytes for compact
    testing::WriteFile(dir / "b.bin", Noise(250, 9));
    testing::WriteFile(dir / "n.txt", std::string(3000, 'n'));
    testing::WriteFile(dir / "a.bin", Noise(100, 10));
    // What copy copies from and restore puts back.
    TLOD source = Archive(dir / "src.lod");
    source.Add(Noise(400, 11), "b.bin");
    source.Add(Noise(500, 12), "new.bin");
    std::filesystem::create_directory(dir / "x.lod Backup");
    testing::WriteFile(dir / "x.lod Backup/a.bin", Noise(700, 13));
    testing::WriteFile(dir / "x.lod Backup/gone.txt", std::string(40, 'g'));
    if (GetParam().needs) GetParam().needs(dir, path);
  };
  // The archive goes in after the command unless an argument names it.
  const std::vector<std::string>& given = GetParam().arguments;
  const bool named = std::find(given.begin(), given.end(), "@x.lod") != given.end();
  std::vector<std::string> arguments = {given[0]};
  if (!named) arguments.push_back(path);
  for (std::size_t i = 1; i < given.size(); ++i) {
    arguments.push_back(given[i][0] == '@' ? dir / given[i].substr(1) : given[i]);
  }
  const auto update = [&] {
    ::testing::internal::CaptureStdout();
    try {
      EXPECT_EQ(RunCommand(arguments), kExitSuccess);
    } catch (...) {
      ::testing::internal::GetCapturedStdout();
      throw;
    }
    ::testing::internal::GetCapturedStdout();
  };
  // The backups under their names (temporary files left out): each is whole,
  // and those of a change that stays are all there.
  const auto backups = [&] {
    Contents files;
    if (!fs::is_directory(path + " Backup")) return files;
    for (const auto& file : fs::directory_iterator(path + " Backup")) {
      const std::string name = file.path().filename().string();
      if (!IsTemporaryName(name)) files[name] = testing::ReadFile(file.path().string());
    }
    return files;
  };
  // With --undo: the change and its undo patch are there both or neither,
  // and the patch gives the former entries back, stored bytes and all.
  const std::string undo = dir / "u.lod";
  const bool undoing = std::find(given.begin(), given.end(), "--undo") != given.end();
  const auto CheckUndo = [&](bool changed, const std::vector<testing::StoredRecord>& former) {
    ASSERT_EQ(fs::exists(undo), changed);
    if (!changed) return;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(RunCommand({"apply", path, undo, "--no-backup"}), kExitSuccess);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::StoredTable(path), former);
  };
  prepare();
  const Contents before = OpenAndCheck(path);
  const std::vector<testing::StoredRecord> stored_before = testing::StoredTable(path);
  const Contents backups_before = backups();
  update();
  const Contents after = OpenAndCheck(path);
  const Contents backups_after = backups();
  if (undoing) fs::remove(undo);
  CrashAtEveryStep(dir, prepare, update, [&](bool finished) {
    const Contents recovered = OpenAndCheck(path);
    EXPECT_TRUE(recovered == after || (!finished && recovered == before));
    const Contents kept = backups();
    for (const auto& [name, bytes] : kept) {
      const auto was = backups_before.find(name);
      const auto made = backups_after.find(name);
      EXPECT_TRUE((was != backups_before.end() && was->second == bytes) ||
                  (made != backups_after.end() && made->second == bytes))
          << name;
    }
    if (recovered == after && after != before) {
      EXPECT_EQ(kept, backups_after);
    }
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(RunCommand({"check", path}), kExitSuccess);
    ::testing::internal::GetCapturedStdout();
    if (undoing) CheckUndo(recovered == after, stored_before);
  });
}

// p.lod, a patch made from the archive at path that replaces b.bin, removes
// m.txt and adds n.txt.
void MakePatch(const TempDir& dir, const std::string& path) {
  fs::copy_file(path, dir / "new.lod");
  TLOD next;
  next.FileName = dir / "new.lod";
  next.Open();
  next.Add(Noise(250, 9), "b.bin");
  next.Remove("m.txt");
  next.Add(Text(3000, 'n'), "n.txt");
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(RunCommand({"diff", path, dir / "new.lod", "--patch", dir / "p.lod"}), kExitSuccess);
  ::testing::internal::GetCapturedStdout();
}

// p.lod, a patch made from the archive at path that renames b.bin to z.bin
// (carried without its contents), removes m.txt and adds n.txt.
void MakeRenamingPatch(const TempDir& dir, const std::string& path) {
  fs::copy_file(path, dir / "new.lod");
  TLOD next;
  next.FileName = dir / "new.lod";
  next.Open();
  next.Rename("b.bin", "z.bin");
  next.Remove("m.txt");
  next.Add(Text(3000, 'n'), "n.txt");
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(RunCommand({"diff", path, dir / "new.lod", "--patch", dir / "p.lod"}), kExitSuccess);
  ::testing::internal::GetCapturedStdout();
}

const CommandCase kCommands[] = {
    {"add of several files", {"add", "-q", "@b.bin", "@n.txt", "@a.bin", "--undo", "@u.lod"}},
    {"add of several files packed on two threads",
     {"add", "--jobs", "2", "-q", "@b.bin", "@n.txt", "@a.bin"}},
    {"add of a file packed in pieces over a backed up entry",
     {"add", "-q", "@m.txt"},
     [](const TempDir& dir, const std::string&) {
       testing::WriteFile(dir / "m.txt", Noise(3 << 20, 14));
     }},
    {"remove", {"remove", "b.bin", "m.txt", "--undo", "@u.lod"}},
    {"compact", {"compact"}},
    {"rename", {"rename", "b.bin", "z.bin"}},
    {"rename over another entry", {"rename", "--force", "b.bin", "c.bin", "--undo", "@u.lod"}},
    {"copy", {"copy", "@src.lod", "@x.lod", "--undo", "@u.lod"}},
    {"restore", {"restore", "--undo", "@u.lod"}},
    {"restore packed on two threads", {"restore", "--jobs", "2"}},
    {"apply", {"apply", "@p.lod", "--undo", "@u.lod"}, MakePatch},
    {"apply unpacking its backups on two threads", {"apply", "@p.lod", "--jobs", "2"}, MakePatch},
    {"apply of a rename", {"apply", "@p.lod", "--undo", "@u.lod"}, MakeRenamingPatch},
};
INSTANTIATE_TEST_SUITE_P(Commands, JournalCommandTest, ::testing::ValuesIn(kCommands),
                         [](const ::testing::TestParamInfo<CommandCase>& info) {
                           std::string name = info.param.what;
                           std::replace(name.begin(), name.end(), ' ', '_');
                           return name;
                         });

// A copy into a missing archive builds it beside its name and gives it the
// name once it is whole: a crash at any step leaves no archive or the whole
// copy, never an empty one, and nothing that the next update in the folder
// does not sweep away.
TEST(JournalNewArchiveTest, ACrashWhileCopyingIntoANewArchiveLeavesNoneOrTheWholeCopy) {
  QUERN_SKIP_WITHOUT_RECORDER();
  TempDir dir;
  const std::string source = dir / "src.lod";
  const std::string target = dir / "new.lod";
  const auto prepare = [&] { ResetToThreeEntries(dir, source); };
  const auto update = [&] {
    ::testing::internal::CaptureStdout();
    try {
      EXPECT_EQ(RunCommand({"copy", source, target}), kExitSuccess);
    } catch (...) {
      ::testing::internal::GetCapturedStdout();
      throw;
    }
    ::testing::internal::GetCapturedStdout();
  };
  prepare();
  const Contents whole = OpenAndCheck(source);
  CrashAtEveryStep(dir, prepare, update, [&](bool finished) {
    if (fs::exists(target)) {
      EXPECT_EQ(OpenAndCheck(target), whole);
    } else {
      EXPECT_FALSE(finished);
    }
    TLOD lod;
    lod.FileName = source;
    lod.Update([] {});
    std::set<std::string> expected = {"src.lod"};
    if (fs::exists(target)) expected.insert("new.lod");
    EXPECT_EQ(Files(dir), expected);
  });
}

// Built without a journal, the new archive still takes its name only whole:
// a step that fails anywhere (a full disk) leaves no archive, reported, or
// the whole copy.
TEST(JournalNewArchiveTest, AFailureWhileCopyingIntoANewArchiveLeavesNoneOrTheWholeCopy) {
  QUERN_SKIP_WITHOUT_RECORDER();
  TempDir dir;
  const std::string source = dir / "src.lod";
  const std::string target = dir / "new.lod";
  const auto prepare = [&] { ResetToThreeEntries(dir, source); };
  const auto copy = [&] {
    ::testing::internal::CaptureStdout();
    const int status = RunCommand({"copy", source, target});
    ::testing::internal::GetCapturedStdout();
    return status;
  };
  prepare();
  const Contents whole = OpenAndCheck(source);
  int steps = 0;
  {
    CrashRecorder recorder(dir.Path().string());
    EXPECT_EQ(copy(), kExitSuccess);
    steps = recorder.Steps();
  }
  for (int step = 0; step < steps; ++step) {
    SCOPED_TRACE("error at step " + std::to_string(step));
    prepare();
    int status = 0;
    {
      CrashRecorder recorder(dir.Path().string());
      recorder.FailAt(step, ENOSPC);
      status = copy();
    }
    if (fs::exists(target)) {
      EXPECT_EQ(OpenAndCheck(target), whole);
    } else {
      EXPECT_NE(status, kExitSuccess);
    }
    TLOD lod;
    lod.FileName = source;
    lod.Update([] {});
    std::set<std::string> expected = {"src.lod"};
    if (fs::exists(target)) expected.insert("new.lod");
    EXPECT_EQ(Files(dir), expected);
  }
}

// The step at which an update of the archive at path has its journal and its
// new bytes written, just before the archive is synced.
int StepBeforeArchiveSync(const std::string& folder, const std::string& path,
                          const std::function<void()>& update) {
  CrashRecorder recorder(folder);
  update();
  recorder.Settle();
  const auto& log = recorder.Log();
  const auto journal = std::find(log.begin(), log.end(), "sync " + JournalPath(path));
  const auto archive = std::find(journal, log.end(), "sync " + path);
  EXPECT_NE(archive, log.end());
  return static_cast<int>(archive - log.begin());
}

// A journal that a dead run wrote whole puts the archive back, whoever opens
// it next, a reader too; a torn one is dropped and the archive read as it is.
TEST(JournalRecoveryTest, CompleteJournalsAreAppliedTornOnesDropped) {
  QUERN_SKIP_WITHOUT_RECORDER();
  TempDir dir;
  const std::string path = dir / "test.lod";
  TLOD lod = Archive(path);
  lod.Add(Noise(300, 1), "a.bin");
  const Bytes old_bytes = testing::ReadFile(path);
  const int step =
      StepBeforeArchiveSync(dir.Path().string(), path, [&] { lod.Add(Noise(200, 2), "a.bin"); });
  testing::WriteFile(path, old_bytes);

  CrashRecorder recorder(dir.Path().string());
  recorder.CrashAt(step, CrashRecorder::Crash::kKeepAll);
  EXPECT_THROW(lod.Add(Noise(200, 2), "a.bin"), testing::SimulatedCrash);
  recorder.Settle();
  ASSERT_NE(testing::ReadFile(path), old_bytes);
  const Bytes journal = testing::ReadFile(JournalPath(path));

  for (std::size_t cut : {journal.size(), journal.size() - 1, journal.size() / 2, std::size_t{3}}) {
    SCOPED_TRACE(cut);
    const Bytes torn(journal.begin(), journal.begin() + static_cast<std::ptrdiff_t>(cut));
    testing::WriteFile(JournalPath(path), torn);
    const Bytes archive = testing::ReadFile(path);
    TLOD reader;
    reader.FileName = path;
    reader.Open();
    EXPECT_FALSE(fs::exists(JournalPath(path)));
    // A torn journal means the archive was never touched: it stays as it is.
    EXPECT_EQ(testing::ReadFile(path), cut == journal.size() ? old_bytes : archive);
  }
}

// A journal with a valid checksum around whatever it claims: the old length,
// then ranges of the given offset and length, each filled with 'j'.
Bytes SealedJournal(std::int64_t old_size,
                    const std::vector<std::pair<std::int64_t, std::uint32_t>>& ranges) {
  Bytes out = testing::ToBytes("QJNL");
  const auto put64 = [&](std::int64_t value) {
    testing::PutU32(&out, static_cast<std::uint32_t>(value));
    testing::PutU32(&out, static_cast<std::uint32_t>(static_cast<std::uint64_t>(value) >> 32));
  };
  put64(old_size);
  testing::PutU32(&out, static_cast<std::uint32_t>(ranges.size()));
  for (const auto& [offset, length] : ranges) {
    put64(offset);
    testing::PutU32(&out, length);
    out.insert(out.end(), length, 'j');
  }
  testing::PutU32(&out,
                  static_cast<std::uint32_t>(crc32(0, out.data(), static_cast<uInt>(out.size()))));
  return out;
}

// A journal no update of this archive could have written is dropped like a
// torn one, however whole its checksum: nothing of it reaches the archive.
TEST(JournalRecoveryTest, JournalsThatCannotBelongToTheArchiveAreDropped) {
  TempDir dir;
  const std::string path = dir / "test.lod";
  TLOD lod = Archive(path);
  lod.Add(Noise(300, 1), "a.bin");
  const Bytes old_bytes = testing::ReadFile(path);
  const auto size = static_cast<std::int64_t>(old_bytes.size());
  const struct {
    const char* what;
    Bytes journal;
  } kJournals[] = {
      {"old length past the end", SealedJournal(size + 1, {{0, 4}})},
      {"old length of 4 EiB", SealedJournal(std::int64_t{1} << 62, {{0, 4}})},
      {"range past the old length", SealedJournal(size, {{size - 2, 4}})},
      {"range whose end overflows", SealedJournal(size, {{INT64_MAX - 1, 4}})},
  };
  for (const auto& [what, journal] : kJournals) {
    SCOPED_TRACE(what);
    testing::WriteFile(JournalPath(path), journal);
    TLOD reader;
    reader.FileName = path;
    EXPECT_NO_THROW(reader.Open());
    EXPECT_FALSE(fs::exists(JournalPath(path)));
    EXPECT_EQ(testing::ReadFile(path), old_bytes);
  }
}

// An update that grew the archive and died leaves a journal of the old
// length: recovery cuts the new bytes off again.
TEST(JournalRecoveryTest, RecoveryCutsTheArchiveBackToItsOldLength) {
  TempDir dir;
  const std::string path = dir / "test.lod";
  TLOD lod = Archive(path);
  lod.Add(Noise(300, 1), "a.bin");
  const Bytes old_bytes = testing::ReadFile(path);
  Bytes grown = old_bytes;
  grown.resize(grown.size() + 5000, 'n');
  testing::WriteFile(path, grown);
  testing::WriteFile(JournalPath(path),
                     SealedJournal(static_cast<std::int64_t>(old_bytes.size()), {}));
  TLOD reader;
  reader.FileName = path;
  reader.Open();
  EXPECT_FALSE(fs::exists(JournalPath(path)));
  EXPECT_EQ(testing::ReadFile(path), old_bytes);
}

// Something other than a file where the journal goes cannot be rolled back
// from or removed: opening and updating refuse with a message naming it (once
// they looped for ever), and both stay as they are.
TEST(JournalRecoveryTest, AFolderWhereTheJournalGoesIsRefused) {
  TempDir dir;
  const std::string path = dir / "test.lod";
  TLOD lod = Archive(path);
  lod.Add(Noise(300, 1), "a.bin");
  const Bytes old_bytes = testing::ReadFile(path);
  fs::create_directory(JournalPath(path));
  const std::function<void()> openers[] = {[&] { lod.Open(); },
                                           [&] { lod.Add(Noise(10, 2), "b.bin"); }};
  for (const auto& open : openers) {
    try {
      open();
      ADD_FAILURE() << "opened with a folder in the journal's place";
    } catch (const Exception& failure) {
      EXPECT_NE(failure.Message().find(JournalPath(path)), std::string::npos) << failure.Message();
    }
    EXPECT_TRUE(fs::is_directory(JournalPath(path)));
    EXPECT_EQ(testing::ReadFile(path), old_bytes);
  }
}

#ifndef _WIN32
// What another user of a shared folder (say /tmp) may put where the journal
// goes: recovery applies none of it and leaves the archive byte for byte,
// and the failure names the journal; the thing itself stays where it is.
TEST(JournalRecoveryTest, WhatAnotherUserPutsWhereTheJournalGoesIsNotApplied) {
  TempDir dir;
  const std::string path = dir / "v.lod";
  TLOD lod = Archive(path);
  lod.Add(Noise(300, 1), "a.bin");
  const Bytes old_bytes = testing::ReadFile(path);
  // Whole and sealed: applied, it would cut the archive to nothing.
  const Bytes planted = SealedJournal(0, {});
  const std::string journal = JournalPath(path);
  const std::string victim = dir / "victim";
  struct Plant {
    const char* what;
    std::function<void()> plant;
    bool needs_root;
  };
  const Plant kPlants[] = {
      {"a link to a journal",
       [&] {
         testing::WriteFile(victim, planted);
         fs::create_symlink(victim, journal);
       },
       false},
      {"a dangling link", [&] { fs::create_symlink(dir / "nowhere", journal); }, false},
      {"a pipe", [&] { ASSERT_EQ(mkfifo(journal.c_str(), 0666), 0); }, false},
      {"another user's journal",
       [&] {
         testing::WriteFile(journal, planted);
         ASSERT_EQ(chown(journal.c_str(), 12345, 12345), 0);
       },
       true},
  };
  for (const Plant& plant : kPlants) {
    SCOPED_TRACE(plant.what);
    if (plant.needs_root && geteuid() != 0) {
      std::cout << "[ SKIPPED  ] " << plant.what << ": needs root to give a file away\n";
      continue;
    }
    plant.plant();
    const std::function<void()> openers[] = {
        [&] { lod.Open(); }, [&] { lod.Add(Noise(10, 2), "b.bin"); }, [&] { lod.Compact(); }};
    for (const auto& open : openers) {
      try {
        open();
        ADD_FAILURE() << "applied or passed over";
      } catch (const Exception& failure) {
        EXPECT_NE(failure.Message().find(journal), std::string::npos) << failure.Message();
      }
      EXPECT_EQ(testing::ReadFile(path), old_bytes);
      EXPECT_TRUE(fs::symlink_status(journal).type() != fs::file_type::not_found);
    }
    fs::remove(journal);
    fs::remove(victim);
  }
}

// A journal of the archive's owner written by a crashed run of another user
// (root, say) is still applied: the owner of the archive is trusted.
TEST(JournalRecoveryTest, AJournalOfTheArchivesOwnerIsApplied) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  TempDir dir;
  const std::string path = dir / "v.lod";
  TLOD lod = Archive(path);
  lod.Add(Noise(300, 1), "a.bin");
  const auto size = static_cast<std::int64_t>(testing::ReadFile(path).size());
  testing::WriteFile(JournalPath(path), SealedJournal(size, {{size - 4, 4}}));
  ASSERT_EQ(chown(path.c_str(), 12345, 12345), 0);
  ASSERT_EQ(chown(JournalPath(path).c_str(), 12345, 12345), 0);
  lod.Open();
  EXPECT_FALSE(fs::exists(JournalPath(path)));
  const Bytes bytes = testing::ReadFile(path);
  EXPECT_EQ(Bytes(bytes.end() - 4, bytes.end()), testing::ToBytes("jjjj"));
}

// Plants a thing where the journal goes once the update has begun, before
// the journal is written: the moment a racing user would choose.
class PlantAtFirstChange : public os::FileWatcher {
 public:
  explicit PlantAtFirstChange(std::function<void()> plant) : plant_(std::move(plant)) {
    previous_ = os::WatchFileChanges(this);
  }
  ~PlantAtFirstChange() override { os::WatchFileChanges(previous_); }
  bool Allow(const os::FileChange&) override {
    if (plant_) std::exchange(plant_, nullptr)();
    return true;
  }

 private:
  std::function<void()> plant_;
  os::FileWatcher* previous_;
};

// The journal is made anew, never written through a link or into a pipe
// (which would hang the update while it holds the archive): the update fails
// naming it, the archive is as it was, and what the link points to is
// neither made nor changed.
TEST(JournalRecoveryTest, TheJournalIsNeverWrittenThroughWhatIsPlantedMidUpdate) {
  TempDir dir;
  const std::string path = dir / "v.lod";
  const std::string journal = JournalPath(path);
  const std::string victim = dir / "victim";
  const struct {
    const char* what;
    bool victim;  // whether the link's target exists
    bool link;
  } kPlants[] = {
      {"a dangling link", false, true}, {"a link", true, true}, {"a pipe", false, false}};
  for (const auto& plant : kPlants) {
    SCOPED_TRACE(plant.what);
    ResetFolder(dir);
    TLOD lod = Archive(path);
    lod.Add(Noise(300, 1), "a.bin");
    const Bytes old_bytes = testing::ReadFile(path);
    if (plant.victim) testing::WriteFile(victim, std::string("precious"));
    {
      PlantAtFirstChange planter([&] {
        if (plant.link) {
          fs::create_symlink(victim, journal);
        } else {
          ASSERT_EQ(mkfifo(journal.c_str(), 0666), 0);
        }
      });
      try {
        // A new entry: its bytes go past the end first, then the journal.
        lod.Add(Noise(200, 2), "b.bin");
        ADD_FAILURE() << "wrote the journal through what was planted";
      } catch (const Exception& failure) {
        EXPECT_EQ(failure.Message(),
                  Format(messages::kJournalInTheWay, {journal, path, os::ErrorText(EEXIST)}));
      }
    }
    EXPECT_EQ(testing::ReadFile(path), old_bytes);
    EXPECT_EQ(fs::exists(victim), plant.victim);
    if (plant.victim) {
      EXPECT_EQ(testing::ReadFile(victim), testing::ToBytes("precious"));
    }
  }
}
#endif

}  // namespace
}  // namespace quern
