// The tool killed at random moments while it stores, again and again: each
// next run finds a sound archive in which every entry holds the contents of
// one of the runs that stored it, and no stray file is left.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <set>

#include "lod/LOD.h"
#include "tests/ArchiveProbe.h"
#include "tests/ToolRunner.h"

namespace quern {
namespace {

#ifndef _WIN32

using testing::Bytes;
using testing::TempDir;
using testing::ToolCopy;
namespace fs = std::filesystem;

// Every entry's contents, read as a later run reads the archive: recovered
// first, then checked whole by Open.
std::map<std::string, Bytes> ReadAll(const std::string& archive) {
  TLOD lod = testing::OpenArchive(archive);
  std::map<std::string, Bytes> contents;
  for (std::int32_t i = 0; i < lod.Header.Count; ++i) {
    lod.Extract(i, "");
    contents[lod.Entries[static_cast<std::size_t>(i)].NameText()] = lod.Data;
  }
  return contents;
}

Bytes Contents(std::mt19937& random, unsigned round) {
  // Sizes that fit in place, need the end, or grow the last entry.
  Bytes bytes(static_cast<std::size_t>(random() % 40000), 0);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>(i % 13 == 0 ? random() : round);
  }
  return bytes;
}

TEST(ToolCrashTest, RunsKilledWhileStoringLoseNothing) {
  TempDir dir;
  ToolCopy tool(dir, "h3bitmap");
  std::mt19937 random(7);
  const char* const names[] = {"a.txt", "m.txt", "z.txt", "n0.bin", "n1.bin", "n2.bin"};
  std::map<std::string, std::set<Bytes>> allowed;  // per name: what it may hold
  std::set<std::string> may_be_missing;
  int killed = 0;

  // How long a whole run takes here (the last normal run's time), so that
  // the kills land inside runs.
  testing::WriteFile(dir / "a.txt", Contents(random, 0));
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(tool.Run({"/Silent", "a.txt"}).exit_code, 0);
  auto run_time = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
  allowed["a.txt"] = {testing::ReadFile(dir / "a.txt")};

  for (unsigned round = 1; round <= 40; ++round) {
    SCOPED_TRACE(round);
    const std::string name = names[random() % std::size(names)];
    const Bytes contents = Contents(random, round);
    testing::WriteFile(dir / name, contents);
    const std::chrono::microseconds kill_after(random() % (run_time.count() + 1));
    const bool finished = tool.RunKilled({"/Silent", name}, kill_after).exit_code == 0;
    killed += finished ? 0 : 1;
    if (allowed.count(name) == 0 && !finished) may_be_missing.insert(name);
    std::set<Bytes>& options = allowed[name];
    if (finished) options.clear();
    options.insert(contents);

    // The next normal run stores a file of its own and finds all in order.
    testing::WriteFile(dir / "normal.txt", std::to_string(round));
    const auto normal_start = std::chrono::steady_clock::now();
    ASSERT_EQ(tool.Run({"/Silent", "/NoBackup", "normal.txt"}).exit_code, 0);
    run_time = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - normal_start);
    allowed["normal.txt"] = {testing::ReadFile(dir / "normal.txt")};
    const auto stored = ReadAll(tool.Archive());
    for (const auto& [entry, bytes] : stored) {
      ASSERT_TRUE(allowed.count(entry) != 0) << entry;
      EXPECT_TRUE(allowed[entry].count(bytes) != 0) << entry;
      allowed[entry] = {bytes};
    }
    for (auto it = allowed.begin(); it != allowed.end();) {
      if (stored.count(it->first) != 0) {
        ++it;
        continue;
      }
      // Only a name whose first store was killed may be missing.
      EXPECT_TRUE(may_be_missing.count(it->first) != 0) << it->first;
      it = allowed.erase(it);
    }
    may_be_missing.clear();
    for (const auto& item : fs::recursive_directory_iterator(dir.Path())) {
      const std::string file = item.path().filename().string();
      EXPECT_EQ(file.find("quern-tmp"), std::string::npos) << file;
      EXPECT_EQ(file.find("-journal"), std::string::npos) << file;
    }
  }
  EXPECT_GT(killed, 0);
  RecordProperty("killed", killed);
}

#endif

}  // namespace
}  // namespace quern
