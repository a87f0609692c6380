/*
 * Turns a file into what an archive entry holds: a name, a type code and a payload. Pictures pass
 * through LoadPicture, where a registered reader may build the payload directly and the rest are
 * decoded to a bitmap and encoded; other files keep their bytes. Both PackAhead overloads go on to
 * packed contents, and answer nullopt where the other functions would throw.
 */
#include "tool/StoredForm.h"

#include "images/KvGraphics.h"
#include "images/KvJvPcx.h"
#include "images/PictureEntry.h"
#include "support/KvArrayStream.h"
#include "support/KvStrUtils.h"
#include "support/KvSysUtils.h"

namespace quern {

namespace {

// The registration of the file's extension, or nullptr.
const TPictureFormat* FormatOf(const std::string& path) {
  const std::string extension = ExtractFileExt(path);
  // The extension includes its dot, so "a.png" looks up "png"; without the empty check, substr(1)
  // would throw for a name that has none.
  return extension.empty() ? nullptr : FindFileFormat(extension.substr(1));
}

bool IsBmpFile(const std::string& path) { return SameText(ExtractFileExt(path), ".bmp"); }

std::unique_ptr<TBitmap> WithPixels(std::unique_ptr<TBitmap> image, const std::string& path) {
  if (image->Empty()) {
    throw EEmptyPicture(ExtractFileName(path) + ": " + messages::kPictureHasNoPixels);
  }
  return image;
}

std::unique_ptr<TBitmap> DecodePictureFile(const std::string& path, const TPictureFormat& format) {
  std::unique_ptr<TBitmap> image = format.create();
  image->LoadFromFile(path);
  return image;
}

}  // namespace

LoadedPicture LoadPicture(const std::string& path, bool flatten) {
  // A ".bmp" file skips the registry, and the null format selects LoadBitmapFromFile below.
  const TPictureFormat* format = IsBmpFile(path) ? nullptr : FormatOf(path);
  if (format != nullptr && format->read) {
    const TByteDynArray bytes = LoadFileBytes(path);
    return format->read(bytes.data(), bytes.size(), flatten);
  }
  std::unique_ptr<TBitmap> image =
      WithPixels(format != nullptr ? DecodePictureFile(path, *format) : LoadBitmapFromFile(path),
                 path);
  return {EncodePicture(*image), ""};
}

std::unique_ptr<TBitmap> DecodeBmpBytes(TByteDynArray bytes, const std::string& path) {
  // The stream points at the by-value parameter, which outlives the decoding.
  TKvArrayStream stream(&bytes);
  return WithPixels(LoadBitmapFromStream(stream), path);
}

bool IsPictureFile(const std::string& path) {
  return IsBmpFile(path) || FormatOf(path) != nullptr;
}

std::string StoredName(const std::string& path) {
  const std::string name = ExtractFileName(path);
  // "map.bmp" and "map.pcx" both give "map.pcx", so they name the same entry.
  return IsPictureFile(path) ? ChangeFileExt(name, ".pcx") : name;
}

StoredForm StoredFormOf(const std::string& path, bool flatten) {
  StoredForm form;
  form.name = StoredName(path);
  if (IsPictureFile(path)) {
    LoadedPicture loaded = LoadPicture(path, flatten);
    form.type = loaded.picture.type;
    form.payload = std::move(loaded.picture.payload);
  } else {
    form.payload = LoadFileBytes(path);
    // The payload must be filled first, as the type code is worked out from it too.
    form.type = TLOD::TypeCodeFor(form.name, form.payload);
  }
  return form;
}

std::optional<PackedFile> PackAhead(const std::string& path, bool flatten) {
  try {
    TByteDynArray bytes;
    {
      // The inner braces end the stream's life before LoadPicture opens the same path again.
      TFileStream file = OpenFileStream(path);
      const std::int64_t length = file.Size();
      // A file of exactly kHeldContents bytes is still packed here.
      if (length > kHeldContents) return std::nullopt;
      if (!IsPictureFile(path)) {
        bytes.resize(static_cast<std::size_t>(length));
        file.ReadBuffer(bytes.data(), length);
      }
    }
    if (IsPictureFile(path)) {
      const LoadedPicture loaded = LoadPicture(path, flatten);
      return PackedFile{PackContents(loaded.picture.payload, loaded.picture.type),
                        loaded.flattened};
    }
    return PackedFile{PackContents(bytes, TLOD::TypeCodeFor(StoredName(path), bytes)), ""};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<PackedContents> PackAhead(os::File& file, const std::string& path) {
  try {
    const std::int64_t length = file.Size();
    if (length < 0 || length > kHeldContents) return std::nullopt;
    TByteDynArray bytes = ReadFileBytes(file, path);
    if (IsBmpFile(path)) {
      const EncodedPicture picture = EncodePicture(*DecodeBmpBytes(std::move(bytes), path));
      return PackContents(picture.payload, picture.type);
    }
    // Unlike in the overload above, a ".pcx" file comes here as well, and its bytes are packed
    // undecoded.
    return PackContents(bytes, TLOD::TypeCodeFor(ExtractFileName(path), bytes));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace quern
