/*
 * Stores entries in the run's archive, each backed up first unless the run turns backups off. The
 * single-entry forms back up and then store; the form for many finishes every backup before it
 * stores them all inside one update.
 */
#include "driver/Branches.h"

namespace quern {

namespace {

void BackUp(RunState& state, const std::string& name) {
  if (!state.no_backup) state.archive.Backup(name, state.overwrite_backup);
}

}  // namespace

void BackUpAndStore(RunState& state, const std::string& name,
                    const std::function<TByteDynArray()>& contents) {
  // contents is called only after the backup, so a backup that throws leaves it uncalled.
  BackUp(state, name);
  state.archive.Add(contents(), name);
}

void BackUpAndStore(RunState& state, const std::string& name, TBitmap& picture) {
  BackUp(state, name);
  state.archive.AddBitmap(picture, name);
}

void BackUpAndStoreAll(RunState& state,
                       const std::vector<std::pair<std::string, TByteDynArray>>& entries) {
  // The backups go first: they read the archive, which the update holds.
  for (const auto& entry : entries) BackUp(state, entry.first);
  state.archive.Update([&] {
    for (const auto& [name, contents] : entries) state.archive.Add(contents, name);
  });
}

}  // namespace quern
