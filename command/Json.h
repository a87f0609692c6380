// The JSON the quernpack command writes for scripts: one document a run, in
// one shape for every command. A document's fields stand a line each,
// indented two spaces; a list's items a line each, indented four, every item
// an object on one line. A command that fails without writing its document
// writes {"error": ..., "exit_code": N} instead.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace quern {

// text as a JSON string, quotes included: bytes outside printable ASCII (and
// the quote and backslash) escaped, each byte as the code point of its value.
std::string JsonString(const std::string& text);

// Fields as they go into an object: a key and its value, already JSON
// (JsonString, a number, true, false, null or a JsonObject).
using JsonFields = std::vector<std::pair<std::string, std::string>>;

// The fields as an object on one line: {"name": "a.txt", "size": 4}.
std::string JsonObject(const JsonFields& fields);

// A whole document, built a field at a time.
class JsonDocument {
 public:
  // A field whose value is JSON already.
  void Field(const std::string& key, const std::string& value);
  // A field whose value is a list of items, each JSON already.
  void List(const std::string& key, const std::vector<std::string>& items);
  // The document, ending in a line end.
  std::string Text() const;

 private:
  // Each field's lines, its key's line first.
  std::vector<std::string> fields_;
};

// A JSON document on standard output, line by line; JsonString leaves no
// control byte in its strings, so it comes out as written.
void PrintJson(const std::string& document);
// Whether PrintJson has written a document in this run.
bool PrintedJson();

// The document of a command that failed without its own: what it said
// (its complaints, a line each) and the exit status it gives.
std::string JsonError(const std::string& error, int exit_code);

}  // namespace quern
