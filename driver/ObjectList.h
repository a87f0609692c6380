// The object list ZEOBJTS.txt: a count line, then one line per object. An
// object package adds its line to it; the list is always written back as a
// loose file beside the tool.
#pragma once

#include <string>

#include "driver/Run.h"

namespace quern {

// The list's file and entry name, and the archive searched for it last.
inline constexpr char kObjectListName[] = "ZEOBJTS.txt";
inline constexpr char kBitmapArchiveName[] = "h3bitmap.lod";

namespace messages {
inline constexpr char kCantFindObjectList[] = "Can't find ZEOBJTS.txt";
inline constexpr char kObjectCountOutOfRange[] =
    "The object count '%s' of ZEOBJTS.txt is out of range";
}  // namespace messages

// The list's line break, the same on every platform.
inline constexpr char kListLineBreak[] = "\r\n";

// Adds object_line to the list: reads the loose list beside the tool or, when
// there is none, the entry ZEOBJTS.txt of the tool's own archive and then of
// h3bitmap.lod beside the tool (which may leave the archive object on either),
// and saves the new list as the loose file (through a temporary file, so a
// failure leaves the old one). Archive entries of the list are never changed.
// Without a list anywhere, shows "Can't find ZEOBJTS.txt" and answers
// kReported, writing nothing.
Outcome UpdateObjectList(RunState& state, const std::string& object_line);

// The list with its count raised by one and object_line inserted, unchanged,
// at the start of line count + 1 (or, where the list has fewer lines, after
// all of them and one line break). Everything else is kept byte for byte.
//
// The count line is read with StrToInt, whose EConvertError passes on. A
// count below -1 or of 2147483647 leaves no line to insert at and raises
// ERangeError.
std::string AddObjectLine(const std::string& list, const std::string& object_line);

}  // namespace quern
