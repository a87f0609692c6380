// Whether an entry name may become the name of a file in a folder, and a name
// that may where it may not: what extract and the backups write under.
#pragma once

#include <string>

namespace quern {

// Why name must not become a file name in a folder ("" when it may): ".",
// "..", "/", "\", ":", control bytes, and the reserved device names of
// Windows (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM1-9, LPT1-9, with any
// extension, spaces before it and in any letter case).
std::string UnsafeFileNameReason(const std::string& name);

// Whether Windows opens a device for name, whatever its extension and
// whatever spaces end the part before it ("con .txt" is the console).
bool IsReservedDeviceName(const std::string& name);

// name where it may become a file name; else name with each byte that must
// not be in one ("/", "\", ":", control bytes) replaced by "_", and "_" put
// before a name that is still ".", "..", empty or a reserved device name.
std::string SafeFileName(const std::string& name);

}  // namespace quern
