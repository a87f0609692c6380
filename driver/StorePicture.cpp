#include <memory>

#include "driver/Branches.h"
#include "images/KvGraphics.h"
#include "images/KvJvPcx.h"
#include "support/KvStrUtils.h"
#include "support/KvSysUtils.h"

namespace quern {

namespace {

// The image of a ".pcx" or ".bmp" file, decoded whole.
std::unique_ptr<TBitmap> LoadPicture(const std::string& path) {
  if (!SameText(ExtractFileExt(path), ".pcx")) return LoadBitmapFromFile(path);
  auto image = std::make_unique<TJvPcx>();
  image->LoadFromFile(path);
  return image;
}

}  // namespace

Outcome StorePicture(RunState& state) {
  // Decoding comes first, so an unreadable image leaves the archive and the
  // backups alone.
  const std::unique_ptr<TBitmap> image = LoadPicture(state.file_argument);
  // Such an entry could be neither extracted nor backed up.
  if (image->Empty()) {
    throw EEmptyPicture(ExtractFileName(state.file_argument) + ": " +
                        messages::kPictureHasNoPixels);
  }
  const std::string name = ChangeFileExt(ExtractFileName(state.file_argument), ".pcx");
  BackUpAndStore(state, name, *image);
  return Outcome::kStored;
}

}  // namespace quern
