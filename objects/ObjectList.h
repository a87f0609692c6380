// The object list ZEOBJTS.txt: a count line, then one line per object. An
// object package adds its line to it.
#pragma once

#include <string>

namespace quern {

// The list's file and entry name.
inline constexpr char kObjectListName[] = "ZEOBJTS.txt";

namespace messages {
inline constexpr char kObjectCountOutOfRange[] =
    "The object count '%s' of ZEOBJTS.txt is out of range";
}  // namespace messages

// The list's line break, the same on every platform.
inline constexpr char kListLineBreak[] = "\r\n";

// The list with its count raised by one and object_line inserted, unchanged,
// at the start of line count + 1 (or, where the list has fewer lines, after
// all of them and one line break). Everything else is kept byte for byte.
//
// The count line is read with StrToInt, whose EConvertError passes on. A
// count below -1 or of 2147483647 leaves no line to insert at and raises
// ERangeError.
std::string AddObjectLine(const std::string& list, const std::string& object_line);

}  // namespace quern
