// The class library's byte streams: the abstract TStream with its exact read
// and write, memory streams, and the file stream.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Os.h"

namespace quern {

// A growable array of bytes: file contents and entry payloads. Lengthening
// zero-fills. Its length stays below 2^31 wherever it comes from a stream.
using TByteDynArray = std::vector<std::uint8_t>;

// Whether this build's address space is 32-bit (4 GiB or less for
// everything).
inline constexpr bool kAddressSpaceIs32Bit = sizeof(void*) == 4;
// The largest size a memory stream, a byte array, a loaded file or a bitmap's
// pixels may have. A 64-bit build takes what the archive's 32-bit sizes
// reach. A 32-bit build has 2 to 4 GiB of address space, and storing a file
// holds the file, its packed form and the entry it replaces at once: it takes
// 512 MiB in one piece.
inline constexpr std::int64_t kMaxMemorySize =
    kAddressSpaceIs32Bit ? std::int64_t{512} << 20 : INT32_MAX;

enum class SeekOrigin { kBeginning = 0, kCurrent = 1, kEnd = 2 };

class TStream {
 public:
  virtual ~TStream() = default;

  // The number of bytes moved; fewer than count only where the data ends.
  virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
  virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
  // Returns the new position.
  virtual std::int64_t Seek(std::int64_t offset, SeekOrigin origin) = 0;
  virtual std::int64_t Size();
  virtual void SetSize(std::int64_t new_size);

  std::int64_t Position() { return Seek(0, SeekOrigin::kCurrent); }
  void SetPosition(std::int64_t position) { Seek(position, SeekOrigin::kBeginning); }

  // Exact transfers: a shortfall raises EReadError "Stream read error" or
  // EWriteError "Stream write error". A count of 0 does nothing.
  void ReadBuffer(void* buffer, std::int64_t count);
  void WriteBuffer(const void* buffer, std::int64_t count);
  // Copies count bytes from source's position on, or all that is left of it
  // when count is 0; a shortfall raises EReadError. Returns the bytes copied.
  std::int64_t CopyFrom(TStream& source, std::int64_t count);
};

// A stream over a block of memory that someone else provides.
class TCustomMemoryStream : public TStream {
 public:
  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override;
  std::int64_t Size() override { return size_; }
  const std::uint8_t* Memory() const { return memory_; }

 protected:
  void SetPointer(std::uint8_t* memory, std::int64_t size);
  std::uint8_t* memory_ = nullptr;
  std::int64_t size_ = 0;
  std::int64_t position_ = 0;
};

// A memory stream that grows as it is written. Sizes above kMaxMemorySize
// raise EOutOfMemory.
class TMemoryStream : public TCustomMemoryStream {
 public:
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  void SetSize(std::int64_t new_size) override;

 protected:
  // Gives the memory room for new_capacity bytes and returns its address;
  // bytes past the old end read as zero.
  virtual std::uint8_t* Realloc(std::int64_t new_capacity);
  void SetCapacity(std::int64_t new_capacity);
  std::int64_t capacity_ = 0;

 private:
  TByteDynArray storage_;
};

// The bytes from another stream's position to its end, read in one go into
// memory that nothing fills first. The size is fixed: writes change bytes in
// place and move only what fits before the end. More than kMaxMemorySize
// bytes raise EOutOfMemory before anything is allocated.
class TStreamCopy : public TCustomMemoryStream {
 public:
  explicit TStreamCopy(TStream& source);
  std::int64_t Write(const void* buffer, std::int64_t count) override;

 private:
  std::unique_ptr<std::uint8_t[]> storage_;
};

// A stream over an open file. The file is closed when the stream is destroyed.
class TFileStream : public TStream {
 public:
  // Opens an existing file. Failure raises EFOpenError
  // "Cannot open file "%s". %s" with the full path and the system's text.
  TFileStream(const std::string& path, os::Access access, os::Sharing sharing);
  // Creates the file or empties an existing one. Failure raises EFCreateError
  // "Cannot create file "%s". %s".
  static TFileStream Create(const std::string& path);

  // Creates a new file with a unique name beginning with the path prefix,
  // for writing. Failure raises EFCreateError.
  static TFileStream CreateTemporary(const std::string& prefix);
  // Takes over a file opened already at path.
  TFileStream(std::string path, os::File file) : path_(std::move(path)), file_(std::move(file)) {}

  TFileStream(TFileStream&&) = default;

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override;
  // Asked of the system in one call, the position left alone.
  std::int64_t Size() override { return file_.Size(); }
  // Cuts or extends the file; failure raises EWriteError.
  void SetSize(std::int64_t new_size) override;
  // Makes what was written reach the disk; failure raises EWriteError.
  void Sync();
  // Closes the file now; false when the close reported a failure.
  bool Close() { return file_.Close(); }
  const std::string& FileName() const { return path_; }
  // True while FileName names this file still (see os::File::IsAt).
  bool IsStillAtItsName() const { return file_.IsAt(path_); }
  // The open file itself, for what the system can tell of it.
  const os::File& SystemFile() const { return file_; }

 private:
  std::string path_;
  os::File file_;
};

// A stream that reads the file a TFileStream holds at a position of its own,
// through os::File::ReadAt: several views of one file may read it on
// several threads at once, as long as nothing reads it through the
// TFileStream or moves its position meanwhile. Writing raises EStreamError.
// "*file" must outlive the view.
class TFileView : public TStream {
 public:
  explicit TFileView(const TFileStream& file) : file_(&file) {}

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override;

 private:
  const TFileStream* file_;
  std::int64_t position_ = 0;
};

// Raises EOutOfMemory kTooLargeForBuild naming subject (say 'The file
// "sky.bmp"') where size bytes are more than a 32-bit build holds in one
// piece of memory. Only a 32-bit build raises it: in a 64-bit one nothing
// below 2 GiB is too large, and the archive's sizes stay below. The address
// is the caller's.
[[gnu::noinline]] void RequireMemory(std::int64_t size, const std::string& subject);

namespace messages {
inline constexpr char kTooLargeForBuild[] =
    "%s is too large for this 32-bit build (%d bytes; it holds at most %d bytes in memory at "
    "once): use the 64-bit build";
inline constexpr char kCannotOpenFile[] = "Cannot open file \"%s\". %s";
inline constexpr char kCannotCreateFile[] = "Cannot create file \"%s\". %s";
inline constexpr char kInvalidStreamOperation[] = "Invalid stream operation";
}  // namespace messages

}  // namespace quern
