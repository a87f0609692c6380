/*
 * Stores a file's bytes unchanged under its bare name, with any backup made before Add can replace
 * the entry.
 */
#include "driver/Branches.h"
#include "support/KvSysUtils.h"

namespace quern {

Outcome StorePlainFile(RunState& state) {
  const std::string name = ExtractFileName(state.file_argument);
  if (!state.no_backup) state.archive.Backup(name, state.overwrite_backup);
  const TByteDynArray contents = LoadFileBytes(state.file_argument);
  state.archive.Add(contents, name);
  return Outcome::kStored;
}

}  // namespace quern
