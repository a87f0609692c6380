/*
 * Keeps two pictures of a folder while file changes are announced to it: the names as they are
 * now, and the names and bytes that would survive a power cut. Allow counts and logs a change,
 * then crashes, fails or records it. Names lead to ids and ids to bytes, so a renamed file keeps
 * its contents while a folder still remembers an older name. Settle, called after the run,
 * rebuilds the folder on disk from the surviving picture.
 */
#include "tests/CrashRecorder.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>

namespace quern::testing {

namespace fs = std::filesystem;

namespace {

// Paths serve as map keys, so "a/./b/" and "a/b" must become the same string.
std::string Normal(std::string_view path) {
  std::string normal = fs::path(path).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

std::string FolderOf(const std::string& path) {
  return Normal(fs::path(path).parent_path().string());
}

// The added slash keeps "dir2" from counting as inside "dir".
bool IsWithin(const std::string& path, const std::string& folder) {
  return path == folder || path.rfind(folder + "/", 0) == 0;
}

Bytes ReadIfThere(const std::string& path) {
  return fs::is_regular_file(path) ? ReadFile(path) : Bytes();
}

}  // namespace

CrashRecorder::CrashRecorder(const std::string& folder)
    : folder_(Normal(folder)), previous_(os::WatchFileChanges(this)) {
  for (const auto& item : fs::recursive_directory_iterator(folder_)) {
    if (!item.is_regular_file()) continue;
    const std::string path = Normal(item.path().string());
    const Id id = IdOf(path);
    durable_[FolderOf(path)][path] = id;
    durable_bytes_[id] = ReadFile(path);
  }
}

CrashRecorder::~CrashRecorder() {
  if (installed_) os::WatchFileChanges(previous_);
}

void CrashRecorder::CrashAt(int step, Crash how) {
  crash_step_ = step;
  crash_ = how;
}

void CrashRecorder::FailAt(int step, os::ErrorCode code) {
  fail_step_ = step;
  fail_code_ = code;
}

// The crashing or failing step is counted and logged but not passed to Record, because it never
// takes place.
bool CrashRecorder::Allow(const os::FileChange& change) {
  if (crashed_) {
    os::SetLastError(EIO);
    return false;
  }
  const int step = steps_++;
  static const char* const kKinds[] = {"write ",  "size ",    "sync ", "move ",
                                       "remove ", "syncdir ", "mkdir "};
  log_.push_back(kKinds[static_cast<int>(change.kind)] + std::string(change.path));
  if (step == crash_step_) {
    crashed_ = true;
    if (crash_ == Crash::kTearWrite && change.kind == os::FileChange::Kind::kWrite) Tear(change);
    throw SimulatedCrash();
  }
  if (step == fail_step_) {
    os::SetLastError(fail_code_);
    return false;
  }
  Record(change);
  return true;
}

void CrashRecorder::Settle() {
  if (installed_) os::WatchFileChanges(previous_);
  installed_ = false;
  // With steps 0 to 4 seen, CrashAt(5) counts as a crash here. The default of -1 never does.
  if (crash_step_ >= steps_) crashed_ = true;
  if (crashed_ && crash_ == Crash::kDropUnsynced) RestoreDurableNames(true);
  if (crashed_ && crash_ == Crash::kLoseFolderChanges) RestoreDurableNames(false);
}

CrashRecorder::Id CrashRecorder::IdOf(const std::string& path) {
  const auto found = names_.find(path);
  if (found != names_.end()) return found->second;
  return names_[path] = next_id_++;
}

void CrashRecorder::Record(const os::FileChange& change) {
  using Kind = os::FileChange::Kind;
  const std::string path = Normal(change.path);
  switch (change.kind) {
    case Kind::kWrite:
    case Kind::kSetSize:
      IdOf(path);
      break;
    case Kind::kSync:
      // Announced before it happens, after every write it makes durable.
      durable_bytes_[IdOf(path)] = ReadIfThere(path);
      break;
    // The id moves to the new name and replaces the one there. The durable names stay as they are
    // until the folder is synced.
    case Kind::kMove: {
      const Id id = IdOf(path);
      names_.erase(path);
      names_[Normal(change.to)] = id;
      break;
    }
    case Kind::kRemove:
      names_.erase(path);
      break;
    case Kind::kCreateDirectory:
      if (!fs::exists(path)) new_folders_.insert(path);
      break;
    case Kind::kSyncDirectory: {
      std::erase_if(new_folders_, [&](const std::string& folder) {
        return FolderOf(folder) == path && fs::is_directory(folder);
      });
      // Rebuilt from what is on disk, so names removed or moved away since the last sync drop out.
      std::map<std::string, Id>& durable = durable_[path.empty() ? "." : path];
      durable.clear();
      for (const auto& item : fs::directory_iterator(path.empty() ? "." : path)) {
        if (item.is_regular_file()) {
          const std::string name = Normal(item.path().string());
          durable[name] = IdOf(name);
        }
      }
      break;
    }
  }
}

void CrashRecorder::Tear(const os::FileChange& change) {
  // Opening for both reading and writing keeps the existing contents. Of a 5-byte write, 2 bytes
  // land.
  std::fstream file(std::string(change.path), std::ios::binary | std::ios::in | std::ios::out);
  file.seekp(change.offset);
  file.write(static_cast<const char*>(change.bytes),
             static_cast<std::streamsize>(change.count / 2));
}

// durable_bytes: each file holds what it held at its last sync; else what
// was last written to it.
void CrashRecorder::RestoreDurableNames(bool durable_bytes) {
  // Read before anything is deleted, as these bytes may have to return under an older name.
  std::map<Id, Bytes> written;
  for (const auto& [name, id] : names_) {
    if (fs::is_regular_file(name)) written[id] = ReadFile(name);
  }
  if (!durable_bytes) {
    for (auto& [id, bytes] : written) durable_bytes_[id] = std::move(bytes);
  }
  // Collected first, so that no file is removed while the iterator walks the folder.
  std::vector<fs::path> files;
  for (const auto& item : fs::recursive_directory_iterator(folder_)) {
    if (item.is_regular_file()) files.push_back(item.path());
  }
  for (const fs::path& file : files) fs::remove(file);
  for (const std::string& lost : new_folders_) fs::remove_all(lost);
  for (const auto& [folder, names] : durable_) {
    // A folder that is itself lost takes its files along, even if their names were synced.
    if (std::any_of(new_folders_.begin(), new_folders_.end(),
                    [&](const std::string& lost) { return IsWithin(folder, lost); })) {
      continue;
    }
    fs::create_directories(folder);
    for (const auto& [name, id] : names) {
      const auto bytes = durable_bytes_.find(id);
      // A name that was synced without its file ever being synced comes back as an empty file.
      WriteFile(name, bytes != durable_bytes_.end() ? bytes->second : Bytes());
    }
  }
}

}  // namespace quern::testing
