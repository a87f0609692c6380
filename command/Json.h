// The JSON the quernpack command writes for scripts.
#pragma once

#include <string>

namespace quern {

// text as a JSON string, quotes included: bytes outside printable ASCII (and
// the quote and backslash) escaped, each byte as the code point of its value.
std::string JsonString(const std::string& text);

// A JSON document on standard output, line by line; JsonString leaves no
// control byte in its strings, so it comes out as written.
void PrintJson(const std::string& document);

}  // namespace quern
