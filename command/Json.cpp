/*
 * Builds JSON text by hand and prints it. Values travel as strings that are JSON already:
 * JsonString escapes raw text, while JsonObject and JsonDocument only join what they are given, so
 * raw text passed as a value breaks the document. PrintJson sends the finished text out through
 * PrintLine and sets a flag that stays set for the rest of the run, which PrintedJson reports.
 */
#include "command/Json.h"

#include <algorithm>
#include <cstdio>

#include "command/Output.h"

namespace quern {

namespace {

bool printed_json = false;

}  // namespace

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

std::string JsonObject(const JsonFields& fields) {
  std::string object = "{";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    object += (i > 0 ? ", " : "") + JsonString(fields[i].first) + ": " + fields[i].second;
  }
  return object + "}";
}

void JsonDocument::Field(const std::string& key, const std::string& value) {
  fields_.push_back("  " + JsonString(key) + ": " + value);
}

void JsonDocument::List(const std::string& key, const std::vector<std::string>& items) {
  if (items.empty()) {
    Field(key, "[]");
    return;
  }
  std::string field = "  " + JsonString(key) + ": [";
  for (std::size_t i = 0; i < items.size(); ++i) {
    field += (i > 0 ? ",\n    " : "\n    ") + items[i];
  }
  fields_.push_back(field + "\n  ]");
}

std::string JsonDocument::Text() const {
  std::string text = "{\n";
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    text += fields_[i] + (i + 1 < fields_.size() ? ",\n" : "\n");
  }
  return text + "}\n";
}

void PrintJson(const std::string& document) {
  printed_json = true;
  // PrintLine escapes line ends and adds its own, so the text is cut at each one. Without a
  // further line end find gives npos, which min turns into the end of the text, and the loop then
  // stops.
  std::size_t start = 0;
  while (start < document.size()) {
    const std::size_t end = std::min(document.find('\n', start), document.size());
    PrintLine(document.substr(start, end - start));
    start = end + 1;
  }
}

bool PrintedJson() { return printed_json; }

std::string JsonError(const std::string& error, int exit_code) {
  JsonDocument document;
  document.Field("error", JsonString(error));
  document.Field("exit_code", std::to_string(exit_code));
  return document.Text();
}

}  // namespace quern
