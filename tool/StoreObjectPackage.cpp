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
  if (SameText(ExtractFileName(state.archive.FileName), kBitmapArchiveName)) {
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
