/*
 * Stores a file under its bare file name, from contents packed ahead if present, otherwise through
 * a callback opening it.
 */
#include "support/KvSysUtils.h"
#include "tool/Branches.h"

namespace quern {

Outcome StorePlainFile(RunState& state) {
  const std::string& path = state.file_argument;
  if (state.packed != nullptr) {
    BackUpAndStore(state, ExtractFileName(path), state.packed->contents);
  } else {
    BackUpAndStore(state, ExtractFileName(path), [&] { return OpenFileStream(path); });
  }
  return Outcome::kStored;
}

}  // namespace quern
