/*
 * Keeps one process-wide list of picture formats in which an extension appears at most once,
 * whatever its ASCII case. Registering, unregistering and finding share one linear search.
 */
#include "platform/PictureRegistry.h"

#include <algorithm>
#include <vector>

namespace quern {

namespace {

// Registrations are made at start-up and looked up by extension; a list is
// all that a handful of classes needs.
std::vector<TPictureFormat>& Formats() {
  // Built on the first call, so a registration made while other static objects are being
  // constructed finds it ready.
  static std::vector<TPictureFormat> formats;
  return formats;
}

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameExtension(const std::string& a, const std::string& b) {
  // Both ends are given, so lengths must agree too: "jp" is not "JPG".
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

std::vector<TPictureFormat>::iterator Find(const std::string& extension) {
  return std::find_if(Formats().begin(), Formats().end(), [&](const TPictureFormat& format) {
    return SameExtension(format.extension, extension);
  });
}

}  // namespace

void RegisterFileFormat(const std::string& extension, const std::string& description,
                        TGraphicFactory create) {
  TPictureFormat format{extension, description, std::move(create)};
  const auto found = Find(extension);
  // A second registration takes over the first one's place in the list.
  if (found != Formats().end()) {
    *found = std::move(format);
  } else {
    Formats().push_back(std::move(format));
  }
}

void UnregisterFileFormat(const std::string& extension) {
  const auto found = Find(extension);
  if (found != Formats().end()) Formats().erase(found);
}

const TPictureFormat* FindFileFormat(const std::string& extension) {
  const auto found = Find(extension);
  // Points into the vector: a later registration or removal can leave it dangling.
  return found != Formats().end() ? &*found : nullptr;
}

}  // namespace quern
