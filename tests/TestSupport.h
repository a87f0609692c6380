// Helpers shared by the test groups: scratch folders, whole-file reads and
// writes, little-endian builders, and where the shared corpus lies.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quern::testing {

using Bytes = std::vector<std::uint8_t>;

// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

Bytes ReadFile(const std::string& path);
void WriteFile(const std::string& path, const Bytes& bytes);
void WriteFile(const std::string& path, const std::string& text);
Bytes ToBytes(const std::string& text);
// length bytes that do not pack, the same for the same seed.
std::string Noise(std::size_t length, unsigned seed);
// Whether text holds part somewhere.
bool Contains(const std::string& text, const std::string& part);

// Appends little-endian integers to a byte vector.
void PutU16(Bytes* out, std::uint32_t value);
void PutU32(Bytes* out, std::uint32_t value);
std::uint32_t GetU32(const Bytes& bytes, std::size_t offset);

// The shared corpus folder, or "" where this checkout has none beside it.
std::string CorpusDir();

}  // namespace quern::testing
