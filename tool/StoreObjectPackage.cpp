#include "objects/ObjectPackage.h"
#include "support/KvStrUtils.h"
#include "support/KvSysUtils.h"
#include "tool/Branches.h"
#include "tool/ObjectListUpdate.h"

namespace quern {

namespace {

// Where a tool working on h3bitmap.lod puts objects, when it lies beside it.
constexpr char kSpriteArchiveName[] = "h3sprite.lod";

}  // namespace

Outcome StoreObjectPackage(RunState& state) {
  const ObjectPackage package = ReadObjectPackage(LoadFileBytes(state.file_argument));
  // By the archive's own name: a new one is built under a temporary name.
  if (SameText(ExtractFileName(state.archive_path), kBitmapArchiveName)) {
    SwitchArchive(state, state.program_dir + kSpriteArchiveName);
  }
  const std::string& name = package.object_name;
  // The ".msg" entry is the mask again.
  BackUpAndStoreAll(
      state,
      {{name + ".def", package.def}, {name + ".msk", package.msk}, {name + ".msg", package.msk}});
  return UpdateObjectList(state, package.object_line);
}

}  // namespace quern
