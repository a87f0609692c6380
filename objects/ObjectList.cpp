/*
 * Splits the list at its line breaks and joins it again around the new line, under a rewritten
 * count.
 */
#include "objects/ObjectList.h"

#include <cstdint>
#include <limits>

#include "support/Exceptions.h"
#include "support/KvStrUtils.h"

namespace quern {

namespace {

// An end index past any list's last line.
constexpr std::int32_t kPastTheEnd = 0x3FFFFFFF;

}  // namespace

std::string AddObjectLine(const std::string& list, const std::string& object_line) {
  const TKvParsedString lines = ParseString(list, {kListLineBreak}, 1);
  const std::string count_line = ParsedItem(lines, 0);
  // Added in 64 bits, so a count of 2147483647 reaches the range check instead of overflowing.
  const std::int64_t next = std::int64_t{StrToInt(count_line)} + 1;
  if (next < 0 || next > std::numeric_limits<std::int32_t>::max()) {
    throw ERangeError(Format(messages::kObjectCountOutOfRange, {QuotedPiece(count_line)}));
  }
  const auto n = static_cast<std::int32_t>(next);
  return std::to_string(n) + kListLineBreak + ParsedRange(lines, 1, n) + kListLineBreak +
         object_line + ParsedRange(lines, n, kPastTheEnd);
}

}  // namespace quern
