// The operating system as the rest of the tool sees it: files with sharing
// locks, attributes, folders, paths, the last error and its text, the running
// executable, and the user-facing message channels. One implementation per
// platform (OsPosix.cpp, OsWindows.cpp); nothing outside platform/ calls the
// system directly.
#pragma once

#include <cstdint>
#include <string>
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

enum class Access { kRead, kWrite, kReadWrite };
// What other programs may do with the file while it is open: kShared lets
// others read and write it (and take shared locks); kDenyWrite lets others
// read it but keeps writers out; kExclusive keeps every other locking opener
// out; kNone takes no lock at all.
enum class Sharing { kNone, kShared, kDenyWrite, kExclusive };
enum class Disposition { kOpenExisting, kCreateNew, kCreateAlways };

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
  // is held elsewhere is waited for, up to kLockWaitSeconds.
  static File Open(const std::string& path, Access access, Sharing sharing,
                   Disposition disposition);
  // Creates a new file with a unique name that starts with prefix (a path)
  // and stores that name in *path.
  static File CreateTemporary(const std::string& prefix, std::string* path);

  bool IsOpen() const { return handle_ != kNoHandle; }
  // -1 on failure.
  std::int64_t Size() const;
  // The new position, or -1 on failure. origin: 0 start, 1 current, 2 end.
  std::int64_t Seek(std::int64_t offset, int origin);
  // Bytes moved (fewer only at the end of the file), or -1 on failure.
  std::int64_t Read(void* buffer, std::int64_t count);
  std::int64_t Write(const void* buffer, std::int64_t count);
  // Cuts or extends the file to size bytes; false on failure.
  bool SetSize(std::int64_t size);
  // Makes what was written reach the disk before it returns (the data and
  // whatever metadata is needed to read it back); false on failure.
  bool Sync();
  // Closes now; false when the close reported a failure.
  bool Close();

 private:
  // The system's own handle, held as an opaque value: a descriptor on POSIX,
  // a HANDLE on Windows. kNoHandle matches both systems' "invalid" value.
  using Handle = std::intptr_t;
  static constexpr Handle kNoHandle = -1;
  explicit File(Handle handle) : handle_(handle) {}
  Handle handle_ = kNoHandle;
};

// Attributes. Each answers false when the path cannot be examined.
bool FileExists(const std::string& path);       // an ordinary file, not a folder
bool DirectoryExists(const std::string& path);  // a folder
bool PathExists(const std::string& path);       // anything at all
// Makes an existing file writable; false when there is no such file.
bool ClearReadOnly(const std::string& path);

// Creates one folder; a folder that exists already (made meanwhile by another
// program, say) counts as created.
bool CreateDirectory(const std::string& path);
// Moves from over to, replacing whatever file is at to.
bool ReplaceFile(const std::string& from, const std::string& to);
// Moves from to to only where no file is at to; false (LastError() says the
// file exists) when something is there already.
bool MoveNoReplace(const std::string& from, const std::string& to);
bool RemoveFile(const std::string& path);
// Makes the folder's entries (files created, renamed or removed in it) reach
// the disk; true where the system keeps them durable by itself.
bool SyncDirectory(const std::string& path);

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
// The running executable's full path, from the name it was started by
// (argv[0], looked up through PATH when it holds no delimiter); symbolic links
// are not resolved, so a link chooses its own name.
std::string ExecutablePath(const char* argv0);
// The command-line arguments after the program's name, as main received them
// (a platform may take them from the system instead).
std::vector<std::string> Arguments(int argc, char** argv);
// The offset of a code address inside its executable image; 0 if unknown.
std::uintptr_t ImageOffset(const void* pc);

// The user-facing side.
void DetachConsole();
std::string AnsiToOem(const std::string& text);
// Writes text to the standard error stream; false when it could not.
bool WriteStandardError(const std::string& text);
// Shows text in a modal error box with the caption and returns when the user
// closes it; false when no box could be shown (no display, no dialog program).
bool ShowErrorBox(const std::string& text, const std::string& caption);
// The line end of the system's text files and messages.
const char* LineEnd();

}  // namespace quern::os
