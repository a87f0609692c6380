#include "tool/ObjectListUpdate.h"

#include "objects/ObjectList.h"
#include "platform/Os.h"
#include "support/KvSysUtils.h"

namespace quern {

namespace {

// Looks the list up in the tool's own archive, then in h3bitmap.lod beside
// the tool. False when neither holds it; else *list receives its text.
bool ExtractObjectList(RunState& state, std::string* list) {
  SwitchArchive(state, state.archive_path);
  std::int32_t index = state.archive.Find(kObjectListName);
  if (index < 0 && SwitchArchive(state, state.program_dir + kBitmapArchiveName)) {
    index = state.archive.Find(kObjectListName);
  }
  if (index < 0) return false;
  state.archive.Extract(index, "");
  list->assign(state.archive.Data.begin(), state.archive.Data.end());
  return true;
}

}  // namespace

Outcome UpdateObjectList(RunState& state, const std::string& object_line) {
  const std::string loose_path = state.program_dir + kObjectListName;
  std::string list;
  if (os::FileExists(loose_path)) {
    list = LoadFileText(loose_path);
  } else if (!ExtractObjectList(state, &list)) {
    ReportMessage(state, messages::kCantFindObjectList);
    return Outcome::kReported;
  }
  SaveFileText(loose_path, AddObjectLine(list, object_line));
  return Outcome::kStored;
}

}  // namespace quern
