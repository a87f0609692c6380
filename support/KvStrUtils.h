// Text helpers: name comparison that folds only the ASCII letters, file-name
// parts, and splitting a text at separators.
#pragma once

#include <string>
#include <string_view>

namespace quern {

// The byte with the letters A to Z taken as a to z; every other byte stays.
inline unsigned char FoldAscii(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c;
}

// Whole strings equal, ignoring the case of A to Z only.
bool SameText(std::string_view a, std::string_view b);

// The extension of a path, from the last "." after the last delimiter, the
// "." included; "" when there is none.
std::string ExtractFileExt(const std::string& path);
// The path with its extension replaced (or, without one, extension appended).
std::string ChangeFileExt(const std::string& path, const std::string& extension);

}  // namespace quern
