#include "command/Json.h"

#include <algorithm>
#include <cstdio>

#include "command/Output.h"

namespace quern {

std::string JsonString(const std::string& text) {
  std::string json = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      json += '\\';
      json += c;
    } else if (byte >= 32 && byte < 127) {
      json += c;
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04X", byte);
      json += escaped;
    }
  }
  return json + "\"";
}

void PrintJson(const std::string& document) {
  std::size_t start = 0;
  while (start < document.size()) {
    const std::size_t end = std::min(document.find('\n', start), document.size());
    PrintLine(document.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace quern
