#include <memory>

#include "images/PictureEntry.h"
#include "lod/LOD.h"
#include "platform/Os.h"
#include "support/KvSysUtils.h"

namespace quern {

std::int32_t TLOD::AddBitmap(TBitmap& bitmap, const std::string& name) {
  const EncodedPicture picture = EncodePicture(bitmap);
  return AddData(picture.payload, name, picture.type);
}

void TLOD::SaveDataAsBitmap(const std::string& path) const {
  TMemoryStream file;
  DecodePicture(Data)->SaveToStream(file);
  // Written whole beside the target and then moved into place, so a failure
  // leaves an older backup as it was.
  try {
    SaveFileBuffer(path, file.Memory(), file.Size());
  } catch (const EOSError& failure) {
    throw EFCreateError(Format(messages::kCannotCreateFile,
                               {os::FullPathName(path), os::ErrorText(failure.ErrorCode())}));
  }
}

}  // namespace quern
