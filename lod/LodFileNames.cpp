/*
 * Builds folded keys from file names and keeps the numbers added under each key, so a clash shows
 * as a key already in use.
 */
#include "lod/LodFileNames.h"

#include "lod/LOD.h"
#include "support/KvStrUtils.h"

namespace quern {

FileKeys FileKeysOf(const std::string& name, bool picture) {
  return {"b" + FoldAsciiText(TLOD::BackupFileName(name)),
          FileKeyOf(TLOD::ExtractedFileName(name, picture))};
}

std::string FileKeyOf(const std::string& file_name) { return "e" + FoldAsciiText(file_name); }

std::int32_t TFileNameClashes::Add(std::int32_t who, const std::vector<std::string>& keys) {
  std::int32_t first = -1;
  for (const std::string& key : keys) {
    std::vector<std::int32_t>& under = by_key_[key];
    // Looked up before who is pushed, so who does not clash with itself as long as keys holds no
    // key twice.
    if (first < 0 && !under.empty()) first = under.front();
    under.push_back(who);
  }
  return first;
}

const std::vector<std::int32_t>& TFileNameClashes::Under(const std::string& key) const {
  // Static, because the reference handed back must outlive the call.
  static const std::vector<std::int32_t> kNone;
  const auto found = by_key_.find(key);
  return found == by_key_.end() ? kNone : found->second;
}

}  // namespace quern
