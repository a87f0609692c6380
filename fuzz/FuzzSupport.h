// What the fuzz targets share: structured input read from the fuzzer's bytes
// (and written, for seeds, in the same layout), and a scratch folder of the
// process's own for targets that work on files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "support/Streams.h"

namespace quern::fuzz {

// Reads fields from the front of the input. Past the end every field is
// empty or 0, so any input is a valid one.
class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), left_(size) {}

  std::uint8_t Byte();
  std::uint32_t Number32();
  // A 4-byte length, then up to that many bytes (fewer where the input ends).
  TByteDynArray Field();
  std::string Text();
  // Everything not read yet.
  TByteDynArray Rest();

 private:
  const std::uint8_t* data_;
  std::size_t left_;
};

// Writes fields that FuzzInput reads back one for one.
class FuzzInputWriter {
 public:
  FuzzInputWriter& Byte(std::uint8_t value);
  FuzzInputWriter& Number32(std::uint32_t value);
  FuzzInputWriter& Field(const TByteDynArray& bytes);
  FuzzInputWriter& Text(const std::string& text);
  FuzzInputWriter& Rest(const TByteDynArray& bytes);
  const TByteDynArray& Bytes() const { return bytes_; }

 private:
  TByteDynArray bytes_;
};

// A folder of this process's own (in memory where /dev/shm is writable),
// made on first use and removed with everything in it when the process ends.
class ScratchFolder {
 public:
  static ScratchFolder& Get();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& Path() const { return path_; }
  std::string Path(const std::string& name) const { return path_ + "/" + name; }
  // Removes everything inside, so each input starts from an empty folder.
  void Clear() const;

 private:
  ScratchFolder();
  std::string path_;
};

// zlib data of bytes at the default level, as the tool writes it.
TByteDynArray Deflate(const TByteDynArray& bytes);

// The entries of the small archive FuzzPatch applies patches to: name and
// contents, each stored with the type its extension calls for.
struct PatchBaseEntry {
  const char* name;
  const char* contents;
};
inline constexpr PatchBaseEntry kPatchBase[] = {
    {"a.txt", "ten bytes!"},
    {"b.bin", "forty bytes of a plain file, packed....."},
    {"Tree.def", "A def file, type 0x20666564"},
};
// Writes a new archive of kPatchBase's entries at path.
void WritePatchBase(const std::string& path);

}  // namespace quern::fuzz
