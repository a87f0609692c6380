// What the subcommands of the quernpack command share: their options, the
// way they speak to people, and the progress line.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "lod/LOD.h"
#include "support/Exceptions.h"
#include "support/SafeFileNames.h"

namespace quern {

inline constexpr char kCommandName[] = "quernpack";

namespace messages {
// Added to the complaint about an entry that cannot be backed up.
inline constexpr char kNoBackupOption[] = "; --no-backup goes on without a backup";
// Why a ".bmp" file shorter than the headers it needs is not stored.
inline constexpr char kBmpTooShort[] = "not a BMP file (too short to be one)";
inline constexpr char kNoSuchArchive[] = "no such archive";
inline constexpr char kArchiveNotAFile[] =
    "not a LOD archive (it is a folder or a device, not a file)";
inline constexpr char kExtractOverlap[] =
    "nothing extracted: entries that share stored bytes are damage; name the entries to "
    "extract (\"quernpack check\" lists the pairs)";
}  // namespace messages

struct CommandOptions {
  std::string archive;
  // Entry names or patterns (extract, remove, copy, restore), or files (add).
  std::vector<std::string> names;
  // rename: the entry's old and new names; copy: the archive copied into.
  std::string old_name;
  std::string new_name;
  std::string target;
  bool keep_existing = false;
  bool recursive = false;
  bool json = false;
  bool long_listing = false;
  std::string directory = ".";
  bool pcx = false;
  bool raw = false;
  bool force = false;
  bool no_backup = false;
  bool overwrite_backup = false;
  bool quiet = false;
};

// Each subcommand answers the exit status. Failures that end the whole
// command are raised; RunCommand reports them under the archive's name.
int ListCommand(const CommandOptions& options);
int ExtractCommand(const CommandOptions& options);
int AddCommand(const CommandOptions& options);
int RemoveCommand(const CommandOptions& options);
int CheckCommand(const CommandOptions& options);
int CompactCommand(const CommandOptions& options);
int RenameCommand(const CommandOptions& options);
int CopyCommand(const CommandOptions& options);
int RestoreCommand(const CommandOptions& options);

// Writes text to standard output as it is.
void Print(const std::string& text);
// "quernpack: SUBJECT: TEXT" on standard error.
void Complain(const std::string& subject, const std::string& text);
// What a failure says to a person: what is wrong with a damaged archive,
// else the failure's message; for an entry that cannot be backed up, also
// how to go on.
std::string Reason(const Exception& failure);

// Points archive at the existing archive file at path, which is not opened
// yet, and has every later reading prove that it is a LOD archive before
// anything touches it (TLOD::RequireSignature). A missing one (the command
// never creates one but to add to it) raises Exception kNoSuchArchive,
// anything but a file (a folder, a FIFO) kArchiveNotAFile.
void UseExisting(TLOD& archive, const std::string& path);

// The files that add stores for its arguments, in order: a file as it is, a
// folder as the files in it in name order (and, when recursive, those of its
// subfolders, but not of folders reached through a link); anything else as
// it is, for add to report.
std::vector<std::string> FilesToStore(const std::vector<std::string>& arguments, bool recursive);

// Why name cannot be the name of a stored entry ("" when it can): empty,
// longer than 15 bytes, or holding a control byte, "/", "\" or ":".
std::string UnstorableNameReason(const std::string& name);

// The indexes of the entries that the patterns select, in table order (all
// without patterns); each pattern that selects nothing is reported under
// subject and counted in *failures.
std::vector<std::int32_t> SelectEntries(const TLOD& archive,
                                        const std::vector<std::string>& patterns,
                                        const std::string& subject, int* failures);

// text as a JSON string, quotes included: bytes outside printable ASCII (and
// the quote and backslash) escaped, each byte as the code point of its value.
std::string JsonString(const std::string& text);

// The name as it may be shown on a terminal: control bytes as \xNN.
std::string Printable(const std::string& name);

// A progress line on standard error, shown only when that is a terminal and
// the work has taken half a second; cleared when the object goes.
class Progress {
 public:
  explicit Progress(std::string what);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  void Update(std::int64_t done, std::int64_t total);

 private:
  std::string what_;
  bool terminal_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace quern
