/*
 * Decodes raw input bytes into fields, encodes the same layout for seeds, and prepares the folder
 * and archive that file-based targets work on. Reading moves one cursor forward and lowers the
 * count of bytes left by the same amount, so the order of calls is the format. A seed must be
 * written in the order its target reads.
 */
#include "fuzz/FuzzSupport.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "lod/LOD.h"
#include "support/Coding.h"

namespace quern::fuzz {

namespace fs = std::filesystem;

std::uint8_t FuzzInput::Byte() {
  if (left_ == 0) return 0;
  --left_;
  return *data_++;
}

std::uint32_t FuzzInput::Number32() {
  std::uint32_t value = 0;
  // Low byte first, with missing bytes as 0: an input of just 05 01 gives 261.
  for (int i = 0; i < 4; ++i) value |= std::uint32_t{Byte()} << (8 * i);
  return value;
}

TByteDynArray FuzzInput::Field() {
  // Capping at what is left keeps the cursor inside the input: a stated length of 300 with 10
  // bytes left takes 10.
  const std::size_t length = std::min<std::size_t>(Number32(), left_);
  TByteDynArray field(data_, data_ + length);
  data_ += length;
  left_ -= length;
  return field;
}

std::string FuzzInput::Text() {
  const TByteDynArray field = Field();
  return std::string(field.begin(), field.end());
}

TByteDynArray FuzzInput::Rest() {
  TByteDynArray rest(data_, data_ + left_);
  data_ += left_;
  left_ = 0;
  return rest;
}

FuzzInputWriter& FuzzInputWriter::Byte(std::uint8_t value) {
  bytes_.push_back(value);
  return *this;
}

FuzzInputWriter& FuzzInputWriter::Number32(std::uint32_t value) {
  std::uint8_t coded[4];
  EncodeFixed32(coded, value);
  bytes_.insert(bytes_.end(), coded, coded + 4);
  return *this;
}

FuzzInputWriter& FuzzInputWriter::Field(const TByteDynArray& bytes) {
  Number32(static_cast<std::uint32_t>(bytes.size()));
  return Rest(bytes);
}

FuzzInputWriter& FuzzInputWriter::Text(const std::string& text) {
  return Field(TByteDynArray(text.begin(), text.end()));
}

// No length goes in front, so in a seed this must come last unless Field has written the length.
FuzzInputWriter& FuzzInputWriter::Rest(const TByteDynArray& bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

ScratchFolder& ScratchFolder::Get() {
  static ScratchFolder folder;
  return folder;
}

ScratchFolder::ScratchFolder() {
  const fs::path base =
      access("/dev/shm", W_OK) == 0 ? fs::path("/dev/shm") : fs::temp_directory_path();
  path_ = (base / ("quern-fuzz-" + std::to_string(getpid()))).string();
  // Process ids are reused, so a killed run may have left a folder of this name.
  fs::remove_all(path_);
  fs::create_directories(path_);
}

ScratchFolder::~ScratchFolder() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

void ScratchFolder::Clear() const {
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(path_, ignored))
    fs::remove_all(entry.path(), ignored);
}

TByteDynArray Deflate(const TByteDynArray& bytes) {
  // The worst-case size, so compress2 has room; it then sets length to the bytes really written.
  uLongf length = compressBound(static_cast<uLong>(bytes.size()));
  TByteDynArray out(length);
  compress2(out.data(), &length, bytes.data(), static_cast<uLong>(bytes.size()),
            Z_DEFAULT_COMPRESSION);
  out.resize(length);
  return out;
}

void WritePatchBase(const std::string& path) {
  TLOD lod;
  lod.FileName = path;
  lod.CreateNew();
  for (const PatchBaseEntry& entry : kPatchBase) {
    const std::string contents = entry.contents;
    lod.Add(TByteDynArray(contents.begin(), contents.end()), entry.name);
  }
}

}  // namespace quern::fuzz
