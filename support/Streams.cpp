/*
 * Implements the streams over memory and files behind one interface of Read, Write and Seek. Those
 * three may do less than asked and report how much, while the base class builds the strict calls
 * on them, which raise on a shortfall. Memory streams share a pointer, a size and a position, and
 * differ in who provides the bytes and whether they can grow. File streams pass their calls to an
 * open system file, and a view reads such a file at a position of its own.
 */
#include "support/Streams.h"

#include <algorithm>
#include <cstring>

#include "support/Exceptions.h"

namespace quern {

namespace {

// Where a seek by offset from origin leads a stream now at position; size
// answers the stream's length, asked only for a seek from the end.
template <typename Size>
std::int64_t Sought(std::int64_t position, std::int64_t offset, SeekOrigin origin, Size size) {
  switch (origin) {
    case SeekOrigin::kBeginning:
      return offset;
    case SeekOrigin::kCurrent:
      return position + offset;
    case SeekOrigin::kEnd:
      // The offset is normally negative here: size 100 and offset -10 lead to 90.
      return size() + offset;
  }
  return position;
}

}  // namespace

std::int64_t TStream::Size() {
  // The size is found by moving to the end, so the position must be saved first and put back
  // afterwards.
  const std::int64_t position = Position();
  const std::int64_t size = Seek(0, SeekOrigin::kEnd);
  Seek(position, SeekOrigin::kBeginning);
  return size;
}

void TStream::SetSize(std::int64_t) { throw EStreamError(messages::kInvalidStreamOperation); }

void TStream::ReadBuffer(void* buffer, std::int64_t count) {
  // A count of 0 succeeds without calling Read. After a shortfall the buffer may be partly filled
  // and the position moved on.
  if (count != 0 && Read(buffer, count) != count) throw EReadError(messages::kStreamRead);
}

void TStream::WriteBuffer(const void* buffer, std::int64_t count) {
  if (count != 0 && Write(buffer, count) != count) throw EWriteError(messages::kStreamWrite);
}

std::int64_t TStream::CopyFrom(TStream& source, std::int64_t count) {
  // A count of 0 stands for the rest of the source from its current position, not for nothing.
  if (count == 0) count = source.Size() - source.Position();
  constexpr std::int64_t kBlock = 64 * 1024;
  // The clamp keeps small copies from taking a whole block and a negative count from becoming a
  // huge size. A count of 150000 goes in pieces of 65536, 65536 and 18928 bytes.
  std::vector<std::uint8_t> block(
      static_cast<std::size_t>(std::clamp<std::int64_t>(count, 0, kBlock)));
  for (std::int64_t left = count; left > 0;) {
    const std::int64_t n = std::min(left, kBlock);
    source.ReadBuffer(block.data(), n);
    WriteBuffer(block.data(), n);
    left -= n;
  }
  return count;
}

void RequireMemory(std::int64_t size, const std::string& subject) {
  // Builds with a wider address space pass any size here.
  if (kAddressSpaceIs32Bit && size > kMaxMemorySize) {
    throw EOutOfMemory(Format(messages::kTooLargeForBuild,
                              {subject, std::to_string(size), std::to_string(kMaxMemorySize)}),
                       CodeAddress(__builtin_return_address(0)));
  }
}

// TCustomMemoryStream

void TCustomMemoryStream::SetPointer(std::uint8_t* memory, std::int64_t size) {
  // Only the pointer is stored, so the bytes must stay in place for as long as the stream uses
  // them.
  memory_ = memory;
  size_ = size;
}

std::int64_t TCustomMemoryStream::Read(void* buffer, std::int64_t count) {
  if (position_ < 0 || count < 0) return 0;
  // Size 10, position 8 and count 5 give 2. A position beyond the end gives a negative number,
  // which the next line turns into an empty read.
  const std::int64_t n = std::min(count, size_ - position_);
  if (n <= 0) return 0;
  std::memcpy(buffer, memory_ + position_, static_cast<std::size_t>(n));
  position_ += n;
  return n;
}

std::int64_t TCustomMemoryStream::Seek(std::int64_t offset, SeekOrigin origin) {
  // The result is not held to the stream's bounds, which is why Read and Write check the position
  // themselves.
  position_ = Sought(position_, offset, origin, [this] { return size_; });
  return position_;
}

// TMemoryStream

std::int64_t TMemoryStream::Write(const void* buffer, std::int64_t count) {
  if (position_ < 0 || count < 0) return 0;
  const std::int64_t end = position_ + count;
  if (end <= 0) return 0;
  // Writing inside the present size overwrites and leaves the size alone. With size 4, position 6
  // and count 3, the end and the new size are 9.
  if (end > size_) {
    if (end > capacity_) SetCapacity(end);
    size_ = end;
  }
  if (count > 0) std::memcpy(memory_ + position_, buffer, static_cast<std::size_t>(count));
  position_ = end;
  return count;
}

void TMemoryStream::SetSize(std::int64_t new_size) {
  const std::int64_t position = position_;
  // This raises for a size it refuses, before the size or position has changed.
  SetCapacity(new_size);
  size_ = new_size;
  if (position > new_size) position_ = new_size;
}

void TMemoryStream::SetCapacity(std::int64_t new_capacity) {
  if (new_capacity < 0) throw ERangeError(messages::kRangeCheck);
  if (new_capacity > kMaxMemorySize) throw EOutOfMemory(messages::kOutOfMemory);
  // Growing may move the storage, so the pointer is taken anew, and addresses obtained earlier
  // must not be used after this.
  memory_ = Realloc(new_capacity);
  capacity_ = new_capacity;
}

std::uint8_t* TMemoryStream::Realloc(std::int64_t new_capacity) {
  storage_.resize(static_cast<std::size_t>(new_capacity));
  // Resizing to 0 alone may keep the memory allocated, so its release is requested as well.
  if (new_capacity == 0) storage_.shrink_to_fit();
  return storage_.data();
}

// TStreamCopy

TStreamCopy::TStreamCopy(TStream& source) {
  // A source standing past its end yields an empty copy instead of a negative count.
  const std::int64_t count = std::max<std::int64_t>(source.Size() - source.Position(), 0);
  if (count > kMaxMemorySize) throw EOutOfMemory(messages::kOutOfMemory);
  // The bytes can start uninitialised because ReadBuffer either fills them all or raises, which
  // ends the construction.
  storage_ = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(count));
  source.ReadBuffer(storage_.get(), count);
  SetPointer(storage_.get(), count);
}

std::int64_t TStreamCopy::Write(const void* buffer, std::int64_t count) {
  if (position_ < 0 || count < 0) return 0;
  // The copy never grows: a write is cut off at its end, and WriteBuffer reports that as
  // EWriteError.
  const std::int64_t n = std::min(count, size_ - position_);
  if (n <= 0) return 0;
  std::memcpy(storage_.get() + position_, buffer, static_cast<std::size_t>(n));
  position_ += n;
  return n;
}

// TFileStream

TFileStream::TFileStream(const std::string& path, os::Access access, os::Sharing sharing)
    : path_(path), file_(os::File::Open(path, access, sharing, os::Disposition::kOpenExisting)) {
  if (!file_.IsOpen()) {
    throw EFOpenError(Format(messages::kCannotOpenFile,
                             {os::FullPathName(path), os::ErrorText(os::LastError())}));
  }
}

TFileStream TFileStream::Create(const std::string& path) {
  os::File file = os::File::Open(path, os::Access::kReadWrite, os::Sharing::kExclusive,
                                 os::Disposition::kCreateAlways);
  if (!file.IsOpen()) {
    throw EFCreateError(Format(messages::kCannotCreateFile,
                               {os::FullPathName(path), os::ErrorText(os::LastError())}));
  }
  return TFileStream(path, std::move(file));
}

TFileStream TFileStream::CreateTemporary(const std::string& prefix) {
  std::string path;
  os::File file = os::File::CreateTemporary(prefix, &path);
  if (!file.IsOpen()) {
    // The message names the prefix, since no finished path can be relied on after a failure.
    throw EFCreateError(Format(messages::kCannotCreateFile,
                               {os::FullPathName(prefix), os::ErrorText(os::LastError())}));
  }
  return TFileStream(path, std::move(file));
}

std::int64_t TFileStream::Read(void* buffer, std::int64_t count) {
  // A negative result from the system becomes 0, so callers see a failure as a shortfall.
  return count <= 0 ? 0 : std::max<std::int64_t>(file_.Read(buffer, count), 0);
}

std::int64_t TFileStream::Write(const void* buffer, std::int64_t count) {
  return count <= 0 ? 0 : std::max<std::int64_t>(file_.Write(buffer, count), 0);
}

std::int64_t TFileStream::Seek(std::int64_t offset, SeekOrigin origin) {
  // The cast ties the numbering of SeekOrigin to the origins that the system file's Seek accepts.
  return file_.Seek(offset, static_cast<int>(origin));
}

void TFileStream::SetSize(std::int64_t new_size) {
  if (!file_.SetSize(new_size)) throw EWriteError(messages::kStreamWrite);
}

void TFileStream::Sync() {
  if (!file_.Sync()) throw EWriteError(messages::kStreamWrite);
}

// TFileView

std::int64_t TFileView::Read(void* buffer, std::int64_t count) {
  if (count <= 0 || position_ < 0) return 0;
  // The view passes its own position with each read and moves it only by the bytes received.
  const std::int64_t n = file_->SystemFile().ReadAt(position_, buffer, count);
  if (n <= 0) return 0;
  position_ += n;
  return n;
}

std::int64_t TFileView::Write(const void*, std::int64_t) {
  throw EStreamError(messages::kInvalidStreamOperation);
}

std::int64_t TFileView::Seek(std::int64_t offset, SeekOrigin origin) {
  // The file is asked for its length at each seek from the end, so a change in length is taken
  // into account.
  position_ = Sought(position_, offset, origin, [this] { return file_->SystemFile().Size(); });
  return position_;
}

}  // namespace quern
