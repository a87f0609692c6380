#include "tool/Branches.h"
#include "tool/StoredForm.h"

namespace quern {

Outcome StorePicture(RunState& state) {
  // Packed ahead, it was decoded already.
  if (state.packed != nullptr) {
    BackUpAndStore(state, StoredName(state.file_argument), *state.packed);
    return Outcome::kStored;
  }
  // Decoding comes first, so an unreadable image leaves the archive and the
  // backups alone.
  const std::unique_ptr<TBitmap> image = LoadPicture(state.file_argument);
  BackUpAndStore(state, StoredName(state.file_argument), *image);
  return Outcome::kStored;
}

}  // namespace quern
