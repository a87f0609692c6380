// The operating system as the rest of the tool sees it: files with sharing
// locks, attributes, folders, paths, the last error and its text, the running
// executable, and the user-facing message channels. One implementation per
// platform (OsPosix.cpp, OsWindows.cpp); nothing outside platform/ calls the
// system directly.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quern::os {

using ErrorCode = std::uint32_t;

// The calling thread's last error code, as the failed call left it.
ErrorCode LastError();
void SetLastError(ErrorCode code);
// The system's text for an error code, without trailing line breaks.
std::string ErrorText(ErrorCode code);
// Set by File::Open when a lock could not be had within kLockWaitSeconds.
extern const ErrorCode kErrorLockTimeout;
inline constexpr int kLockWaitSeconds = 30;
// Set by File::Open for something that is not an ordinary file (a pipe, a
// device, a socket) or, where links are refused, for a symbolic link.
extern const ErrorCode kErrorNotRegularFile;

enum class Access { kRead, kWrite, kReadWrite };
// What other programs may do with the file while it is open: kShared lets
// others read and write it (and take shared locks); kDenyWrite lets others
// read it but keeps writers out; kExclusive keeps every other locking opener
// out, but lets the file be moved or replaced (ReplaceFile) while it is held,
// as POSIX locks always do; kNone takes no lock at all.
enum class Sharing { kNone, kShared, kDenyWrite, kExclusive };
enum class Disposition { kOpenExisting, kCreateNew, kCreateAlways };
// Whether File::Open of an existing file goes through a symbolic link (on
// Windows any reparse point) at the path itself. A file is never created or
// emptied through one, whatever this says.
enum class Links { kFollow, kRefuse };

// An open file. Move-only; the destructor closes it.
class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // On failure the result is not open and LastError() tells why. A lock that
  // is held elsewhere is waited for, up to kLockWaitSeconds, and so is a file
  // that ReplaceFile is replacing. Only an ordinary file opens: a folder
  // fails with the system's "is a directory" error, anything else (a pipe,
  // whose opening would wait for a writer, a device) with
  // kErrorNotRegularFile, never waiting.
  static File Open(const std::string& path, Access access, Sharing sharing, Disposition disposition,
                   Links links = Links::kFollow);
  // Creates a new file with a unique name that starts with prefix (a path)
  // and stores that name in *path. The file is held exclusively until it is
  // closed, so RemoveUnusedFile leaves it alone meanwhile.
  static File CreateTemporary(const std::string& prefix, std::string* path);

  bool IsOpen() const { return handle_ != kNoHandle; }
  // -1 on failure.
  std::int64_t Size() const;
  // The new position, or -1 on failure. origin: 0 start, 1 current, 2 end.
  std::int64_t Seek(std::int64_t offset, int origin);
  // Bytes moved (fewer only at the end of the file), or -1 on failure.
  std::int64_t Read(void* buffer, std::int64_t count);
  // Reads count bytes at offset, whatever the position: bytes moved (fewer
  // only at the end of the file), or -1 on failure. Several threads may read
  // one file this way at once, as long as none uses Read or Seek meanwhile:
  // on Windows each call moves the position.
  std::int64_t ReadAt(std::int64_t offset, void* buffer, std::int64_t count) const;
  std::int64_t Write(const void* buffer, std::int64_t count);
  // Cuts or extends the file to size bytes; false on failure.
  bool SetSize(std::int64_t size);
  // Makes what was written reach the disk before it returns (the data and
  // whatever metadata is needed to read it back); false on failure.
  bool Sync();
  // True when path names this open file still, and not a file that another
  // program put in its place since it was opened.
  bool IsAt(const std::string& path) const;
  // True when this file belongs to the user running the program or to the
  // user who owns other: not to a third user, who may have put it in a
  // shared folder. False when either owner cannot be told.
  bool BelongsToUserOrOwnerOf(const File& other) const;
  // Closes now; false when the close reported a failure.
  bool Close();

 private:
  friend class Folder;
  // The system's own handle, held as an opaque value: a descriptor on POSIX,
  // a HANDLE on Windows. kNoHandle matches both systems' "invalid" value.
  using Handle = std::intptr_t;
  static constexpr Handle kNoHandle = -1;
  File(Handle handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  Handle handle_ = kNoHandle;
  std::string path_;  // as opened; what a FileWatcher is told
};

// A folder held open, so that every file reached through it is in the folder
// that was at its path when it was opened: another program that moves the
// folder away afterwards and puts something else (a link to a folder of
// its choosing, say) at that path changes nothing for the holder. On POSIX
// every call inside it is made relative to its descriptor; on Windows the
// folder cannot be moved or removed while it is held, and its files are
// reached by path, never through a reparse point. Move-only; the
// destructor lets the folder go. The watcher (see WatchFileChanges) hears
// each change inside it under Path() + name.
class Folder {
 public:
  Folder() = default;
  ~Folder();
  Folder(Folder&& other) noexcept;
  Folder& operator=(Folder&& other) noexcept;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  // Opens the folder at path, never through a symbolic link (on Windows any
  // reparse point) at path itself. On failure, a link or anything but a
  // folder at path included, the result is not open and LastError() says why.
  static Folder Open(const std::string& path);

  bool IsOpen() const { return handle_ != File::kNoHandle; }
  // The path it was opened by, with a delimiter at its end.
  const std::string& Path() const { return path_; }

  // What is at name in the folder, never following a link there.
  enum class Kind { kNone, kFile, kLink, kOther };
  Kind KindOf(const std::string& name) const;
  // File::Open of the file name in the folder, with Links::kRefuse.
  File OpenFile(const std::string& name, Access access, Sharing sharing,
                Disposition disposition) const;
  // File::CreateTemporary in the folder: prefix and *name are names in it.
  File CreateTemporary(const std::string& prefix, std::string* name) const;
  // Creates a new file in the folder that has no name yet: no other program
  // sees it, and a crash leaves nothing of it, until Name or Place gives it
  // one. Not open, LastError() saying why, where the system or the folder's
  // file system makes no such file (Windows makes none), once a naming has
  // failed for any reason but a name taken (the system may make such files
  // and refuse to name them), and while a FileWatcher is installed, which
  // hears of files by their names. Name and Place are not heard either.
  File CreateUnnamed() const;
  // Gives a file from CreateUnnamed the name in the folder, only where
  // nothing is there: false, LastError() saying the file exists, when
  // something is (a link, a folder, anything).
  bool Name(const File& file, const std::string& name) const;
  // Gives a file from CreateUnnamed the name in the folder, replacing
  // whatever is there as Replace does: where something is, the file first
  // takes a temporary name beginning with prefix (as CreateTemporary's),
  // held as theirs is, and then name's place.
  bool Place(const File& file, const std::string& name, const std::string& prefix) const;
  // ReplaceFile, RemoveFile and RemoveUnusedFile of names in the folder.
  bool Replace(const std::string& from, const std::string& to) const;
  // MoveNoReplace of names in the folder.
  bool MoveNoReplace(const std::string& from, const std::string& to) const;
  bool Remove(const std::string& name) const;
  bool RemoveUnused(const std::string& name) const;
  // The names in the folder ("." and ".." left out); empty when it cannot
  // be read.
  std::vector<std::string> Entries() const;
  // SyncDirectory of the folder.
  bool Sync() const;
  // Starts writing what was written to the file name to the disk, without
  // waiting for it, so that a SyncFiles to come waits less (on Linux;
  // elsewhere it does nothing). It promises nothing, so the watcher does not
  // hear of it; false where it could not start. Any thread may call it.
  bool StartWriteback(const std::string& name) const;
  // Makes what was written to the files names in the folder reach the disk,
  // as File::Sync does for one; several at once where the system can (on
  // Linux one sync of the folder's file system, which costs about what one
  // file's costs), one by one elsewhere. false on failure.
  bool SyncFiles(const std::vector<std::string>& names) const;

 private:
  File::Handle handle_ = File::kNoHandle;
  std::string path_;
};

// Attributes. Each answers false when the path cannot be examined.
// FileExists and File::Open also see a file that ReplaceFile is replacing
// (see there), and put one back that a run which ended mid-way left aside.
bool FileExists(const std::string& path);       // an ordinary file, not a folder
bool DirectoryExists(const std::string& path);  // a folder
bool PathExists(const std::string& path);       // anything at all, a dangling link too
// A symbolic link (on Windows any reparse point), dangling or not.
bool IsLink(const std::string& path);
// Which file a path leads to, every link followed: two paths of one file or
// folder (a second name of it too) have equal identities. Nothing where the
// path cannot be examined. Nothing is opened for reading, so a file held
// exclusively, by this program too, is told as well.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  bool operator==(const FileIdentity&) const = default;
};
std::optional<FileIdentity> IdentityOf(const std::string& path);
// Whether both paths lead to one file (see IdentityOf); false where either
// cannot be examined.
inline bool IsSameFile(const std::string& a, const std::string& b) {
  const std::optional<FileIdentity> first = IdentityOf(a);
  if (!first) return false;
  const std::optional<FileIdentity> second = IdentityOf(b);
  return second && *first == *second;
}
// Makes an existing ordinary file writable; false when there is no such file.
// A link at path is left alone, and so is what it points to.
bool ClearReadOnly(const std::string& path);

// Creates one folder; a folder that exists already (made meanwhile by another
// program, say) counts as created.
bool CreateDirectory(const std::string& path);
// Moves from over to, replacing whatever file is at to, even one that is held
// open with kExclusive (by this program too). Where the system cannot replace
// an open file (Windows), the held file is first moved aside under a name of
// its own beside it, and put back if from cannot take its place; it is
// deleted once it is closed.
bool ReplaceFile(const std::string& from, const std::string& to);
// Moves from to to only where no file is at to; false (LastError() says the
// file exists) when something is there already.
bool MoveNoReplace(const std::string& from, const std::string& to);
bool RemoveFile(const std::string& path);
// Removes a file that no program holds open with a lock; false, and the file
// left alone, when one does (or it cannot be removed).
bool RemoveUnusedFile(const std::string& path);
// The names in a folder ("." and ".." left out); empty when it cannot be read.
std::vector<std::string> DirectoryEntries(const std::string& path);
// Makes the folder's entries (files created, renamed or removed in it) reach
// the disk; true where the system keeps them durable by itself.
bool SyncDirectory(const std::string& path);

// A watch on the calls that change files, for tests that simulate crashes and
// failing disks. Each of these calls announces itself before it does
// anything: File::Write (the file's path, its position and the bytes),
// File::SetSize, File::Sync, ReplaceFile and MoveNoReplace (path is the file
// moved, to where it goes), RemoveFile, RemoveUnusedFile, CreateDirectory and
// SyncDirectory, and the same calls of a Folder (with its path before each
// name).
// The watcher answers whether the call goes ahead; a call it refuses fails
// with the error code the watcher set through SetLastError.
struct FileChange {
  enum class Kind { kWrite, kSetSize, kSync, kMove, kRemove, kSyncDirectory, kCreateDirectory };
  Kind kind;
  std::string_view path;
  std::string_view to = {};     // kMove: the new name
  std::int64_t offset = 0;      // kWrite: where the bytes go; kSetSize: the size
  const void* bytes = nullptr;  // kWrite
  std::int64_t count = 0;       // kWrite
};

class FileWatcher {
 public:
  virtual ~FileWatcher() = default;
  virtual bool Allow(const FileChange& change) = 0;
};

namespace detail {
inline FileWatcher* file_watcher = nullptr;
}

// Installs watcher (nullptr: none) for every later call and returns the one it
// replaces. The caller keeps the watcher alive while it is installed.
inline FileWatcher* WatchFileChanges(FileWatcher* watcher) {
  return std::exchange(detail::file_watcher, watcher);
}
inline bool Watched() { return detail::file_watcher != nullptr; }
// For the implementations: true when the change may go ahead.
inline bool Announce(const FileChange& change) {
  return detail::file_watcher == nullptr || detail::file_watcher->Allow(change);
}

// Paths.
char PathDelimiter();
// The delimiter, and on Windows "/" as well, which every file call takes.
bool IsPathDelimiter(char c);
// Whether a path's file-name part begins after c: a delimiter, or on Windows
// the colon of a drive ("C:Sky.bmp").
bool EndsFolderPart(char c);
// The absolute form of a path, "." steps and repeated delimiters removed,
// symbolic links left as they are.
std::string FullPathName(const std::string& path);
// The absolute path of the file itself that path leads to, every symbolic
// link on the way followed; FullPathName(path) where that cannot be worked
// out (say, nothing is there).
std::string FinalPathName(const std::string& path);
// The running executable's full path, from the name it was started by
// (argv[0], looked up through PATH when it holds no delimiter); symbolic links
// are not resolved, so a link chooses its own name.
std::string ExecutablePath(const char* argv0);
// The command-line arguments after the program's name, as main received them
// (a platform may take them from the system instead).
std::vector<std::string> Arguments(int argc, char** argv);
// For each of Arguments' arguments, whether a shell would expand it as a
// pattern of file names: on Windows, whose shell leaves that to programs,
// each one with a "*" or "?" outside quotes; elsewhere none, since the shell
// has done it before the program starts.
std::vector<bool> ArgumentsToExpand(int argc, char** argv);
// The offset of a code address inside its executable image; 0 if unknown.
std::uintptr_t ImageOffset(const void* pc);
// The processors this process may run on (those it is confined to, say by
// taskset or a container), at least 1.
int ProcessorCount();

// A thread of the process's own that runs body and is waited for when it
// goes. Where the process may run on more than one processor, the thread
// begins on another one than its creator's, the next allowed one for each
// thread started: a system may queue a new thread behind the thread that
// made it until that one's time slice ends (3 ms, measured), while the
// other processors idle. Once running, it may run anywhere allowed.
class Thread {
 public:
  explicit Thread(std::function<void()> body);
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // The system's side of it.
  struct Running;

 private:
  std::unique_ptr<Running> running_;
};

// Whether a command-line switch may begin with "/" as well as "-" (Windows).
bool SlashStartsSwitches();

// The user-facing side.
void DetachConsole();
// Whether the process got a console that no other program shares: Windows
// made one for it because it was started from Explorer (say, a file dragged
// onto it), not from a command prompt. False on systems without consoles.
bool StartedWithoutConsole();
std::string AnsiToOem(const std::string& text);
// Whether standard error goes to a terminal that a person watches.
bool StandardErrorIsTerminal();
// Writes text to the standard error stream, each line ending as the system's
// lines do (LineEnd); false when it could not.
bool WriteStandardError(const std::string& text);
// Shows text in a modal error box with the caption and returns when the user
// closes it; false when no box could be shown (no display, no dialog program)
// or, on POSIX systems, when standard error is a terminal, where the text
// belongs instead.
bool ShowErrorBox(const std::string& text, const std::string& caption);
// The line end of the system's text files and messages.
const char* LineEnd();

}  // namespace quern::os
