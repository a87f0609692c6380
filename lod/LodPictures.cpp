#include "lod/LodPictures.h"

#include <memory>

#include "images/PictureEntry.h"
#include "lod/LOD.h"

namespace quern {

namespace {

// The picture of the payload; a payload that is not a picture is named with
// the backup it cannot become.
std::unique_ptr<TBitmap> DecodeForBackup(const TByteDynArray& payload, const std::string& path) {
  try {
    return DecodePicture(payload);
  } catch (const EInvalidGraphic& failure) {
    throw EPictureBackupError(Format(messages::kPictureBackupFailed, {path, failure.Message()}));
  } catch (const EAssertionFailed& failure) {
    throw EPictureBackupError(Format(messages::kPictureBackupFailed, {path, failure.Message()}));
  }
}

}  // namespace

std::int32_t TLOD::AddBitmap(TBitmap& bitmap, const std::string& name) {
  const EncodedPicture picture = EncodePicture(bitmap);
  return AddData(picture.payload, name, picture.type);
}

void TLOD::WriteDataAsBitmap(TStream& file, const std::string& path) const {
  DecodeForBackup(Data, path)->SaveToStream(file);
}

}  // namespace quern
