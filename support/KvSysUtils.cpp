#include "support/KvSysUtils.h"

#include <zlib.h>

#include <algorithm>
#include <optional>

namespace quern {

namespace {

// Trailing blanks, control characters and full stops add nothing to a report.
std::string TrimSystemText(std::string text) {
  // The cast keeps bytes of 128 and above, as in UTF-8 text, from counting as negative and being
  // trimmed where char is signed. "Access denied.\r\n" becomes "Access denied".
  while (!text.empty() && (static_cast<unsigned char>(text.back()) <= 32 || text.back() == '.')) {
    text.pop_back();
  }
  return text;
}

bool IsCreating(os::Disposition disposition) {
  return disposition != os::Disposition::kOpenExisting;
}

// Checks the size of an open file against what a byte array can hold.
std::int64_t CheckedFileSize(const os::File& file, const std::string& name) {
  const std::int64_t size = file.Size();
  // A negative size must stop here: it would pass the upper limit below and turn into a huge
  // length in ReadWhole.
  if (size < 0) RaiseLastSystemError();
  CheckWholeFileSize(size, name);
  return size;
}

template <typename Container>
Container ReadWhole(os::File& file, const std::string& name) {
  // The parentheses pick the constructor for a length and a fill value; braces would mean a list
  // of elements.
  Container contents(static_cast<std::size_t>(CheckedFileSize(file, name)), 0);
  if (!contents.empty()) {
    const auto count = static_cast<std::int64_t>(contents.size());
    // A read that stops short, say because the file shrank after it was measured, need not record
    // an error. With the code cleared, that is reported as an unknown failure and not under a
    // stale code.
    os::SetLastError(0);
    if (file.Seek(0, 0) != 0 || file.Read(contents.data(), count) != count) {
      RaiseLastSystemError();
    }
  }
  return contents;
}

// Opens an ordinary file to be read, where no other program writes to it.
os::File OpenToRead(const std::string& name) {
  os::File file = CreateFileWithFolders(name, os::Access::kRead, os::Sharing::kDenyWrite,
                                        os::Disposition::kOpenExisting);
  if (!file.IsOpen()) {
    if (os::LastError() == os::kErrorNotRegularFile) {
      throw EOSError(Format(messages::kNotAnOrdinaryFile, {name}), os::kErrorNotRegularFile);
    }
    RaiseLastSystemError();
  }
  return file;
}

template <typename Container>
Container LoadFile(const std::string& name) {
  os::File file = OpenToRead(name);
  return ReadWhole<Container>(file, name);
}

// Raises the last system error after removing the temporary file, which
// must not outlive a failed save.
[[noreturn]] void RaiseAndRemove(const std::string& temporary) {
  // Removing the file may change the last error, so the code of the real failure is kept across
  // it.
  const os::ErrorCode code = os::LastError();
  os::RemoveFile(temporary);
  os::SetLastError(code);
  RaiseLastSystemError();
}

// Raises the last failure, once name is removed from the folder.
[[noreturn]] void RaiseAndRemoveIn(const os::Folder& folder, const std::string& name) {
  const os::ErrorCode code = os::LastError();
  folder.Remove(name);
  os::SetLastError(code);
  RaiseLastSystemError();
}

// Writes the bytes to a new temporary file beside name, making the missing
// folders first, makes them durable, and stores the file's path in
// *temporary. The file stays held, so that another run's sweep of stray
// temporaries leaves it alone, until the caller closes it once it is in
// place.
os::File WriteTemporary(const std::string& name, const void* bytes, std::int64_t count,
                        std::string* temporary) {
  // For a bare name the folder part is "", which CreateFolderPath counts as existing.
  if (!CreateFolderPath(ExtractFilePath(name))) RaiseLastSystemError();
  os::File file = os::File::CreateTemporary(TemporaryPrefix(name), temporary);
  if (!file.IsOpen()) RaiseLastSystemError();
  os::SetLastError(0);
  // With a count of 0 the write is skipped, as bytes may then be null (the data of an empty
  // vector). A short write and a failed sync both count as failures.
  if ((count != 0 && file.Write(bytes, count) != count) || !file.Sync()) {
    const os::ErrorCode code = os::LastError();
    file.Close();
    os::SetLastError(code);
    RaiseAndRemove(*temporary);
  }
  return file;
}

// A file that took its place under a new name is durable once its folder is.
void SyncFolderOf(const std::string& name) {
  // The rename is already done when this raises, so the error puts only its durability in doubt:
  // the new file stands at name.
  if (!os::SyncDirectory(ExtractFilePath(name))) RaiseLastSystemError();
}

// Runs write into stream. Any failure closes the file, removes it (remove;
// nothing to do for a file with no name) and passes on, a failed write as
// EOSError.
void WriteOrDiscard(TFileStream& stream, const std::function<void(TStream&)>& write,
                    const std::function<void()>& remove) {
  const auto discard = [&] {
    stream.Close();
    remove();
  };
  os::SetLastError(0);
  try {
    write(stream);
  } catch (const EWriteError&) {
    const os::ErrorCode code = os::LastError();
    discard();
    os::SetLastError(code);
    RaiseLastSystemError();
  } catch (...) {
    discard();
    throw;
  }
}

}  // namespace

void RaiseLastSystemError() {
  // Read before anything else, since formatting the message or asking for its text could change
  // the last error.
  const os::ErrorCode code = os::LastError();
  if (code == 0)
    throw EOSError(messages::kUnknownSystemError, 0, CodeAddress(__builtin_return_address(0)));
  throw EOSError(
      Format(messages::kSystemError, {std::to_string(static_cast<std::int32_t>(code)),
                                      os::LineEnd(), TrimSystemText(os::ErrorText(code))}),
      code, CodeAddress(__builtin_return_address(0)));
}

os::File CreateFileWithFolders(const std::string& name, os::Access access, os::Sharing sharing,
                               os::Disposition disposition) {
  // A folder that cannot be made gives a file that is not open, so callers test for both kinds of
  // failure with IsOpen.
  if (IsCreating(disposition) && !CreateFolderPath(ExtractFilePath(name))) return os::File();
  return os::File::Open(name, access, sharing, disposition);
}

bool CreateFolderPath(const std::string& dir) {
  if (dir.empty() || os::DirectoryExists(dir)) return true;
  std::string parent = os::FullPathName(dir);
  // Without this a path ending in a delimiter would be its own parent, and the recursion would
  // stop with nothing made. "/w/a/b/" becomes "/w/a/b", whose folder part is "/w/a/".
  if (!parent.empty() && os::IsPathDelimiter(parent.back())) parent.pop_back();
  parent = ExtractFilePath(parent);
  // The top of the path: nothing above it can be made.
  if (parent == dir) return true;
  return CreateFolderPath(parent) && os::CreateDirectory(dir);
}

void ClearReadOnly(const std::string& name) { os::ClearReadOnly(name); }

void CheckWholeFileSize(std::int64_t size, const std::string& name) {
  // 2147483647 bytes pass and 2147483648 are refused, whatever the build; the smaller limit of a
  // 32-bit build is checked next.
  if (size > INT32_MAX) throw Exception(Format(messages::kFileTooLarge, {name}));
  RequireMemory(size, Format(messages::kFileSubject, {name}));
}

TByteDynArray LoadFileBytes(const std::string& name) { return LoadFile<TByteDynArray>(name); }

TByteDynArray ReadFileBytes(os::File& file, const std::string& name) {
  return ReadWhole<TByteDynArray>(file, name);
}

std::string LoadFileText(const std::string& name) { return LoadFile<std::string>(name); }

TFileStream OpenFileStream(const std::string& name) {
  os::File file = OpenToRead(name);
  const std::int64_t size = file.Size();
  if (size < 0) RaiseLastSystemError();
  // The limit of a 32-bit build is left out on purpose: the file is read in pieces, so one of 600
  // MiB can be streamed there although LoadFileBytes refuses it.
  if (size > INT32_MAX) throw Exception(Format(messages::kFileTooLarge, {name}));
  return TFileStream(name, std::move(file));
}

void SaveFileBuffer(const std::string& name, const void* bytes, std::int64_t count) {
  ClearReadOnly(name);
  std::string temporary;
  // Held until the function returns, past the rename, so that another run's sweep cannot take the
  // temporary file before it is in place.
  const os::File held = WriteTemporary(name, bytes, count, &temporary);
  if (!os::ReplaceFile(temporary, name)) RaiseAndRemove(temporary);
  SyncFolderOf(name);
}

std::string SaveTemporaryBeside(const std::string& name, const void* bytes, std::int64_t count) {
  std::string temporary;
  // The returned file is dropped, and so closed, at the end of this statement. From then on a
  // sweep of the folder may remove it until the caller has moved it to its own name.
  WriteTemporary(name, bytes, count, &temporary);
  return temporary;
}

bool MoveToNewName(const std::string& from, const std::string& to) {
  if (!os::MoveNoReplace(from, to)) {
    // The move's own code is kept, as PathExists may change the last error. Only a path found at
    // to turns the failure into false; anything else is raised with that code.
    const os::ErrorCode code = os::LastError();
    if (os::PathExists(to)) return false;
    os::SetLastError(code);
    RaiseLastSystemError();
  }
  SyncFolderOf(to);
  return true;
}

void SaveFileBytes(const std::string& name, const TByteDynArray& bytes) {
  SaveFileBuffer(name, bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

void SaveFileText(const std::string& name, const std::string& text) {
  SaveFileBuffer(name, text.data(), static_cast<std::int64_t>(text.size()));
}

TFileMove WriteTemporaryIn(const os::Folder& folder, const std::string& name,
                           const std::function<void(TStream&)>& write) {
  TFileMove move{"", name};
  os::File file = folder.CreateTemporary("." + name + kTemporaryMark, &move.temporary);
  if (!file.IsOpen()) RaiseLastSystemError();
  TFileStream stream(folder.Path() + move.temporary, std::move(file));
  WriteOrDiscard(stream, write, [&] { folder.Remove(move.temporary); });
  if (!stream.Close()) RaiseAndRemoveIn(folder, move.temporary);
  return move;
}

void PlaceFilesIn(const os::Folder& folder, const std::vector<TFileMove>& files) {
  // Beyond saving work, this keeps files.size() - 1 below from wrapping round.
  if (files.empty()) return;
  std::vector<std::string> temporaries;
  for (const TFileMove& file : files) temporaries.push_back(file.temporary);
  // Counts the files already under their final names. It outlives the lambda so that the cleanup
  // knows where to start.
  std::size_t moved = 0;
  os::SetLastError(0);
  const bool placed = [&] {
    if (!folder.SyncFiles(temporaries)) return false;
    for (; moved < files.size(); ++moved) {
      if (!folder.Replace(files[moved].temporary, files[moved].name)) return false;
    }
    return folder.Sync();
  }();
  if (placed) return;
  const os::ErrorCode code = os::LastError();
  // If the second of three moves fails, moved is 1: the last two temporaries go, the second file
  // is named in the error and the first stays in place. If only the folder's sync fails, moved is
  // 3, nothing is removed and the last file is named.
  for (std::size_t i = moved; i < files.size(); ++i) folder.Remove(files[i].temporary);
  const std::string& failed = files[std::min(moved, files.size() - 1)].name;
  throw EFCreateError(Format(messages::kCannotCreateFile,
                             {os::FullPathName(folder.Path() + failed), os::ErrorText(code)}));
}

bool SaveNewFileBuffer(const std::string& name, const void* bytes, std::int64_t count) {
  std::string temporary;
  const os::File held = WriteTemporary(name, bytes, count, &temporary);
  if (os::MoveNoReplace(temporary, name)) {
    SyncFolderOf(name);
    return true;
  }
  // The move refuses a taken name itself, so a file made while the bytes were being written is
  // caught too. PathExists only sorts that case from real errors, and the code is put back for
  // RaiseAndRemove to read.
  const os::ErrorCode code = os::LastError();
  const bool taken = os::PathExists(name);
  os::SetLastError(code);
  if (!taken) RaiseAndRemove(temporary);
  os::RemoveFile(temporary);
  return false;
}

namespace {

// After a finished file could not take name in the folder without replacing:
// raises the failure unless it was that something is there.
void RaiseUnlessTaken(const os::Folder& folder, const std::string& name) {
  const os::ErrorCode code = os::LastError();
  if (folder.KindOf(name) != os::Folder::Kind::kNone) return;
  os::SetLastError(code);
  RaiseLastSystemError();
}

// WriteFileIn into a file that has no name yet (file), which takes name once
// write is done: a failure, or a crash, leaves nothing of it. Nothing where
// the system would not give it the name for any reason but something there.
std::optional<bool> WriteUnnamed(const os::Folder& folder, const std::string& name, os::File file,
                                 const std::function<void(TStream&)>& write, bool replace) {
  TFileStream stream(folder.Path() + name, std::move(file));
  WriteOrDiscard(stream, write, [] {});
  if (replace) {
    ClearReadOnly(folder.Path() + name);
    if (!folder.Place(stream.SystemFile(), name, TemporaryPrefix(name))) return std::nullopt;
  } else if (!folder.Name(stream.SystemFile(), name)) {
    if (folder.KindOf(name) != os::Folder::Kind::kNone) return false;
    return std::nullopt;
  }
  if (!stream.Close()) RaiseAndRemoveIn(folder, name);
  return true;
}

}  // namespace

bool WriteFileIn(const os::Folder& folder, const std::string& name,
                 const std::function<void(TStream&)>& write, bool replace) {
  if (!replace && folder.KindOf(name) != os::Folder::Kind::kNone) return false;
  if (os::File unnamed = folder.CreateUnnamed(); unnamed.IsOpen()) {
    const std::optional<bool> written =
        WriteUnnamed(folder, name, std::move(unnamed), write, replace);
    if (written) return *written;
  }
  // Elsewhere, and where the system would not name the file, the contents go
  // to a temporary file of their own, which takes name once write is done.
  std::string temporary;
  os::File file = folder.CreateTemporary(TemporaryPrefix(name), &temporary);
  if (!file.IsOpen()) RaiseLastSystemError();
  TFileStream stream(folder.Path() + temporary, std::move(file));
  WriteOrDiscard(stream, write, [&] { folder.Remove(temporary); });
  if (!stream.Close()) RaiseAndRemoveIn(folder, temporary);
  if (replace) {
    ClearReadOnly(folder.Path() + name);
    if (!folder.Replace(temporary, name)) RaiseAndRemoveIn(folder, temporary);
    return true;
  }
  if (folder.MoveNoReplace(temporary, name)) return true;
  const os::ErrorCode code = os::LastError();
  folder.Remove(temporary);
  os::SetLastError(code);
  RaiseUnlessTaken(folder, name);
  return false;
}

std::string TemporaryPrefix(const std::string& name) {
  // "data/sky.bmp" gives "data/.sky.bmp.quern-tmp".
  return ExtractFilePath(name) + "." + ExtractFileName(name) + kTemporaryMark;
}

bool IsTemporaryName(const std::string& name) {
  // The mark is searched for anywhere, because a unique ending follows it. Any hidden name holding
  // it matches, so no lasting file may be named that way.
  return name.size() > 1 && name[0] == '.' && name.find(kTemporaryMark) != std::string::npos;
}

void RemoveStaleTemporaries(const std::string& folder) {
  for (const std::string& entry : os::DirectoryEntries(folder)) {
    if (IsTemporaryName(entry)) os::RemoveUnusedFile(folder + entry);
  }
}

void RemoveStaleTemporaries(const os::Folder& folder) {
  for (const std::string& entry : folder.Entries()) {
    if (IsTemporaryName(entry)) folder.RemoveUnused(entry);
  }
}

void MoveOver(const std::string& from, const std::string& to) {
  if (!os::ReplaceFile(from, to)) RaiseAndRemove(from);
  // The full path gives a bare name a folder to sync.
  if (!os::SyncDirectory(ExtractFilePath(os::FullPathName(to)))) RaiseLastSystemError();
}

bool ShowMessageBox(const std::string& text, const std::string& caption) {
  return os::ShowErrorBox(text, caption);
}

std::string ExtractFilePath(const std::string& path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    // i is one past the delimiter, so the delimiter is kept: "a/b" stops at i = 2 and gives "a/".
    if (os::EndsFolderPart(path[i - 1])) return path.substr(0, i);
  }
  return "";
}

std::string ExtractFileName(const std::string& path) {
  return path.substr(ExtractFilePath(path).size());
}

bool FileCrc(os::File& file, std::int64_t size, std::uint32_t* crc) {
  constexpr std::int64_t kPiece = 64 * 1024;
  std::vector<std::uint8_t> piece(static_cast<std::size_t>(std::min(size, kPiece)));
  uLong sum = crc32(0, Z_NULL, 0);
  if (file.Seek(0, 0) != 0) return false;
  for (std::int64_t done = 0; done < size;) {
    // 150000 bytes are read as 65536, 65536 and 18928. A short read ends in false with *crc
    // untouched.
    const std::int64_t count = std::min(size - done, kPiece);
    if (file.Read(piece.data(), count) != count) return false;
    sum = crc32(sum, piece.data(), static_cast<uInt>(count));
    done += count;
  }
  *crc = static_cast<std::uint32_t>(sum);
  return true;
}

}  // namespace quern
