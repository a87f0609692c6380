// Whole-file and folder helpers over the system interface. Every failed
// system call becomes an EOSError carrying the system's code and text.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/Os.h"
#include "support/Exceptions.h"
#include "support/Streams.h"

namespace quern {

namespace messages {
inline constexpr char kSystemError[] = "System Error.  Code: %d.%s%s";
inline constexpr char kUnknownSystemError[] = "A call to an OS function failed";
inline constexpr char kFileTooLarge[] = "The file \"%s\" is too large (2 GiB or more)";
// A file as the subject of kTooLargeForBuild.
inline constexpr char kFileSubject[] = "The file \"%s\"";
inline constexpr char kNotAnOrdinaryFile[] =
    "\"%s\" is not an ordinary file (it is a pipe, a device or a socket), so it is not read; "
    "name an ordinary file instead";
}  // namespace messages

// Raises EOSError for the last error the system recorded: "System Error.
// Code: %d." with the system's text on the next line, or "A call to an OS
// function failed" when the code is 0. The address is the caller's.
[[noreturn, gnu::noinline]] void RaiseLastSystemError();

// Opens a file; for the creating dispositions the missing folders of its path
// are made first. On failure the result is not open and the last error says
// why.
os::File CreateFileWithFolders(const std::string& name, os::Access access, os::Sharing sharing,
                               os::Disposition disposition);

// Creates dir and every missing folder above it, outermost first. True when
// the folder exists afterwards; an empty name counts as existing.
bool CreateFolderPath(const std::string& dir);

// Makes an existing file writable; does nothing when there is none.
void ClearReadOnly(const std::string& name);

// Raises, naming the file, what reading a file of size bytes at name whole
// raises: kFileTooLarge at 2 GiB or more, kTooLargeForBuild above what the
// build holds in memory (see kMaxMemorySize).
void CheckWholeFileSize(std::int64_t size, const std::string& name);
// Reads a whole file. Files too large to be held (CheckWholeFileSize) are
// refused, and so is anything but an ordinary file or a folder (EOSError
// naming it).
TByteDynArray LoadFileBytes(const std::string& name);
std::string LoadFileText(const std::string& name);
// Opens a file to be read piece by piece, as LoadFileBytes opens it; a file of
// 2 GiB or more is refused as LoadFileBytes refuses it.
TFileStream OpenFileStream(const std::string& name);
// Reads the whole of a file already open for reading, from its start, as
// LoadFileBytes does; name is the file's for the messages.
TByteDynArray ReadFileBytes(os::File& file, const std::string& name);
// The CRC-32 of the size bytes of file from its start, read a piece at a
// time into *crc; false when they cannot all be read.
bool FileCrc(os::File& file, std::int64_t size, std::uint32_t* crc);

// Writes a whole file, making missing folders and replacing an existing file,
// read-only or not. The bytes go to a temporary file beside the target, which
// is made durable and then takes the target's place (the folder made durable
// after it), so a failure or a crash leaves the old file or the new one. The
// temporary file is hidden: ".NAME.quern-tmp.XXXXXX".
void SaveFileBuffer(const std::string& name, const void* bytes, std::int64_t count);
void SaveFileBytes(const std::string& name, const TByteDynArray& bytes);
void SaveFileText(const std::string& name, const std::string& text);
// Files saved into a held folder in two steps, so that many cost one
// durable point: WriteTemporaryIn writes each into a hidden temporary file in
// the folder (not yet durable), and PlaceFilesIn makes them all durable
// together, moves each to its name (replacing whatever file or link is
// there) and makes the folder durable once. A crash in between leaves only
// temporary files, which RemoveStaleTemporaries sweeps away.
struct TFileMove {
  std::string temporary;
  std::string name;
};
// write(stream) writes the contents in as many pieces as it likes, so that
// none of them is held whole. A failure removes the temporary file and passes
// on (a failed write as EOSError).
TFileMove WriteTemporaryIn(const os::Folder& folder, const std::string& name,
                           const std::function<void(TStream&)>& write);
// A failure raises EFCreateError naming the file that could not be placed,
// and removes every temporary file not moved yet.
void PlaceFilesIn(const os::Folder& folder, const std::vector<TFileMove>& files);
// Like SaveFileBuffer, but never replaces a file: false, and nothing written,
// when a file is at name already (also one made meanwhile by another program).
bool SaveNewFileBuffer(const std::string& name, const void* bytes, std::int64_t count);

// Writes a whole file under a new hidden temporary name beside name, as
// SaveFileBuffer names its temporary file, makes it durable and answers that
// name. A crash leaves a file that RemoveStaleTemporaries sweeps away.
std::string SaveTemporaryBeside(const std::string& name, const void* bytes, std::int64_t count);
// Moves the file from to the name to where nothing is there and makes the
// move durable; false, and from left as it is, when a file is at to (also one
// made meanwhile by another program). Other failures raise EOSError.
bool MoveToNewName(const std::string& from, const std::string& to);

// What marks the name of a save's temporary file.
inline constexpr char kTemporaryMark[] = ".quern-tmp";
// Writes a whole file into a held folder without waiting for the disk: for
// many files that a failed run can simply write again. write(stream) writes
// the contents, in as many pieces as it likes, into a new file that takes
// name only once write is done: one with no name at all until then where the
// system makes them (os::Folder::CreateUnnamed), else a hidden temporary file
// (see TemporaryPrefix). Never replaces what is at name unless replace is
// set: false, and nothing left, when something is there already (a file, a
// link, a folder). A file replaced is replaced by a rename, so a symbolic
// link at name is replaced, never written through. write may run twice: a
// file that the system made without a name but would not name is written
// again through a temporary file. A failed write raises EOSError, any other
// failure of write passes on; either way nothing of the new file is left,
// and what was at name stays.
bool WriteFileIn(const os::Folder& folder, const std::string& name,
                 const std::function<void(TStream&)>& write, bool replace);

// The hidden name a save gives its temporary file beside name; the system
// adds a unique ending.
std::string TemporaryPrefix(const std::string& name);
// Whether a file's name is that of a save's temporary file.
bool IsTemporaryName(const std::string& name);
// Removes the temporary files of saves in folder (a path ending in a
// delimiter, or "") that no program holds open: those of saves that a crash
// cut short.
void RemoveStaleTemporaries(const std::string& folder);
void RemoveStaleTemporaries(const os::Folder& folder);

// Moves the file from over the file to and makes the move durable. Failure
// raises EOSError and removes from.
void MoveOver(const std::string& from, const std::string& to);

// Shows text in an error message box with the caption; false where no box can
// be shown.
bool ShowMessageBox(const std::string& text, const std::string& caption);

// The folder part of a path, up to and including its last delimiter ("" when
// it has none), and the part after it.
std::string ExtractFilePath(const std::string& path);
std::string ExtractFileName(const std::string& path);

}  // namespace quern
