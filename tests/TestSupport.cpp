/*
 * Gives tests a scratch folder that removes itself, and helpers to fill it and look at the
 * results. Input built as text or Bytes is written into the folder, and files are read back whole
 * for exact comparison. A read that comes up short throws, so no test compares partial contents.
 */
#include "tests/TestSupport.h"

#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace quern::testing {

TempDir::TempDir() {
  std::random_device random;
  const auto base = std::filesystem::temp_directory_path();
  // create_directory returns false when the name is taken, so another number is drawn until this
  // object has made its own folder; other errors throw.
  for (;;) {
    path_ = base / ("quern-test-" + std::to_string(random()));
    if (std::filesystem::create_directory(path_)) break;
  }
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Read-only files and folders left by a test must not stop the clean-up.
  for (auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored)) {
    std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  }
  std::filesystem::remove_all(path_, ignored);
}

// Read in one call: a byte at a time, an unoptimised build with the
// sanitizers takes minutes over an executable.
Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) throw std::runtime_error("cannot read " + path);
  // The stream was opened at its end, so tellg is the file's size.
  Bytes bytes(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!in) throw std::runtime_error("cannot read " + path);
  return bytes;
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // A failed open ends here too, because write leaves the stream's failure set.
  if (!out) throw std::runtime_error("cannot write " + path);
}

void WriteFile(const std::string& path, const std::string& text) { WriteFile(path, ToBytes(text)); }

Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::string Noise(std::size_t length, unsigned seed) {
  std::string text;
  for (std::size_t i = 0; i < length; ++i) {
    // Unsigned wrap-around is intended, and the top byte is used because the low bits repeat soon.
    // Seed 1 becomes 0x41C67EA6, so the first byte is 0x41.
    seed = seed * 1103515245u + 12345u;
    text += static_cast<char>(seed >> 24);
  }
  return text;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

void PutU16(Bytes* out, std::uint32_t value) {
  out->push_back(static_cast<std::uint8_t>(value));
  out->push_back(static_cast<std::uint8_t>(value >> 8));
}

void PutU32(Bytes* out, std::uint32_t value) {
  PutU16(out, value & 0xFFFF);
  PutU16(out, value >> 16);
}

// Throws std::out_of_range when fewer than four bytes remain at offset. The top byte is made
// unsigned before its shift, as 0x80 and above would not fit an int.
std::uint32_t GetU32(const Bytes& bytes, std::size_t offset) {
  return bytes.at(offset) | bytes.at(offset + 1) << 8 | bytes.at(offset + 2) << 16 |
         static_cast<std::uint32_t>(bytes.at(offset + 3)) << 24;
}

std::string CorpusDir() {
  const std::filesystem::path dir = std::filesystem::path(QUERN_SHARED_DIR) / "corpus";
  return std::filesystem::is_directory(dir) ? dir.string() : "";
}

}  // namespace quern::testing
