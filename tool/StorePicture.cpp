#include "tool/Branches.h"
#include "tool/StoredForm.h"

namespace quern {

Outcome StorePicture(RunState& state) {
  const std::string name = StoredName(state.file_argument);
  std::string flattened;
  if (state.packed != nullptr) {
    // Packed ahead, it was read already.
    BackUpAndStore(state, name, state.packed->contents);
    flattened = state.packed->flattened;
  } else {
    // Reading comes first, so an unreadable picture leaves the archive and
    // the backups alone.
    const LoadedPicture loaded = LoadPicture(state.file_argument, state.flatten);
    BackUpAndStore(state, name, loaded.picture);
    flattened = loaded.flattened;
  }
  if (!state.stored.empty()) state.stored.back().flattened = flattened;
  return Outcome::kStored;
}

}  // namespace quern
