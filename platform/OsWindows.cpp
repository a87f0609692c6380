// The Windows side of the system interface: the ANSI forms of the kernel32
// and user32 calls, with the share modes of CreateFileA as the locks.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h, which they build on.
#include <aclapi.h>
#include <shellapi.h>
// The names of the system interface, not the system's macros.
#undef CreateDirectory
#undef ReplaceFile
#undef AnsiToOem

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Os.h"

namespace quern::os {

// A code of the application range (bit 29), which the system never uses.
const ErrorCode kErrorLockTimeout = 0x20000001;
const ErrorCode kErrorNotRegularFile = 0x20000002;

ErrorCode LastError() { return ::GetLastError(); }
void SetLastError(ErrorCode code) { ::SetLastError(code); }

std::string ErrorText(ErrorCode code) {
  if (code == kErrorLockTimeout) {
    std::string text = "The file is in use by another program (waited ";
    return text.append(std::to_string(kLockWaitSeconds)).append(" seconds for it)");
  }
  if (code == kErrorNotRegularFile) {
    return "Not an ordinary file (a pipe, a device or a link)";
  }
  char buffer[256];
  const DWORD length = ::FormatMessageA(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ARGUMENT_ARRAY,
      nullptr, code, 0, buffer, sizeof buffer, nullptr);
  std::string text(buffer, length);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  return text;
}

namespace {

HANDLE ToHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

DWORD DesiredAccess(Access access) {
  switch (access) {
    case Access::kRead:
      return GENERIC_READ;
    case Access::kWrite:
      return GENERIC_WRITE;
    case Access::kReadWrite:
      return GENERIC_READ | GENERIC_WRITE;
  }
  return 0;
}

DWORD ShareMode(Sharing sharing) {
  switch (sharing) {
    case Sharing::kNone:
      return FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    case Sharing::kShared:
      return FILE_SHARE_READ | FILE_SHARE_WRITE;
    case Sharing::kDenyWrite:
      return FILE_SHARE_READ;
    // Others may still move the file, so that ReplaceFile can put a new one
    // in its place while the lock holder keeps it.
    case Sharing::kExclusive:
      return FILE_SHARE_DELETE;
  }
  return 0;
}

DWORD CreationDisposition(Disposition disposition) {
  switch (disposition) {
    case Disposition::kOpenExisting:
      return OPEN_EXISTING;
    case Disposition::kCreateNew:
      return CREATE_NEW;
    case Disposition::kCreateAlways:
      return CREATE_ALWAYS;
  }
  return OPEN_EXISTING;
}

bool IsSharingViolation(DWORD code) {
  return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
}

DWORD Attributes(const std::string& path) {
  return path.empty() ? INVALID_FILE_ATTRIBUTES : ::GetFileAttributesA(path.c_str());
}

bool Move(const std::string& from, const std::string& to, DWORD flags) {
  return ::MoveFileExA(from.c_str(), to.c_str(), flags | MOVEFILE_WRITE_THROUGH);
}

// Windows does not let a file that is open anywhere be replaced, even where
// its holder lets it be moved; ReplaceFile moves such a file here first:
// "x.lod" to ".x.lod.quern-replaced", a name no entry of an archive can have.
std::string SetAsidePath(const std::string& path) {
  std::size_t name = path.size();
  while (name > 0 && !EndsFolderPart(path[name - 1])) --name;
  return path.substr(0, name) + "." + path.substr(name) + ".quern-replaced";
}

// Replaces a file that is held open: it is moved aside, the new file takes
// its name, and the old one is deleted, which it is once its last handle
// closes. If the new file cannot take the name, the old one goes back.
bool ReplaceHeldFile(const std::string& from, const std::string& to) {
  const std::string aside = SetAsidePath(to);
  if (!Move(to, aside, MOVEFILE_REPLACE_EXISTING)) return false;
  if (!Move(from, to, 0)) {
    const DWORD code = ::GetLastError();
    Move(aside, to, 0);
    ::SetLastError(code);
    return false;
  }
  ::DeleteFileA(aside.c_str());
  return true;
}

// Whether the missing file at path is between the two moves of a
// ReplaceHeldFile, its old file still held aside. An aside that nothing holds
// any more was left by a run that ended between the moves: it goes back to
// its name, and the answer is true as well.
bool IsBeingReplaced(const std::string& path) {
  const std::string aside = SetAsidePath(path);
  const HANDLE probe =
      ::CreateFileA(aside.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (probe == INVALID_HANDLE_VALUE) return IsSharingViolation(::GetLastError());
  ::CloseHandle(probe);
  return Move(aside, path, 0) || Attributes(path) != INVALID_FILE_ATTRIBUTES;
}

// Opens the file, trying again while another program holds it in a way the
// share mode does not allow, or replaces it, for up to kLockWaitSeconds.
HANDLE OpenWithin(const std::string& path, DWORD access, DWORD share, DWORD disposition,
                  DWORD extra_flags) {
  const DWORD flags = FILE_ATTRIBUTE_NORMAL | extra_flags |
                      (access == GENERIC_READ ? FILE_FLAG_SEQUENTIAL_SCAN : 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kLockWaitSeconds);
  DWORD pause = 1;
  for (;;) {
    const HANDLE handle =
        ::CreateFileA(path.c_str(), access, share, nullptr, disposition, flags, nullptr);
    if (handle != INVALID_HANDLE_VALUE) return handle;
    const DWORD code = ::GetLastError();
    const bool wait =
        IsSharingViolation(code) || (code == ERROR_FILE_NOT_FOUND && IsBeingReplaced(path));
    if (!wait) {
      ::SetLastError(code);
      return handle;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::SetLastError(kErrorLockTimeout);
      return INVALID_HANDLE_VALUE;
    }
    ::Sleep(pause);
    pause = std::min<DWORD>(pause * 2, 50);
  }
}

// A wide string from the system in the ANSI code page.
std::string ToAnsi(const wchar_t* text) {
  const int size = ::WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return "";
  std::string result(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_ACP, 0, text, -1, result.data(), size, nullptr, nullptr);
  result.pop_back();
  return result;
}

}  // namespace

// File

File::~File() { Close(); }

File::File(File&& other) noexcept
    : handle_(std::exchange(other.handle_, kNoHandle)), path_(std::move(other.path_)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, kNoHandle);
    path_ = std::move(other.path_);
  }
  return *this;
}

File File::Open(const std::string& path, Access access, Sharing sharing, Disposition disposition,
                Links links) {
  // A reparse point at path is opened itself, and then refused, where links
  // are not followed; nothing is ever created or emptied through one.
  const bool no_links = links == Links::kRefuse || disposition != Disposition::kOpenExisting;
  const HANDLE handle =
      OpenWithin(path, DesiredAccess(access), ShareMode(sharing), CreationDisposition(disposition),
                 no_links ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  if (handle == INVALID_HANDLE_VALUE) return File();
  File file(reinterpret_cast<std::intptr_t>(handle), path);
  BY_HANDLE_FILE_INFORMATION info;
  if (::GetFileType(handle) != FILE_TYPE_DISK ||
      (no_links && (!::GetFileInformationByHandle(handle, &info) ||
                    (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)))) {
    file.Close();
    ::SetLastError(kErrorNotRegularFile);
    return File();
  }
  return file;
}

File File::CreateTemporary(const std::string& prefix, std::string* path) {
  static unsigned counter = 0;
  char suffix[32];
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::snprintf(suffix, sizeof suffix, ".%lX%04X", ::GetCurrentProcessId(), ++counter & 0xFFFF);
    const std::string name = prefix + suffix;
    // Shared for moving only, as an exclusive lock is.
    const HANDLE handle =
        ::CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      *path = name;
      return File(reinterpret_cast<std::intptr_t>(handle), name);
    }
    if (::GetLastError() != ERROR_FILE_EXISTS) break;
  }
  return File();
}

std::int64_t File::Size() const {
  LARGE_INTEGER size;
  return ::GetFileSizeEx(ToHandle(handle_), &size) ? size.QuadPart : -1;
}

std::int64_t File::Seek(std::int64_t offset, int origin) {
  const DWORD method = origin == 0 ? FILE_BEGIN : origin == 1 ? FILE_CURRENT : FILE_END;
  LARGE_INTEGER distance;
  distance.QuadPart = offset;
  LARGE_INTEGER position;
  return ::SetFilePointerEx(ToHandle(handle_), distance, &position, method) ? position.QuadPart
                                                                            : -1;
}

// One ReadFile or WriteFile moves at most a DWORD's worth; larger counts take
// several calls.
constexpr std::int64_t kMaxTransfer = 1 << 30;

std::int64_t File::Read(void* buffer, std::int64_t count) {
  auto* bytes = static_cast<char*>(buffer);
  std::int64_t done = 0;
  while (done < count) {
    const auto chunk = static_cast<DWORD>(std::min(count - done, kMaxTransfer));
    DWORD n = 0;
    if (!::ReadFile(ToHandle(handle_), bytes + done, chunk, &n, nullptr)) return -1;
    if (n == 0) break;
    done += n;
  }
  return done;
}

std::int64_t File::ReadAt(std::int64_t offset, void* buffer, std::int64_t count) const {
  auto* bytes = static_cast<char*>(buffer);
  std::int64_t done = 0;
  while (done < count) {
    const auto chunk = static_cast<DWORD>(std::min(count - done, kMaxTransfer));
    OVERLAPPED at{};
    const auto from = static_cast<std::uint64_t>(offset + done);
    at.Offset = static_cast<DWORD>(from);
    at.OffsetHigh = static_cast<DWORD>(from >> 32);
    DWORD n = 0;
    if (!::ReadFile(ToHandle(handle_), bytes + done, chunk, &n, &at)) {
      // A read that starts at or past the end fails on Windows.
      if (::GetLastError() == ERROR_HANDLE_EOF) break;
      return -1;
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

std::int64_t File::Write(const void* buffer, std::int64_t count) {
  if (Watched() && !Announce({FileChange::Kind::kWrite, path_, {}, Seek(0, 1), buffer, count})) {
    return -1;
  }
  const auto* bytes = static_cast<const char*>(buffer);
  std::int64_t done = 0;
  while (done < count) {
    const auto chunk = static_cast<DWORD>(std::min(count - done, kMaxTransfer));
    DWORD n = 0;
    if (!::WriteFile(ToHandle(handle_), bytes + done, chunk, &n, nullptr) || n == 0) {
      return done > 0 ? done : -1;
    }
    done += n;
  }
  return done;
}

bool File::SetSize(std::int64_t size) {
  if (!Announce({FileChange::Kind::kSetSize, path_, {}, size})) return false;
  // The end moves to the file position, which is put back afterwards.
  const std::int64_t position = Seek(0, 1);
  if (position < 0 || Seek(size, 0) < 0) return false;
  const bool cut = ::SetEndOfFile(ToHandle(handle_));
  const DWORD code = ::GetLastError();
  Seek(position, 0);
  ::SetLastError(code);
  return cut;
}

bool File::Sync() {
  if (!Announce({FileChange::Kind::kSync, path_})) return false;
  return ::FlushFileBuffers(ToHandle(handle_));
}

bool File::IsAt(const std::string& path) const {
  // Opened for no access at all, which every share mode allows.
  const HANDLE named =
      ::CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (named == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION a;
  BY_HANDLE_FILE_INFORMATION b;
  const bool same = ::GetFileInformationByHandle(ToHandle(handle_), &a) &&
                    ::GetFileInformationByHandle(named, &b) &&
                    a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
                    a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
  ::CloseHandle(named);
  return same;
}

namespace {

// The owner of the open file, or nullptr where the file system keeps none;
// *descriptor is to be freed with LocalFree.
PSID OwnerOf(HANDLE handle, PSECURITY_DESCRIPTOR* descriptor) {
  PSID owner = nullptr;
  *descriptor = nullptr;
  if (::GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                        nullptr, nullptr, descriptor) != ERROR_SUCCESS) {
    return nullptr;
  }
  return owner;
}

bool IsRunningUser(PSID sid) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<std::uint8_t> buffer(size);
  const bool same = size > 0 &&
                    ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
                    ::EqualSid(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, sid);
  ::CloseHandle(token);
  return same;
}

}  // namespace

// A file system without owners (FAT) has no third user to fear.
bool File::BelongsToUserOrOwnerOf(const File& other) const {
  PSECURITY_DESCRIPTOR mine_descriptor;
  PSECURITY_DESCRIPTOR theirs_descriptor;
  const PSID mine = OwnerOf(ToHandle(handle_), &mine_descriptor);
  const PSID theirs = OwnerOf(ToHandle(other.handle_), &theirs_descriptor);
  const bool belongs =
      mine == nullptr || IsRunningUser(mine) || (theirs != nullptr && ::EqualSid(mine, theirs));
  ::LocalFree(mine_descriptor);
  ::LocalFree(theirs_descriptor);
  return belongs;
}

bool File::Close() {
  if (handle_ == kNoHandle) return true;
  return ::CloseHandle(ToHandle(std::exchange(handle_, kNoHandle)));
}

// Attributes and folders

bool FileExists(const std::string& path) {
  const DWORD attributes = Attributes(path);
  if (attributes != INVALID_FILE_ATTRIBUTES) return !(attributes & FILE_ATTRIBUTE_DIRECTORY);
  return !path.empty() && ::GetLastError() == ERROR_FILE_NOT_FOUND && IsBeingReplaced(path);
}

bool DirectoryExists(const std::string& path) {
  const DWORD attributes = Attributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool PathExists(const std::string& path) { return Attributes(path) != INVALID_FILE_ATTRIBUTES; }

bool IsLink(const std::string& path) {
  const DWORD attributes = Attributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

std::optional<FileIdentity> IdentityOf(const std::string& path) {
  // Opened for no access at all, which every share mode allows; a folder
  // opens only with backup semantics.
  const HANDLE handle =
      ::CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION information;
  const bool told = ::GetFileInformationByHandle(handle, &information);
  ::CloseHandle(handle);
  if (!told) return std::nullopt;
  return FileIdentity{information.dwVolumeSerialNumber,
                      static_cast<std::uint64_t>(information.nFileIndexHigh) << 32 |
                          information.nFileIndexLow};
}

bool ClearReadOnly(const std::string& path) {
  const DWORD attributes = Attributes(path);
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
    return false;
  }
  const DWORD cleared = attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  return ::SetFileAttributesA(path.c_str(), cleared != 0 ? cleared : FILE_ATTRIBUTE_NORMAL);
}

bool CreateDirectory(const std::string& path) {
  if (!Announce({FileChange::Kind::kCreateDirectory, path})) return false;
  if (::CreateDirectoryA(path.c_str(), nullptr)) return true;
  const DWORD code = ::GetLastError();
  if (code == ERROR_ALREADY_EXISTS && DirectoryExists(path)) return true;
  ::SetLastError(code);
  return false;
}

bool ReplaceFile(const std::string& from, const std::string& to) {
  if (!Announce({FileChange::Kind::kMove, from, to})) return false;
  if (Move(from, to, MOVEFILE_REPLACE_EXISTING)) return true;
  // Refused because the file is open (a read-only one is refused as well, and
  // stays refused).
  const DWORD code = ::GetLastError();
  const DWORD attributes = Attributes(to);
  if (code == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
      !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY))) {
    return ReplaceHeldFile(from, to);
  }
  ::SetLastError(code);
  return false;
}

bool MoveNoReplace(const std::string& from, const std::string& to) {
  if (!Announce({FileChange::Kind::kMove, from, to})) return false;
  return Move(from, to, 0);
}

bool RemoveFile(const std::string& path) {
  if (!Announce({FileChange::Kind::kRemove, path})) return false;
  return ::DeleteFileA(path.c_str());
}

// Opened with no sharing at all, which fails while any other handle is open
// on the file, whatever its share mode; the file goes as the handle closes.
bool RemoveUnusedFile(const std::string& path) {
  if (!Announce({FileChange::Kind::kRemove, path})) return false;
  const HANDLE handle = ::CreateFileA(path.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  return handle != INVALID_HANDLE_VALUE && ::CloseHandle(handle);
}

std::vector<std::string> DirectoryEntries(const std::string& path) {
  std::vector<std::string> names;
  std::string pattern = path.empty() ? std::string(".") : path;
  if (!IsPathDelimiter(pattern.back())) pattern += '\\';
  pattern += '*';
  WIN32_FIND_DATAA found;
  const HANDLE search = ::FindFirstFileA(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::string name = found.cFileName;
    if (name != "." && name != "..") names.push_back(name);
  } while (::FindNextFileA(search, &found));
  ::FindClose(search);
  return names;
}

// A folder's entries are made durable with the files themselves (the moves
// above write through).
bool SyncDirectory(const std::string& path) {
  return Announce({FileChange::Kind::kSyncDirectory, path});
}

// Folder

Folder::~Folder() {
  if (IsOpen()) ::CloseHandle(ToHandle(handle_));
}

Folder::Folder(Folder&& other) noexcept
    : handle_(std::exchange(other.handle_, File::kNoHandle)), path_(std::move(other.path_)) {}

Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    if (IsOpen()) ::CloseHandle(ToHandle(handle_));
    handle_ = std::exchange(other.handle_, File::kNoHandle);
    path_ = std::move(other.path_);
  }
  return *this;
}

// Held without delete sharing, which keeps the folder from being moved or
// removed while the handle is open; the reparse point itself is opened, and
// refused, where one is at path.
Folder Folder::Open(const std::string& path) {
  Folder folder;
  const std::string opened = path.empty() ? std::string(".") : path;
  const HANDLE handle = ::CreateFileA(opened.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                      nullptr);
  if (handle == INVALID_HANDLE_VALUE) return folder;
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
      !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    ::CloseHandle(handle);
    ::SetLastError(kErrorNotRegularFile);
    return folder;
  }
  folder.handle_ = reinterpret_cast<std::intptr_t>(handle);
  folder.path_ = path.empty() || IsPathDelimiter(path.back()) ? path : path + '\\';
  return folder;
}

Folder::Kind Folder::KindOf(const std::string& name) const {
  const DWORD attributes = Attributes(path_ + name);
  if (attributes == INVALID_FILE_ATTRIBUTES) return Kind::kNone;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return Kind::kLink;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? Kind::kOther : Kind::kFile;
}

File Folder::OpenFile(const std::string& name, Access access, Sharing sharing,
                      Disposition disposition) const {
  return File::Open(path_ + name, access, sharing, disposition, Links::kRefuse);
}

File Folder::CreateTemporary(const std::string& prefix, std::string* name) const {
  std::string path;
  File file = File::CreateTemporary(path_ + prefix, &path);
  if (file.IsOpen()) *name = path.substr(path_.size());
  return file;
}

File Folder::CreateUnnamed() const {
  ::SetLastError(ERROR_NOT_SUPPORTED);
  return File();
}

bool Folder::Name(const File&, const std::string&) const {
  ::SetLastError(ERROR_NOT_SUPPORTED);
  return false;
}

bool Folder::Place(const File&, const std::string&, const std::string&) const {
  ::SetLastError(ERROR_NOT_SUPPORTED);
  return false;
}

bool Folder::MoveNoReplace(const std::string& from, const std::string& to) const {
  return os::MoveNoReplace(path_ + from, path_ + to);
}

bool Folder::Replace(const std::string& from, const std::string& to) const {
  return ReplaceFile(path_ + from, path_ + to);
}

bool Folder::Remove(const std::string& name) const { return RemoveFile(path_ + name); }

bool Folder::RemoveUnused(const std::string& name) const {
  return KindOf(name) == Kind::kFile && RemoveUnusedFile(path_ + name);
}

std::vector<std::string> Folder::Entries() const { return DirectoryEntries(path_); }

bool Folder::Sync() const { return SyncDirectory(path_); }

bool Folder::StartWriteback(const std::string&) const { return true; }

bool Folder::SyncFiles(const std::vector<std::string>& names) const {
  for (const std::string& name : names) {
    File file = OpenFile(name, Access::kWrite, Sharing::kNone, Disposition::kOpenExisting);
    if (!file.IsOpen() || !file.Sync()) return false;
  }
  return true;
}

// Paths

char PathDelimiter() { return '\\'; }
bool IsPathDelimiter(char c) { return c == '\\' || c == '/'; }
bool EndsFolderPart(char c) { return IsPathDelimiter(c) || c == ':'; }

std::string FullPathName(const std::string& path) {
  std::vector<char> buffer(MAX_PATH);
  for (;;) {
    const DWORD n =
        ::GetFullPathNameA(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (n == 0) return path;
    if (n < buffer.size()) return std::string(buffer.data(), n);
    buffer.resize(n);
  }
}

std::string FinalPathName(const std::string& path) {
  const HANDLE file =
      ::CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return FullPathName(path);
  std::vector<char> buffer(MAX_PATH);
  DWORD n = 0;
  for (;;) {
    n = ::GetFinalPathNameByHandleA(file, buffer.data(), static_cast<DWORD>(buffer.size()),
                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n < buffer.size()) break;
    buffer.resize(n);
  }
  ::CloseHandle(file);
  if (n == 0) return FullPathName(path);
  // The system answers in its long-path form, with a "\\?\" or "\\?\UNC\" prefix.
  std::string result(buffer.data(), n);
  if (result.rfind("\\\\?\\UNC\\", 0) == 0) return "\\\\" + result.substr(8);
  if (result.rfind("\\\\?\\", 0) == 0) return result.substr(4);
  return result;
}

// The module's own file name: the name the program was started by.
std::string ExecutablePath(const char*) {
  std::vector<char> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = ::GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return "";
    if (n < buffer.size()) return std::string(buffer.data(), n);
    buffer.resize(buffer.size() * 2);
  }
}

// The command line as the system splits it: spaces separate, quotes group.
std::vector<std::string> Arguments(int, char**) {
  int count = 0;
  wchar_t** split = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  if (split == nullptr) return arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(ToAnsi(split[i]));
  ::LocalFree(split);
  return arguments;
}

namespace {

// Walks a command line as the system splits it (spaces separate, quotes
// group, 2n backslashes and a quote are n backslashes and a quote that
// groups, 2n+1 of them n backslashes and a literal quote) and notes for each
// argument after the program's name whether a "*" or "?" stood outside
// quotes.
std::vector<bool> UnquotedWildcards(const wchar_t* line) {
  std::vector<bool> flags;
  const auto blank = [](wchar_t c) { return c == L' ' || c == L'\t'; };
  // The program's name: up to a blank outside quotes, no backslash rules.
  bool quoted = false;
  for (; *line != 0 && (quoted || !blank(*line)); ++line) {
    if (*line == L'"') quoted = !quoted;
  }
  for (;;) {
    while (blank(*line)) ++line;
    if (*line == 0) return flags;
    bool wildcard = false;
    quoted = false;
    while (*line != 0 && (quoted || !blank(*line))) {
      std::size_t backslashes = 0;
      while (*line == L'\\') ++backslashes, ++line;
      if (*line == L'"' && backslashes % 2 == 0) {
        if (quoted && line[1] == L'"') {
          ++line;  // "" inside quotes: a literal quote
        } else {
          quoted = !quoted;
        }
      } else if ((*line == L'*' || *line == L'?') && !quoted) {
        wildcard = true;
      } else if (*line == 0 || (blank(*line) && !quoted)) {
        break;
      }
      ++line;
    }
    flags.push_back(wildcard);
  }
}

}  // namespace

std::vector<bool> ArgumentsToExpand(int, char**) {
  std::vector<bool> flags = UnquotedWildcards(::GetCommandLineW());
  int count = 0;
  wchar_t** split = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (split != nullptr) ::LocalFree(split);
  // Where the two readings disagree, nothing is expanded.
  if (count < 1 || flags.size() != static_cast<std::size_t>(count - 1)) {
    flags.assign(count > 1 ? static_cast<std::size_t>(count - 1) : 0, false);
  }
  return flags;
}

// The address the code would have at the image's preferred base, which is
// what the linker's map and addr2line use: the same number on every run,
// wherever the system placed the image.
std::uintptr_t ImageOffset(const void* pc) {
  HMODULE module = nullptr;
  const DWORD flags =
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
  if (pc == nullptr || !::GetModuleHandleExA(flags, static_cast<const char*>(pc), &module))
    return 0;
  const auto base = reinterpret_cast<std::uintptr_t>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(module);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  return reinterpret_cast<std::uintptr_t>(pc) - base + nt->OptionalHeader.ImageBase;
}

// The user-facing side

int ProcessorCount() {
  DWORD_PTR allowed = 0;
  DWORD_PTR machine = 0;
  // A process whose threads span several processor groups gets no mask.
  if (!::GetProcessAffinityMask(::GetCurrentProcess(), &allowed, &machine) || allowed == 0) {
    return static_cast<int>(std::max(std::thread::hardware_concurrency(), 1U));
  }
  int count = 0;
  for (; allowed != 0; allowed &= allowed - 1) ++count;
  return count;
}

// Windows spreads new threads over the processors itself.
struct Thread::Running {
  std::thread thread;
};

Thread::Thread(std::function<void()> body) : running_(new Running{std::thread(std::move(body))}) {}

Thread::~Thread() { running_->thread.join(); }

bool SlashStartsSwitches() { return true; }

void DetachConsole() { ::FreeConsole(); }

// A console of its own lists this process alone (one shared with the
// command prompt that started it lists that too), and Explorer leaves
// standard error on it, where a script would redirect it.
bool StartedWithoutConsole() {
  DWORD processes[2];
  return ::GetConsoleProcessList(processes, 2) == 1 && StandardErrorIsTerminal();
}

std::string AnsiToOem(const std::string& text) {
  std::string oem(text.c_str());
  ::CharToOemA(oem.c_str(), oem.data());
  return oem;
}

// Written to the handle itself: the C runtime's text mode would turn the
// CR LF of a report into CR CR LF. A line feed without its CR gets one.
bool WriteStandardError(const std::string& text) {
  const HANDLE handle = ::GetStdHandle(STD_ERROR_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  std::string lines;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) lines += '\r';
    lines += text[i];
  }
  std::size_t done = 0;
  while (done < lines.size()) {
    DWORD n = 0;
    if (!::WriteFile(handle, lines.data() + done, static_cast<DWORD>(lines.size() - done), &n,
                     nullptr) ||
        n == 0) {
      return false;
    }
    done += n;
  }
  return true;
}

bool StandardErrorIsTerminal() {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

bool ShowErrorBox(const std::string& text, const std::string& caption) {
  return ::MessageBoxA(nullptr, text.empty() ? nullptr : text.c_str(),
                       caption.empty() ? nullptr : caption.c_str(), MB_ICONERROR) != 0;
}

const char* LineEnd() { return "\r\n"; }

}  // namespace quern::os
