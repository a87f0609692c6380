/*
 * Tests entry names byte by byte and against the device names of Windows, and turns a name that
 * fails into one that passes. The reason test drives the rest: an empty reason means the name may
 * be used, and the repair runs it again on its own result.
 */
#include "support/SafeFileNames.h"

#include <array>
#include <string_view>

#include "support/KvStrUtils.h"

namespace quern {

namespace {

bool IsUnsafeByte(char c) {
  return c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 32 || c == 127;
}

}  // namespace

bool IsReservedDeviceName(const std::string& name) {
  static constexpr std::array<std::string_view, 6> kPlain = {"CON", "PRN",    "AUX",
                                                             "NUL", "CONIN$", "CONOUT$"};
  std::string_view base = std::string_view(name).substr(0, name.find('.'));
  // For "con .txt" the cut at the dot leaves "con ", and this one leaves "con". A base of blanks
  // only becomes empty, as npos + 1 is 0.
  base = base.substr(0, base.find_last_not_of(' ') + 1);
  for (const std::string_view reserved : kPlain) {
    if (SameText(base, reserved)) return true;
  }
  if (base.size() != 4) return false;
  // Digits 1 to 9, and the superscripts 1, 2 and 3 of the Windows code page.
  const auto digit = static_cast<unsigned char>(base[3]);
  const bool numbered =
      (digit >= '1' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
  return numbered && (SameText(base.substr(0, 3), "COM") || SameText(base.substr(0, 3), "LPT"));
}


std::string UnsafeFileNameReason(const std::string& name) {
  if (name.empty()) return "its name is empty";
  if (name == "." || name == "..") return "its name is \"" + name + "\"";
  for (const char c : name) {
    if (c == '/' || c == '\\' || c == ':') return std::string("its name holds \"") + c + "\"";
    if (IsUnsafeByte(c)) return "its name holds a control byte";
  }
  if (IsReservedDeviceName(name)) return "its name is a reserved device name on Windows";
  return "";
}

std::string SafeFileName(const std::string& name) {
  std::string safe = name;
  for (char& c : safe) {
    if (IsUnsafeByte(c)) c = '_';
  }
  // With the bytes replaced, only an empty, dot or device name still fails: "a/b" gives "a_b",
  // "con" gives "_con".
  return UnsafeFileNameReason(safe).empty() ? safe : "_" + safe;
}

}  // namespace quern
