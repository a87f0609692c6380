// The picture container's table of image classes: which class reads and
// writes the files of a given extension, and how the class describes them.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "images/Bitmap.h"

namespace quern {

// Creates an empty image of a registered class; the caller owns it.
using TGraphicFactory = std::function<std::unique_ptr<TBitmap>()>;

struct TPictureFormat {
  std::string extension;  // without the dot, as registered
  std::string description;
  TGraphicFactory create;
};

// Registers the image class for files with the extension (without the dot;
// compared ignoring the case of A to Z), replacing an earlier registration of
// the same extension.
void RegisterFileFormat(const std::string& extension, const std::string& description,
                        TGraphicFactory create);
// Withdraws the registration of the extension; nothing happens when there is
// none.
void UnregisterFileFormat(const std::string& extension);
// The registration of the extension, or nullptr. The pointer stays valid
// until the registrations next change.
const TPictureFormat* FindFileFormat(const std::string& extension);

}  // namespace quern
