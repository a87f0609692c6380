// The archive-named tool's update of the object list ZEOBJTS.txt, which it
// always writes back as a loose file beside itself.
#pragma once

#include <string>

#include "tool/Run.h"

namespace quern {

// The archive searched for the list last.
inline constexpr char kBitmapArchiveName[] = "h3bitmap.lod";

namespace messages {
inline constexpr char kCantFindObjectList[] = "Can't find ZEOBJTS.txt";
}  // namespace messages

// Adds object_line to the list: reads the loose list beside the tool or, when
// there is none, the entry ZEOBJTS.txt of the tool's own archive and then of
// h3bitmap.lod beside the tool (which may leave the archive object on either),
// and saves the new list as the loose file (through a temporary file, so a
// failure leaves the old one). Archive entries of the list are never changed.
// Without a list anywhere, shows "Can't find ZEOBJTS.txt" and answers
// kReported, writing nothing.
Outcome UpdateObjectList(RunState& state, const std::string& object_line);

}  // namespace quern
