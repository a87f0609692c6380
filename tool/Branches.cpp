#include "tool/Branches.h"

namespace quern {

namespace {

std::string BackUp(RunState& state, const std::string& name) {
  return state.no_backup ? "" : state.archive.Backup(name, state.overwrite_backup);
}

void Record(RunState& state, const std::string& name, const std::string& backup,
            bool replaced) {
  const std::int32_t index = state.archive.Find(name);
  if (index < 0) return;
  state.stored.push_back({state.archive.FileName,
                          state.archive.Entries[static_cast<std::size_t>(index)], backup,
                          replaced});
}

}  // namespace

// The backup is read inside the update that replaces the entry, from the
// table that update read under its lock: another program's change in between
// (a compaction moves every entry) cannot give it another entry's bytes.
void BackUpAndStore(RunState& state, const std::string& name,
                    const std::function<TFileStream()>& open) {
  std::string backup;
  bool replaced = false;
  state.archive.Update([&] {
    backup = BackUp(state, name);
    TFileStream source = open();
    replaced = state.archive.AddFrom(source, source.Size(), name) >= 0;
  });
  Record(state, name, backup, replaced);
}

void BackUpAndStore(RunState& state, const std::string& name, TBitmap& picture) {
  std::string backup;
  bool replaced = false;
  state.archive.Update([&] {
    backup = BackUp(state, name);
    replaced = state.archive.AddBitmap(picture, name) >= 0;
  });
  Record(state, name, backup, replaced);
}

void BackUpAndStore(RunState& state, const std::string& name, const PackedContents& packed) {
  std::string backup;
  bool replaced = false;
  state.archive.Update([&] {
    backup = BackUp(state, name);
    replaced = state.archive.AddStored(packed.stored, packed.record, name) >= 0;
  });
  Record(state, name, backup, replaced);
}

void BackUpAndStoreAll(RunState& state,
                       const std::vector<std::pair<std::string, TByteDynArray>>& entries) {
  state.archive.Update([&] {
    for (const auto& entry : entries) BackUp(state, entry.first);
    for (const auto& [name, contents] : entries) state.archive.Add(contents, name);
  });
}

}  // namespace quern
