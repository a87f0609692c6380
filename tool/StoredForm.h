// What storing a file makes of it, without an archive: the entry name, type
// code and payload that add and the archive-named tool give a plain file or a
// picture.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "images/Bitmap.h"
#include "images/PictureRegistry.h"
#include "lod/LOD.h"
#include "platform/Os.h"
#include "support/Exceptions.h"
#include "support/Streams.h"

namespace quern {

namespace messages {
// Said of a picture file that would make an entry without pixels.
inline constexpr char kPictureHasNoPixels[] = "the picture has no pixels";
}  // namespace messages

QUERN_EXCEPTION_CLASS(EEmptyPicture, Exception);

// The picture entry payload of a picture file (see IsPictureFile): read
// straight into the payload by the picture registry's reader for its
// extension where it has one (PNG; flatten as DecodePng takes it), else
// decoded into an image of its class (a plain bitmap for ".bmp") and
// encoded. A picture without pixels, which could be neither extracted nor
// backed up as an entry, raises EEmptyPicture "FILE: " kPictureHasNoPixels.
LoadedPicture LoadPicture(const std::string& path, bool flatten);
// The image of the bytes of the BMP file at path, read already, refused as
// LoadPicture refuses a picture without pixels.
std::unique_ptr<TBitmap> DecodeBmpBytes(TByteDynArray bytes, const std::string& path);

struct StoredForm {
  std::string name;
  std::int32_t type = 0;
  TByteDynArray payload;
};

// True for the files that become picture entries: ".bmp" files and those
// of an extension the picture registry holds (".pcx"; ".png" while the
// quernpack command runs, which registers it).
bool IsPictureFile(const std::string& path);
// The entry name a plain file or picture at path is stored under: its file
// name, a picture's with the extension ".pcx".
std::string StoredName(const std::string& path);
// The entry a plain file or picture at path becomes: a picture read as
// LoadPicture reads it, any other file its bytes with the type its extension
// calls for. Object packages are not one entry: the caller keeps them away.
StoredForm StoredFormOf(const std::string& path, bool flatten);

// What storing a file stores, packed ahead of the store, and what reading it
// as a picture flattened ("" where nothing).
struct PackedFile {
  PackedContents contents;
  std::string flattened;
};
// What storing the plain file or picture at path stores, packed on any thread
// ahead of the store: add's batches pack on several. Nothing where the store
// had better read the file itself: a file of more than kHeldContents bytes
// (packed piece by piece as it is stored), or one that cannot be read or
// decoded, whose failure the store then meets and reports in its place.
std::optional<PackedFile> PackAhead(const std::string& path, bool flatten);
// PackAhead of a file opened already, at path: a ".bmp" file's picture, any
// other file's bytes under its file name (restore's backups).
std::optional<PackedContents> PackAhead(os::File& file, const std::string& path);

}  // namespace quern
