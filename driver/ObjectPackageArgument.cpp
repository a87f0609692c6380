#include "driver/Branches.h"
#include "driver/ObjectList.h"
#include "driver/ObjectPackage.h"
#include "support/KvStrUtils.h"
#include "support/KvSysUtils.h"

namespace quern {

namespace {

// Where a tool working on h3bitmap.lod puts objects, when it lies beside it.
constexpr char kSpriteArchiveName[] = "h3sprite.lod";

void StoreEntry(RunState& state, const std::string& name, const TByteDynArray& bytes) {
  if (!state.no_backup) state.archive.Backup(name, state.overwrite_backup);
  state.archive.Add(bytes, name);
}

}  // namespace

Outcome StoreObjectPackage(RunState& state) {
  const ObjectPackage package = ReadObjectPackage(LoadFileBytes(state.file_argument));
  if (SameText(ExtractFileName(state.archive.FileName), kBitmapArchiveName)) {
    SwitchArchive(state, state.program_dir + kSpriteArchiveName);
  }
  StoreEntry(state, package.object_name + ".def", package.def);
  StoreEntry(state, package.object_name + ".msk", package.msk);
  // The ".msg" entry is the mask again.
  StoreEntry(state, package.object_name + ".msg", package.msk);
  return UpdateObjectList(state, package.object_line);
}

}  // namespace quern
