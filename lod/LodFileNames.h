// The files that entries become, a backup in the backup folder and the file
// extract writes, and the one rule about them: two entries whose files would
// have the same name, A to Z folded, cannot both have theirs.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace quern {

// The keys under which the files of entry name (a picture or not) clash with
// other entries' files: its backup's name and its extracted file's name,
// folded, each marked with its kind (a backup never clashes with an
// extracted file).
struct FileKeys {
  std::string backup;
  std::string extracted;
};
FileKeys FileKeysOf(const std::string& name, bool picture);
// The key of a file's name alone, for files named otherwise (extract's
// switches choose other names).
std::string FileKeyOf(const std::string& file_name);

// Entries (each a number of the caller's choosing) given one by one with the
// keys of their files; finds those that share a file with another.
class TFileNameClashes {
 public:
  // Adds who under each of keys; answers the first who added before under
  // any of them, or -1.
  std::int32_t Add(std::int32_t who, const std::vector<std::string>& keys);
  // Every who added under key, oldest first.
  const std::vector<std::int32_t>& Under(const std::string& key) const;
  void Clear() { by_key_.clear(); }

 private:
  std::unordered_map<std::string, std::vector<std::int32_t>> by_key_;
};

}  // namespace quern
