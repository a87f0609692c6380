#include "tool/Branches.h"

#include <optional>

#include "images/PictureEntry.h"
#include "lod/LodSameContents.h"

namespace quern {

namespace {

std::string BackUp(RunState& state, const std::string& name) {
  return state.no_backup ? "" : state.archive.Backup(name, state.overwrite_backup);
}

void Record(RunState& state, const std::string& name, const std::string& backup, bool replaced,
            bool unchanged) {
  const std::int32_t index = state.archive.Find(name);
  if (index < 0) return;
  state.stored.push_back({state.archive.FileName,
                          state.archive.Entries[static_cast<std::size_t>(index)], backup, replaced,
                          unchanged, ""});
}

// Backs up entry name and stores it by store(), which answers Find(name) as
// it was, in one update; where the run keeps unchanged entries and same()
// says the archive holds what store() would store, does neither.
//
// The backup is read inside the update that replaces the entry, from the
// table that update read under its lock: another program's change in between
// (a compaction moves every entry) cannot give it another entry's bytes.
void StoreUnlessSame(RunState& state, const std::string& name, const std::function<bool()>& same,
                     const std::function<std::int32_t()>& store) {
  std::string backup;
  bool replaced = false;
  bool unchanged = false;
  state.archive.Update([&] {
    if (state.keep_unchanged && same()) {
      unchanged = true;
      return;
    }
    backup = BackUp(state, name);
    replaced = store() >= 0;
  });
  Record(state, name, backup, replaced, unchanged);
}

}  // namespace

void BackUpAndStore(RunState& state, const std::string& name,
                    const std::function<TFileStream()>& open) {
  // Opened for the comparison, the file is not opened again for the store.
  std::optional<TFileStream> source;
  StoreUnlessSame(
      state, name,
      [&] {
        source.emplace(open());
        return HoldsSame(state.archive, name, *source);
      },
      [&] {
        if (!source) source.emplace(open());
        return state.archive.AddFrom(*source, source->Size(), name);
      });
}

void BackUpAndStore(RunState& state, const std::string& name, const EncodedPicture& encoded) {
  StoreUnlessSame(
      state, name, [&] { return HoldsSame(state.archive, name, encoded.type, encoded.payload); },
      [&] { return state.archive.AddData(encoded.payload, name, encoded.type); });
}

void BackUpAndStore(RunState& state, const std::string& name, const PackedContents& packed) {
  StoreUnlessSame(
      state, name, [&] { return HoldsSame(state.archive, name, packed); },
      [&] { return state.archive.AddStored(packed.stored, packed.record, name); });
}

void BackUpAndStoreAll(RunState& state,
                       const std::vector<std::pair<std::string, TByteDynArray>>& entries) {
  state.archive.Update([&] {
    for (const auto& entry : entries) BackUp(state, entry.first);
    for (const auto& [name, contents] : entries) state.archive.Add(contents, name);
  });
}

}  // namespace quern
