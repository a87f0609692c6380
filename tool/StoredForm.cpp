#include "tool/StoredForm.h"

#include "images/KvGraphics.h"
#include "images/KvJvPcx.h"
#include "images/PictureEntry.h"
#include "support/KvArrayStream.h"
#include "support/KvStrUtils.h"
#include "support/KvSysUtils.h"

namespace quern {

namespace {

std::unique_ptr<TBitmap> DecodePictureFile(const std::string& path) {
  if (!SameText(ExtractFileExt(path), ".pcx")) return LoadBitmapFromFile(path);
  auto image = std::make_unique<TJvPcx>();
  image->LoadFromFile(path);
  return image;
}

std::unique_ptr<TBitmap> WithPixels(std::unique_ptr<TBitmap> image, const std::string& path) {
  if (image->Empty()) {
    throw EEmptyPicture(ExtractFileName(path) + ": " + messages::kPictureHasNoPixels);
  }
  return image;
}

}  // namespace

std::unique_ptr<TBitmap> LoadPicture(const std::string& path) {
  return WithPixels(DecodePictureFile(path), path);
}

std::unique_ptr<TBitmap> DecodeBmpBytes(TByteDynArray bytes, const std::string& path) {
  TKvArrayStream stream(&bytes);
  return WithPixels(LoadBitmapFromStream(stream), path);
}

bool IsPictureFile(const std::string& path) {
  const std::string extension = ExtractFileExt(path);
  return SameText(extension, ".bmp") || SameText(extension, ".pcx");
}

std::string StoredName(const std::string& path) {
  const std::string name = ExtractFileName(path);
  return IsPictureFile(path) ? ChangeFileExt(name, ".pcx") : name;
}

StoredForm StoredFormOf(const std::string& path) {
  StoredForm form;
  form.name = StoredName(path);
  if (IsPictureFile(path)) {
    EncodedPicture picture = EncodePicture(*LoadPicture(path));
    form.type = picture.type;
    form.payload = std::move(picture.payload);
  } else {
    form.payload = LoadFileBytes(path);
    form.type = TLOD::TypeCodeFor(form.name, form.payload);
  }
  return form;
}

namespace {

PackedContents PackPicture(TBitmap& image) {
  const EncodedPicture picture = EncodePicture(image);
  return PackContents(picture.payload, picture.type);
}

}  // namespace

std::optional<PackedContents> PackAhead(const std::string& path) {
  try {
    TByteDynArray bytes;
    {
      TFileStream file = OpenFileStream(path);
      const std::int64_t length = file.Size();
      if (length > kHeldContents) return std::nullopt;
      if (!IsPictureFile(path)) {
        bytes.resize(static_cast<std::size_t>(length));
        file.ReadBuffer(bytes.data(), length);
      }
    }
    if (IsPictureFile(path)) return PackPicture(*LoadPicture(path));
    return PackContents(bytes, TLOD::TypeCodeFor(StoredName(path), bytes));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<PackedContents> PackAhead(os::File& file, const std::string& path) {
  try {
    const std::int64_t length = file.Size();
    if (length < 0 || length > kHeldContents) return std::nullopt;
    TByteDynArray bytes = ReadFileBytes(file, path);
    if (SameText(ExtractFileExt(path), ".bmp")) {
      return PackPicture(*DecodeBmpBytes(std::move(bytes), path));
    }
    return PackContents(bytes, TLOD::TypeCodeFor(ExtractFileName(path), bytes));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace quern
