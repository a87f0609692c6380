// The picture container's table of image classes: which class reads and
// writes the files of a given extension, and how the class describes them.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "images/Bitmap.h"
#include "images/PictureEntry.h"

namespace quern {

// Creates an empty image of a registered class; the caller owns it.
using TGraphicFactory = std::function<std::unique_ptr<TBitmap>()>;

// A picture file read into a picture entry's payload, and what reading it
// flattened to make it one ("" where nothing; see DecodePng).
struct LoadedPicture {
  EncodedPicture picture;
  std::string flattened;
};
// Reads the whole file data[0 .. size - 1] of a format straight into a
// payload, with no bitmap between; flatten takes what an entry cannot hold
// by flattening it instead of refusing the file.
using TPictureReader =
    std::function<LoadedPicture(const std::uint8_t* data, std::size_t size, bool flatten)>;

// A registered format: an image class (create) or, for a format whose
// pictures go straight into payloads, a reader (read); the other is empty.
struct TPictureFormat {
  std::string extension;  // without the dot, as registered
  std::string description;
  TGraphicFactory create;
  TPictureReader read;
};

// Registers the image class for files with the extension (without the dot;
// compared ignoring the case of A to Z), replacing an earlier registration of
// the same extension.
void RegisterFileFormat(const std::string& extension, const std::string& description,
                        TGraphicFactory create);
// The same for a format read straight into payloads.
void RegisterPictureReader(const std::string& extension, const std::string& description,
                           TPictureReader read);
// Withdraws the registration of the extension; nothing happens when there is
// none.
void UnregisterFileFormat(const std::string& extension);
// The registration of the extension, or nullptr. The pointer stays valid
// until the registrations next change.
const TPictureFormat* FindFileFormat(const std::string& extension);

}  // namespace quern
