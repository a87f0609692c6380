/*
 * Adds an object's line to the object list and saves the result as the loose file. An existing
 * loose list wins over any archive entry, so additions made by earlier runs are kept. The new text
 * is complete before saving starts, so a bad count line raises with the loose file untouched.
 */
#include "driver/ObjectList.h"

#include <cstdint>
#include <limits>

#include "platform/Os.h"
#include "support/Exceptions.h"
#include "support/KvStrUtils.h"
#include "support/KvSysUtils.h"

namespace quern {

namespace {

// An end index past any list's last line.
constexpr std::int32_t kPastTheEnd = 0x3FFFFFFF;

// Looks the list up in the tool's own archive, then in h3bitmap.lod beside
// the tool. False when neither holds it; else *list receives its text.
bool ExtractObjectList(RunState& state, std::string* list) {
  SwitchArchive(state, state.archive_path);
  std::int32_t index = state.archive.Find(kObjectListName);
  // The second search runs only if the first found nothing and the switch succeeded.
  if (index < 0 && SwitchArchive(state, state.program_dir + kBitmapArchiveName)) {
    index = state.archive.Find(kObjectListName);
  }
  if (index < 0) return false;
  state.archive.Extract(index, "");
  list->assign(state.archive.Data.begin(), state.archive.Data.end());
  return true;
}

}  // namespace

std::string AddObjectLine(const std::string& list, const std::string& object_line) {
  const TKvParsedString lines = ParseString(list, {kListLineBreak}, 1);
  const std::string count_line = ParsedItem(lines, 0);
  // The sum is made in 64 bits, so 2147483647 + 1 reaches the range test instead of overflowing.
  const std::int64_t next = std::int64_t{StrToInt(count_line)} + 1;
  if (next < 0 || next > std::numeric_limits<std::int32_t>::max()) {
    throw ERangeError(Format(messages::kObjectCountOutOfRange, {count_line}));
  }
  const auto n = static_cast<std::int32_t>(next);
  // With a count of 2, n is 3: items 1 and 2 stay ahead of object_line and item 3 onwards follows.
  // No break is added after object_line, so it must bring its own.
  return std::to_string(n) + kListLineBreak + ParsedRange(lines, 1, n) + kListLineBreak +
         object_line + ParsedRange(lines, n, kPastTheEnd);
}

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
