// The POSIX side of the system interface.
#include <dirent.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Os.h"

// Files of 2 GiB and more, and folders whose entries have 64-bit offsets or
// inode numbers, are reached by 32-bit builds too: platform/CMakeLists.txt
// asks for 64-bit file offsets. Without them opening such a file, or reading
// such a folder (ext4 gives every folder 64-bit offsets), fails.
static_assert(sizeof(off_t) == 8, "file offsets must be 64-bit (_FILE_OFFSET_BITS=64)");

extern char** environ;

namespace quern::os {

// Outside the range of errno values.
const ErrorCode kErrorLockTimeout = 0x20000001;
const ErrorCode kErrorNotRegularFile = 0x20000002;

ErrorCode LastError() { return static_cast<ErrorCode>(errno); }
void SetLastError(ErrorCode code) { errno = static_cast<int>(code); }

std::string ErrorText(ErrorCode code) {
  if (code == kErrorLockTimeout) {
    std::string text = "The file is in use by another program (waited ";
    return text.append(std::to_string(kLockWaitSeconds)).append(" seconds for it)");
  }
  if (code == kErrorNotRegularFile) {
    return "Not an ordinary file (a pipe, a device, a socket or a symbolic link)";
  }
  return std::strerror(static_cast<int>(code));
}

namespace {

// Never blocking: opening a pipe would otherwise wait for its other end.
int OpenFlags(Access access, Disposition disposition, Links links) {
  int flags = O_CLOEXEC | O_NONBLOCK;
  if (links == Links::kRefuse || disposition != Disposition::kOpenExisting) flags |= O_NOFOLLOW;
  switch (access) {
    case Access::kRead:
      flags |= O_RDONLY;
      break;
    case Access::kWrite:
      flags |= O_WRONLY;
      break;
    case Access::kReadWrite:
      flags |= O_RDWR;
      break;
  }
  switch (disposition) {
    case Disposition::kOpenExisting:
      break;
    case Disposition::kCreateNew:
      flags |= O_CREAT | O_EXCL;
      break;
    case Disposition::kCreateAlways:
      flags |= O_CREAT | O_TRUNC;
      break;
  }
  return flags;
}

// Takes the advisory lock, polling so that the wait is bounded.
bool LockWithin(int fd, Sharing sharing) {
  if (sharing == Sharing::kNone) return true;
  // Readers, shared or not, take the shared lock; writers the exclusive one.
  const int operation = (sharing == Sharing::kExclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kLockWaitSeconds);
  auto pause = std::chrono::milliseconds(1);
  while (flock(fd, operation) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return false;
    if (std::chrono::steady_clock::now() >= deadline) {
      SetLastError(kErrorLockTimeout);
      return false;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
  return true;
}

std::vector<std::string> SplitAt(const std::string& text, char delimiter) {
  std::vector<std::string> pieces(1);
  for (char c : text) {
    if (c == delimiter) {
      pieces.emplace_back();
    } else {
      pieces.back() += c;
    }
  }
  return pieces;
}

int Descriptor(std::intptr_t handle) { return static_cast<int>(handle); }

bool StatPath(const std::string& path, struct stat* info) {
  return !path.empty() && ::stat(path.c_str(), info) == 0;
}

bool StatLink(const std::string& path, struct stat* info) {
  return !path.empty() && ::lstat(path.c_str(), info) == 0;
}

// The error for the file name in the folder folder (AT_FDCWD: a path) that
// did not open, told as kErrorNotRegularFile where a pipe without a reader
// (ENXIO) or a refused link (ELOOP) was in the way.
ErrorCode OpenFailure(int folder, const std::string& name) {
  const ErrorCode code = LastError();
  struct stat info;
  const bool odd = (code == ENXIO || code == ELOOP) && !name.empty() &&
                   ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                   !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
  return odd ? kErrorNotRegularFile : code;
}

// Why the open descriptor cannot be used as an ordinary file, or 0.
ErrorCode NotAnOrdinaryFile(int fd) {
  struct stat info;
  if (::fstat(fd, &info) != 0) return LastError();
  if (S_ISDIR(info.st_mode)) return EISDIR;
  return S_ISREG(info.st_mode) ? 0 : kErrorNotRegularFile;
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

namespace {

// Opens name in the folder folder (AT_FDCWD: name is a path) as File::Open
// does; the descriptor, or -1.
int OpenOrdinaryFile(int folder, const std::string& name, Access access, Sharing sharing,
                     Disposition disposition, Links links) {
  const int fd = ::openat(folder, name.c_str(), OpenFlags(access, disposition, links), 0666);
  if (fd < 0) {
    SetLastError(OpenFailure(folder, name));
    return -1;
  }
  const ErrorCode refused = NotAnOrdinaryFile(fd);
  if (refused != 0 || ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 ||
      !LockWithin(fd, sharing)) {
    const ErrorCode code = refused != 0 ? refused : LastError();
    ::close(fd);
    SetLastError(code);
    return -1;
  }
  return fd;
}

// Bits for a temporary file's name that another program cannot foresee: a
// secret drawn from the system once (from the clock where it gives none),
// stirred with a count of the names made.
std::uint64_t NameBits() {
  static const std::uint64_t secret = [] {
    std::uint64_t bits = 0;
    if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
      bits = static_cast<std::uint64_t>(
                 std::chrono::steady_clock::now().time_since_epoch().count()) ^
             static_cast<std::uint64_t>(::getpid()) << 32;
    }
    return bits;
  }();
  static std::atomic<std::uint64_t> made{0};
  // splitmix64's finaliser: every bit of the count moves about half the bits.
  std::uint64_t bits = secret + ++made * 0x9E3779B97F4A7C15ull;
  bits = (bits ^ (bits >> 30)) * 0xBF58476D1CE4E5B9ull;
  bits = (bits ^ (bits >> 27)) * 0x94D049BB133111EBull;
  return bits ^ (bits >> 31);
}

constexpr int kTemporaryAttempts = 100;

// A temporary file's name: prefix, a dot and six letters or digits.
std::string TemporaryCandidate(const std::string& prefix) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::uint64_t bits = NameBits();
  std::string candidate = prefix + ".";
  for (int i = 0; i < 6; ++i, bits /= 62) candidate += kLetters[bits % 62];
  return candidate;
}

// A new file, locked, in the folder folder (AT_FDCWD: prefix is a path),
// named prefix, a dot and six letters or digits; its mode is 0666 less the
// umask, an ordinary file of the user's. The descriptor, its name in
// *name; -1 on failure.
int CreateTemporaryIn(int folder, const std::string& prefix, std::string* name) {
  for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
    const std::string candidate = TemporaryCandidate(prefix);
    const int fd =
        ::openat(folder, candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    // Another run's sweep of stray temporaries may have taken the file
    // between its creation and the lock: it holds the lock to remove it, or
    // has removed it already (the file has no name left). The file is then
    // made anew; once the lock is held, no sweep takes it.
    struct stat open_file;
    if ((::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK) &&
        ::fstat(fd, &open_file) == 0 && open_file.st_nlink > 0) {
      *name = candidate;
      return fd;
    }
    ::close(fd);
  }
  SetLastError(EEXIST);
  return -1;
}

// Whether unnamed files are made (see Folder::CreateUnnamed): they are named
// through their entries under /proc, which an ordinary user may do where
// AT_EMPTY_PATH takes a privilege.
std::atomic<bool>& UnnamedFiles() {
  static std::atomic<bool> made{::access("/proc/self/fd", X_OK) == 0};
  return made;
}

// Gives the unnamed file fd the name in the folder folder, never replacing.
bool LinkUnnamed(int fd, int folder, const std::string& name) {
  const std::string open_file = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, open_file.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    return true;
  }
  if (errno != EEXIST) UnnamedFiles() = false;
  return false;
}

// MoveNoReplace of from to to in the folder folder (AT_FDCWD: paths).
bool MoveNoReplaceIn(int folder, const std::string& from, const std::string& to) {
  if (::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system that cannot refuse to replace: a hard link is made only
  // where no file is, and the temporary name then goes.
  if (::linkat(folder, from.c_str(), folder, to.c_str(), 0) != 0) return false;
  ::unlinkat(folder, from.c_str(), 0);
  return true;
}

}  // namespace

File File::Open(const std::string& path, Access access, Sharing sharing, Disposition disposition,
                Links links) {
  const int fd = OpenOrdinaryFile(AT_FDCWD, path, access, sharing, disposition, links);
  return fd < 0 ? File() : File(fd, path);
}

File File::CreateTemporary(const std::string& prefix, std::string* path) {
  std::string name;
  const int fd = CreateTemporaryIn(AT_FDCWD, prefix, &name);
  if (fd < 0) return File();
  *path = name;
  return File(fd, name);
}

std::int64_t File::Size() const {
  struct stat info;
  return ::fstat(Descriptor(handle_), &info) == 0 ? static_cast<std::int64_t>(info.st_size) : -1;
}

std::int64_t File::Seek(std::int64_t offset, int origin) {
  const int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
  return ::lseek(Descriptor(handle_), static_cast<off_t>(offset), whence);
}

std::int64_t File::Read(void* buffer, std::int64_t count) {
  auto* bytes = static_cast<char*>(buffer);
  std::int64_t done = 0;
  while (done < count) {
    const ssize_t n =
        ::read(Descriptor(handle_), bytes + done, static_cast<std::size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += n;
  }
  return done;
}

std::int64_t File::ReadAt(std::int64_t offset, void* buffer, std::int64_t count) const {
  auto* bytes = static_cast<char*>(buffer);
  std::int64_t done = 0;
  while (done < count) {
    const ssize_t n =
        ::pread(Descriptor(handle_), bytes + done, static_cast<std::size_t>(count - done),
                static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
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
    const ssize_t n =
        ::write(Descriptor(handle_), bytes + done, static_cast<std::size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return done > 0 ? done : -1;
    done += n;
  }
  return done;
}

bool File::SetSize(std::int64_t size) {
  if (!Announce({FileChange::Kind::kSetSize, path_, {}, size})) return false;
  return ::ftruncate(Descriptor(handle_), static_cast<off_t>(size)) == 0;
}

bool File::Sync() {
  if (!Announce({FileChange::Kind::kSync, path_})) return false;
  return ::fdatasync(Descriptor(handle_)) == 0;
}

bool File::IsAt(const std::string& path) const {
  struct stat open_file;
  struct stat named;
  return ::fstat(Descriptor(handle_), &open_file) == 0 && StatPath(path, &named) &&
         open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

bool File::BelongsToUserOrOwnerOf(const File& other) const {
  struct stat mine;
  struct stat theirs;
  return ::fstat(Descriptor(handle_), &mine) == 0 &&
         ::fstat(Descriptor(other.handle_), &theirs) == 0 &&
         (mine.st_uid == ::geteuid() || mine.st_uid == theirs.st_uid);
}

bool File::Close() {
  if (handle_ == kNoHandle) return true;
  return ::close(Descriptor(std::exchange(handle_, kNoHandle))) == 0;
}

// Attributes and folders

bool FileExists(const std::string& path) {
  struct stat info;
  return StatPath(path, &info) && S_ISREG(info.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat info;
  return StatPath(path, &info) && S_ISDIR(info.st_mode);
}

bool PathExists(const std::string& path) {
  struct stat info;
  return StatLink(path, &info);
}

bool IsLink(const std::string& path) {
  struct stat info;
  return StatLink(path, &info) && S_ISLNK(info.st_mode);
}

std::optional<FileIdentity> IdentityOf(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(info.st_dev),
                      static_cast<std::uint64_t>(info.st_ino)};
}

// Changed through a descriptor opened without following a link, so that a
// link put at path meanwhile cannot lend its target's mode to the change.
bool ClearReadOnly(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat info;
  const bool cleared =
      ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::fchmod(fd, info.st_mode | S_IWUSR) == 0;
  ::close(fd);
  return cleared;
}

bool CreateDirectory(const std::string& path) {
  if (!Announce({FileChange::Kind::kCreateDirectory, path})) return false;
  if (::mkdir(path.c_str(), 0777) == 0) return true;
  const ErrorCode code = LastError();
  if (code == EEXIST && DirectoryExists(path)) return true;
  SetLastError(code);
  return false;
}

bool ReplaceFile(const std::string& from, const std::string& to) {
  if (!Announce({FileChange::Kind::kMove, from, to})) return false;
  return ::rename(from.c_str(), to.c_str()) == 0;
}

bool MoveNoReplace(const std::string& from, const std::string& to) {
  if (!Announce({FileChange::Kind::kMove, from, to})) return false;
  return MoveNoReplaceIn(AT_FDCWD, from, to);
}

bool RemoveFile(const std::string& path) {
  if (!Announce({FileChange::Kind::kRemove, path})) return false;
  return ::unlink(path.c_str()) == 0;
}

bool RemoveUnusedFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  // The lock is held through the removal, so no writer can take the file
  // up in between.
  const bool unused = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  const bool removed = unused && RemoveFile(path);
  ::close(fd);
  return removed;
}

std::vector<std::string> DirectoryEntries(const std::string& path) {
  std::vector<std::string> names;
  DIR* folder = ::opendir(path.empty() ? "." : path.c_str());
  if (folder == nullptr) return names;
  while (const dirent* entry = ::readdir(folder)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(folder);
  return names;
}

bool SyncDirectory(const std::string& path) {
  if (!Announce({FileChange::Kind::kSyncDirectory, path})) return false;
  const int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
}

// Folder

Folder::~Folder() {
  if (IsOpen()) ::close(Descriptor(handle_));
}

Folder::Folder(Folder&& other) noexcept
    : handle_(std::exchange(other.handle_, File::kNoHandle)), path_(std::move(other.path_)) {}

Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    if (IsOpen()) ::close(Descriptor(handle_));
    handle_ = std::exchange(other.handle_, File::kNoHandle);
    path_ = std::move(other.path_);
  }
  return *this;
}

Folder Folder::Open(const std::string& path) {
  Folder folder;
  const int fd = ::open(path.empty() ? "." : path.c_str(),
                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return folder;
  folder.handle_ = fd;
  folder.path_ = path.empty() || path.back() == '/' ? path : path + '/';
  return folder;
}

Folder::Kind Folder::KindOf(const std::string& name) const {
  struct stat info;
  if (::fstatat(Descriptor(handle_), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return Kind::kNone;
  }
  if (S_ISLNK(info.st_mode)) return Kind::kLink;
  return S_ISREG(info.st_mode) ? Kind::kFile : Kind::kOther;
}

File Folder::OpenFile(const std::string& name, Access access, Sharing sharing,
                      Disposition disposition) const {
  const int fd =
      OpenOrdinaryFile(Descriptor(handle_), name, access, sharing, disposition, Links::kRefuse);
  return fd < 0 ? File() : File(fd, path_ + name);
}

File Folder::CreateTemporary(const std::string& prefix, std::string* name) const {
  const int fd = CreateTemporaryIn(Descriptor(handle_), prefix, name);
  return fd < 0 ? File() : File(fd, path_ + *name);
}

File Folder::CreateUnnamed() const {
#ifdef O_TMPFILE
  if (UnnamedFiles() && !Watched()) {
    const int fd = ::openat(Descriptor(handle_), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    return fd < 0 ? File() : File(fd, path_);
  }
#endif
  SetLastError(EOPNOTSUPP);
  return File();
}

bool Folder::Name(const File& file, const std::string& name) const {
  return LinkUnnamed(Descriptor(file.handle_), Descriptor(handle_), name);
}

bool Folder::Place(const File& file, const std::string& name, const std::string& prefix) const {
  const int fd = Descriptor(file.handle_);
  const int folder = Descriptor(handle_);
  if (LinkUnnamed(fd, folder, name)) return true;
  if (errno != EEXIST) return false;
  // Locked first, so that another run's sweep of stray temporaries leaves
  // the temporary name alone.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return false;
  for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
    const std::string candidate = TemporaryCandidate(prefix);
    if (!LinkUnnamed(fd, folder, candidate)) {
      if (errno == EEXIST) continue;
      return false;
    }
    if (::renameat(folder, candidate.c_str(), folder, name.c_str()) == 0) return true;
    const int code = errno;
    ::unlinkat(folder, candidate.c_str(), 0);
    errno = code;
    return false;
  }
  return false;
}

bool Folder::MoveNoReplace(const std::string& from, const std::string& to) const {
  if (!Announce({FileChange::Kind::kMove, path_ + from, path_ + to})) return false;
  return MoveNoReplaceIn(Descriptor(handle_), from, to);
}

bool Folder::Replace(const std::string& from, const std::string& to) const {
  if (!Announce({FileChange::Kind::kMove, path_ + from, path_ + to})) return false;
  const int fd = Descriptor(handle_);
  return ::renameat(fd, from.c_str(), fd, to.c_str()) == 0;
}

bool Folder::Remove(const std::string& name) const {
  if (!Announce({FileChange::Kind::kRemove, path_ + name})) return false;
  return ::unlinkat(Descriptor(handle_), name.c_str(), 0) == 0;
}

bool Folder::RemoveUnused(const std::string& name) const {
  const int fd =
      ::openat(Descriptor(handle_), name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  // The lock is held through the removal, so no writer can take the file
  // up in between.
  const bool removed = ::flock(fd, LOCK_EX | LOCK_NB) == 0 && Remove(name);
  ::close(fd);
  return removed;
}

std::vector<std::string> Folder::Entries() const {
  std::vector<std::string> names;
  // The listing gets a descriptor of its own, which closedir closes.
  const int fd = ::openat(Descriptor(handle_), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return names;
  DIR* folder = ::fdopendir(fd);
  if (folder == nullptr) {
    ::close(fd);
    return names;
  }
  while (const dirent* entry = ::readdir(folder)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(folder);
  return names;
}

bool Folder::Sync() const {
  if (!Announce({FileChange::Kind::kSyncDirectory, path_})) return false;
  return ::fsync(Descriptor(handle_)) == 0;
}

bool Folder::StartWriteback(const std::string& name) const {
#ifdef __linux__
  const int fd =
      ::openat(Descriptor(handle_), name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  const bool started = ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE) == 0;
  ::close(fd);
  return started;
#else
  return true;
#endif
}

bool Folder::SyncFiles(const std::vector<std::string>& names) const {
#ifdef __linux__
  if (names.size() > 1) {
    for (const std::string& name : names) {
      if (!Announce({FileChange::Kind::kSync, path_ + name})) return false;
    }
    // Where the system has no syncfs (an emulator may not), each in turn.
    if (::syncfs(Descriptor(handle_)) == 0) return true;
    if (errno != ENOSYS) return false;
  }
#endif
  for (const std::string& name : names) {
    File file = OpenFile(name, Access::kWrite, Sharing::kNone, Disposition::kOpenExisting);
    if (!file.IsOpen() || !file.Sync()) return false;
  }
  return true;
}

// Paths

char PathDelimiter() { return '/'; }
bool IsPathDelimiter(char c) { return c == '/'; }
bool EndsFolderPart(char c) { return IsPathDelimiter(c); }

std::string FullPathName(const std::string& path) {
  std::string absolute = path;
  if (path.empty() || path[0] != '/') {
    std::vector<char> cwd(4096);
    while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
      if (errno != ERANGE) return path;
      cwd.resize(cwd.size() * 2);
    }
    absolute = std::string(cwd.data()) + "/" + path;
  }
  // Drop "." steps and repeated delimiters; ".." stays, since it follows links.
  std::string result;
  for (const std::string& step : SplitAt(absolute, '/')) {
    if (!step.empty() && step != ".") result.append("/").append(step);
  }
  if (result.empty()) result.push_back('/');
  if (absolute.size() > 1 && absolute.back() == '/' && result != "/") result += "/";
  return result;
}

namespace {

std::string SearchPath(const std::string& name) {
  const char* path_variable = std::getenv("PATH");
  if (path_variable == nullptr) return "";
  for (std::string candidate : SplitAt(path_variable, ':')) {
    if (candidate.empty()) candidate.push_back('.');
    candidate.append("/").append(name);
    if (FileExists(candidate) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

std::string ProcSelfExe() {
  std::vector<char> buffer(4096);
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  return n > 0 ? std::string(buffer.data(), static_cast<std::size_t>(n)) : "";
}

}  // namespace

std::string FinalPathName(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return FullPathName(path);
  std::string result(resolved);
  std::free(resolved);
  return result;
}

std::string ExecutablePath(const char* argv0) {
  const std::string name = argv0 != nullptr ? argv0 : "";
  std::string found;
  if (name.find('/') != std::string::npos) {
    found = name;
  } else if (!name.empty()) {
    found = SearchPath(name);
  }
  if (found.empty() || !FileExists(found)) return ProcSelfExe();
  return FullPathName(found);
}

std::vector<std::string> Arguments(int argc, char** argv) {
  return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

std::vector<bool> ArgumentsToExpand(int argc, char**) {
  return std::vector<bool>(argc > 1 ? static_cast<std::size_t>(argc - 1) : 0, false);
}

// The address addr2line takes is the code address less the load bias of the
// image that holds it: the image's base for a position-independent
// executable, 0 for one linked at a fixed address (a static build). Found
// through the program headers, which a static executable has too.
std::uintptr_t ImageOffset(const void* pc) {
  struct Search {
    std::uintptr_t pc;
    std::uintptr_t offset = 0;
  } search{reinterpret_cast<std::uintptr_t>(pc)};
  if (pc == nullptr) return 0;
  ::dl_iterate_phdr(
      [](dl_phdr_info* image, std::size_t, void* data) {
        auto* s = static_cast<Search*>(data);
        for (ElfW(Half) i = 0; i < image->dlpi_phnum; ++i) {
          const ElfW(Phdr)& segment = image->dlpi_phdr[i];
          const std::uintptr_t start = image->dlpi_addr + segment.p_vaddr;
          if (segment.p_type == PT_LOAD && s->pc >= start && s->pc - start < segment.p_memsz) {
            s->offset = s->pc - image->dlpi_addr;
            return 1;
          }
        }
        return 0;
      },
      &search);
  return search.offset;
}

int ProcessorCount() {
  cpu_set_t allowed;
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    return std::max(CPU_COUNT(&allowed), 1);
  }
  return static_cast<int>(std::max(::sysconf(_SC_NPROCESSORS_ONLN), 1L));
}

struct Thread::Running {
  std::function<void()> body;
  cpu_set_t allowed;
  bool confined = false;  // allowed holds the process's processors
  pthread_t thread;
};

namespace {

void* RunThread(void* running) {
  auto& self = *static_cast<Thread::Running*>(running);
  if (self.confined) ::pthread_setaffinity_np(::pthread_self(), sizeof self.allowed, &self.allowed);
  self.body();
  return nullptr;
}

// The allowed processor a new thread begins on: the next one, for each
// thread started, of those that are not the calling thread's; -1 where there
// is none.
int ProcessorForNewThread(const cpu_set_t& allowed) {
  static std::atomic<unsigned> started{0};
  const int here = ::sched_getcpu();
  std::vector<int> others;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (cpu != here && CPU_ISSET(cpu, &allowed)) others.push_back(cpu);
  }
  if (others.empty()) return -1;
  return others[started.fetch_add(1) % others.size()];
}

}  // namespace

Thread::Thread(std::function<void()> body) : running_(new Running{std::move(body), {}, false, {}}) {
  Running& running = *running_;
  running.confined = ::sched_getaffinity(0, sizeof running.allowed, &running.allowed) == 0;
  pthread_attr_t attributes;
  ::pthread_attr_init(&attributes);
  const int cpu = running.confined ? ProcessorForNewThread(running.allowed) : -1;
  if (cpu >= 0) {
    cpu_set_t first;
    CPU_ZERO(&first);
    CPU_SET(cpu, &first);
    ::pthread_attr_setaffinity_np(&attributes, sizeof first, &first);
  }
  int error = ::pthread_create(&running.thread, &attributes, RunThread, &running);
  // A processor taken offline meanwhile, or a system (an emulator) that
  // cannot place threads: begin anywhere.
  if (error != 0 && cpu >= 0) {
    ::pthread_attr_destroy(&attributes);
    ::pthread_attr_init(&attributes);
    error = ::pthread_create(&running.thread, &attributes, RunThread, &running);
  }
  ::pthread_attr_destroy(&attributes);
  if (error != 0) throw std::system_error(error, std::generic_category(), "pthread_create");
}

Thread::~Thread() { ::pthread_join(running_->thread, nullptr); }

// The user-facing side

bool SlashStartsSwitches() { return false; }

void DetachConsole() {}

bool StartedWithoutConsole() { return false; }

std::string AnsiToOem(const std::string& text) { return text; }

bool WriteStandardError(const std::string& text) {
  return std::fwrite(text.data(), 1, text.size(), stderr) == text.size() &&
         std::fflush(stderr) == 0;
}

bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

bool ShowErrorBox(const std::string& text, const std::string& caption) {
  // A run from a terminal or a script must never wait for a box.
  if (StandardErrorIsTerminal()) return false;
  if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) return false;
  if (SearchPath("zenity").empty()) return false;
  // Started directly with an argument vector: the text never meets a shell.
  const std::string title = "--title=" + caption;
  const std::string message = "--text=" + text;
  std::vector<char*> argv = {const_cast<char*>("zenity"),        const_cast<char*>("--error"),
                             const_cast<char*>(title.c_str()),   const_cast<char*>("--no-markup"),
                             const_cast<char*>(message.c_str()), nullptr};
  pid_t pid;
  if (::posix_spawnp(&pid, "zenity", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  // A box that could not be shown (no usable display) leaves the report to
  // standard error.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

const char* LineEnd() { return "\n"; }

}  // namespace quern::os
