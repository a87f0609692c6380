/*
 * Keeps one process-wide list of image formats, looked up by extension without regard to case.
 * Both registration functions go through one helper that overwrites the entry of the same
 * extension or appends a new one, so an extension has at most one entry and a search may stop at
 * its first match.
 */
#include "images/PictureRegistry.h"

#include <algorithm>
#include <vector>

#include "support/KvStrUtils.h"

namespace quern {

namespace {

// Registrations are made at start-up and looked up by extension; a list is
// all that a handful of classes needs.
std::vector<TPictureFormat>& Formats() {
  // Built on first use, so a registration made by a static object elsewhere finds the list ready.
  static std::vector<TPictureFormat> formats;
  return formats;
}

std::vector<TPictureFormat>::iterator Find(const std::string& extension) {
  return std::find_if(Formats().begin(), Formats().end(), [&](const TPictureFormat& format) {
    return SameText(format.extension, extension);
  });
}

void Register(TPictureFormat format) {
  const auto found = Find(format.extension);
  if (found != Formats().end()) {
    *found = std::move(format);
  } else {
    Formats().push_back(std::move(format));
  }
}

}  // namespace

void RegisterFileFormat(const std::string& extension, const std::string& description,
                        TGraphicFactory create) {
  Register({extension, description, std::move(create), {}});
}

void RegisterPictureReader(const std::string& extension, const std::string& description,
                           TPictureReader read) {
  Register({extension, description, {}, std::move(read)});
}

void UnregisterFileFormat(const std::string& extension) {
  const auto found = Find(extension);
  if (found != Formats().end()) Formats().erase(found);
}

const TPictureFormat* FindFileFormat(const std::string& extension) {
  const auto found = Find(extension);
  // The address is that of the list's own element.
  return found != Formats().end() ? &*found : nullptr;
}

}  // namespace quern
