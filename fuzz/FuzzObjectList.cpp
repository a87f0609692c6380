// The object-list update on hostile text: a ZEOBJTS.txt and an object line
// from the input go through AddObjectLine; the text's first line also goes
// through StrToInt, and the text is split at the list's separators and at
// separators taken from the input. A list that takes the line must come back
// with it.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "objects/ObjectList.h"
#include "support/Exceptions.h"
#include "support/KvStrUtils.h"

namespace {

void CheckAdded(const std::string& line, const std::string& result) {
  if (result.find(line) == std::string::npos) __builtin_trap();
}

void Split(const std::string& text, const std::vector<std::string_view>& separators,
           std::int32_t start) {
  try {
    const quern::TKvParsedString parsed = quern::ParseString(text, separators, start);
    for (std::int32_t i = 0; i < parsed.Count(); ++i) quern::ParsedItem(parsed, i);
    quern::ParsedRange(parsed, start % 3, parsed.Count() - start % 2);
  } catch (const quern::Exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quern::fuzz::FuzzInput in(data, size);
  const std::string list = in.Text();
  const std::string line = in.Text();
  const std::string separator = in.Text();
  const auto start = static_cast<std::int32_t>(in.Byte() % 8) - 1;
  try {
    CheckAdded(line, quern::AddObjectLine(list, line));
  } catch (const quern::Exception&) {
  }
  try {
    quern::StrToInt(list.substr(0, list.find('\r')));
  } catch (const quern::Exception&) {
  }
  Split(list, {quern::kListLineBreak}, 1);
  Split(list, {separator, "\r\n", "\r", "\n"}, start);
  return 0;
}
