#include "lod/LodPictures.h"

#include <memory>

#include "images/PictureEntry.h"
#include "lod/LOD.h"
#include "platform/Os.h"
#include "support/KvSysUtils.h"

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

void TLOD::SaveDataAsBitmap(const os::Folder& folder, const std::string& name) const {
  const std::string path = folder.Path() + name;
  TMemoryStream file;
  DecodeForBackup(Data, path)->SaveToStream(file);
  // Written whole beside the target and then moved into place, so a failure
  // leaves an older backup as it was.
  try {
    SaveFileBufferIn(folder, name, file.Memory(), file.Size());
  } catch (const EOSError& failure) {
    throw EFCreateError(Format(messages::kCannotCreateFile,
                               {os::FullPathName(path), os::ErrorText(failure.ErrorCode())}));
  }
}

}  // namespace quern
