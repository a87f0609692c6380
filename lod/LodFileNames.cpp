/*
 * Builds folded keys for the files entries become and records who claims each key in an
 * open-addressed hash table. Add and Under both probe through SlotOf, which leads from a slot to
 * its key, and the key leads to a chain of owners. The three vectors refer to each other by index,
 * not pointer, so each may reallocate as it grows.
 */
#include "lod/LodFileNames.h"

#include <functional>

#include "lod/LOD.h"
#include "support/KvStrUtils.h"

namespace quern {

FileKeys FileKeysOf(const std::string& name, bool picture) {
  return {"b" + FoldAsciiText(TLOD::BackupFileName(name)),
          FileKeyOf(TLOD::ExtractedFileName(name, picture))};
}

std::string FileKeyOf(const std::string& file_name) { return "e" + FoldAsciiText(file_name); }

std::int32_t TFileNameClashes::Add(std::int32_t who, std::initializer_list<std::string_view> keys) {
  std::int32_t first = -1;
  for (const std::string_view key : keys) {
    // Growing before the probe keeps empty slots in the table, without which SlotOf would never
    // stop on a new key. With 64 slots and 32 keys held, 2 * 33 > 64 doubles it to 128.
    if (2 * (keys_.size() + 1) > slots_.size()) Grow();
    const std::size_t hash = std::hash<std::string_view>()(key);
    const auto link = static_cast<std::int32_t>(links_.size());
    links_.push_back({who, -1});
    std::int32_t& slot = slots_[SlotOf(key, hash)];
    if (slot == 0) {
      keys_.push_back({std::string(key), hash, link, link});
      slot = static_cast<std::int32_t>(keys_.size());
      continue;
    }
    Key& found = keys_[static_cast<std::size_t>(slot - 1)];
    if (first < 0) first = links_[static_cast<std::size_t>(found.first)].who;
    links_[static_cast<std::size_t>(found.last)].next = link;
    found.last = link;
  }
  return first;
}

TFileNameClashes::Owners TFileNameClashes::Under(std::string_view key) const {
  // Before the first Add there is no slot to probe, and the mask would wrap to all ones.
  if (slots_.empty()) return {&links_, -1};
  const std::int32_t slot = slots_[SlotOf(key, std::hash<std::string_view>()(key))];
  return {&links_, slot == 0 ? -1 : keys_[static_cast<std::size_t>(slot - 1)].first};
}

void TFileNameClashes::Clear() {
  slots_.clear();
  keys_.clear();
  links_.clear();
}

std::size_t TFileNameClashes::SlotOf(std::string_view key, std::size_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    const std::int32_t slot = slots_[at];
    if (slot == 0) return at;
    const Key& there = keys_[static_cast<std::size_t>(slot - 1)];
    if (there.hash == hash && there.text == key) return at;
  }
}

void TFileNameClashes::Grow() {
  slots_.assign(std::max<std::size_t>(64, 2 * slots_.size()), 0);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    // The keys are distinct, so the first free slot will do and no text is compared.
    std::size_t at = keys_[i].hash & mask;
    while (slots_[at] != 0) at = (at + 1) & mask;
    slots_[at] = static_cast<std::int32_t>(i + 1);
  }
}

}  // namespace quern
