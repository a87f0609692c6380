// What the commands of the quernpack command share: their options, their
// messages, and what a failure or a backup says.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "lod/LOD.h"
#include "platform/Os.h"
#include "support/Exceptions.h"
#include "support/SafeFileNames.h"
#include "support/WorkPool.h"

namespace quern {

namespace messages {
// Added to the complaint about an entry that cannot be backed up.
inline constexpr char kNoBackupOption[] = "; --no-backup goes on without a backup";
// Why a ".bmp" file shorter than the headers it needs is not stored.
inline constexpr char kBmpTooShort[] =
    "too short to be a BMP file: its headers end before they should";
inline constexpr char kExtractOverlap[] =
    "nothing extracted: entries that share stored bytes are damage; name the entries to "
    "extract (\"quernpack check\" lists the pairs)";
inline constexpr char kSeeHelp[] = "Run \"%s --help\" for more.";
inline constexpr char kUnknownCommand[] = "unknown command; the commands are %s";
inline constexpr char kUnknownCommandNear[] =
    "unknown command; did you mean \"%s\"? The commands are %s";
inline constexpr char kShortUsage[] =
    "Usage: quernpack COMMAND ARGUMENTS...\n"
    "The commands are %s.\n"
    "Run \"quernpack --help\" for more, \"quernpack COMMAND --help\" for a command's.";
inline constexpr char kCommandWithoutConsole[] =
    "quernpack.exe is the Quernpack command, which runs in a console.\n\n"
    "To store files by dragging them onto an exe: copy quernpack.exe into the "
    "archive's folder and rename the copy to the archive's name (h3bitmap.exe for "
    "h3bitmap.lod); drag files onto that copy.\n\n"
    "To list, extract, add, remove, rename, copy or restore entries, to check or "
    "compact an archive, or to compare archives and apply patches (diff, apply, show): open a "
    "command prompt and run \"quernpack --help\".";
inline constexpr char kNotBackedUpOlderKept[] = "not backed up: an older backup of it is kept";
inline constexpr char kWindowsNameWarning[] = "warning: %s; such a file cannot be made on Windows";
inline constexpr char kNotAFolder[] = "not a folder; -C names the folder to write into";
inline constexpr char kFolderInTheWay[] =
    "is a folder, which is never replaced; move it away, or extract into another folder with -C";
inline constexpr char kAddArchiveItself[] = "not stored: it is the archive itself";
inline constexpr char kAddSameEntry[] =
    "\"%s\" and \"%s\" would both be the entry \"%s\"; nothing stored: leave one of them out";
inline constexpr char kCopyOverlap[] =
    "nothing copied: entries that share stored bytes are damage; name the entries to copy "
    "(\"quernpack check\" lists the pairs)";
inline constexpr char kRestoreSameEntry[] =
    "\"%s\" and \"%s\" would both be the entry \"%s\"; nothing restored: move one of them out "
    "of the backup folder";
inline constexpr char kCopySameName[] =
    "not copied: \"%s\" before it has the same name, and an archive holds one entry of each "
    "name (\"quernpack check %s\" lists the archive's faults)";
inline constexpr char kRestoreBackupIsLink[] =
    "it is a symbolic link, not a backup, and restore reads no file through a link; remove the "
    "link";
}  // namespace messages

struct CommandOptions {
  std::string archive;
  // Entry names or patterns (extract, remove, copy, restore), or files (add).
  std::vector<std::string> names;
  // rename: the entry's old and new names.
  std::string old_name;
  std::string new_name;
  bool keep_existing = false;
  bool recursive = false;
  bool long_listing = false;
  std::string directory = ".";
  // extract: pictures as PCX or PNG files instead of BMP.
  bool pcx = false;
  bool png = false;
  bool raw = false;
  // add, diff: PNG files that hold what an entry cannot are flattened
  // rather than refused (see DecodePng).
  bool flatten = false;
  bool force = false;
  bool no_backup = false;
  bool overwrite_backup = false;
  bool quiet = false;
  // The second archive or folder: copy's TARGET, diff's NEW.
  std::string other;
  // diff: the patch to write ("" for none); apply: the patch to apply.
  std::string patch;
  bool json = false;
  bool dry_run = false;
  // add, diff: read the files that symbolic links inside folders lead to.
  bool follow_links = false;
  // add, extract, check, restore, diff: threads that pack or unpack the batch's
  // entries (see InOrder); 0 for one per processor.
  int jobs = 0;
  // apply, add, remove, rename, copy, restore: the undo patch to write ("" for
  // none; UndoPatch).
  std::string undo;
};

// The threads a batch packs or unpacks on: options.jobs, or one per
// processor the process may run on.
inline int BatchJobs(const CommandOptions& options) {
  return options.jobs > 0 ? options.jobs : os::ProcessorCount();
}

// Each command answers its exit status (Command.h). Failures that end the
// whole command are raised; RunCommand reports them under the archive's name,
// as trouble where there is no archive to work on (IsNoArchive).
int ListCommand(const CommandOptions& options);
int ExtractCommand(const CommandOptions& options);
int AddCommand(const CommandOptions& options);
int RemoveCommand(const CommandOptions& options);
int CheckCommand(const CommandOptions& options);
int CompactCommand(const CommandOptions& options);
int RenameCommand(const CommandOptions& options);
int CopyCommand(const CommandOptions& options);
int RestoreCommand(const CommandOptions& options);
// diff answers 0 for the same contents or a patch written, 1 for
// differences, 2 for trouble.
int DiffCommand(const CommandOptions& options);
int ApplyCommand(const CommandOptions& options);
// show answers 2 for a file that is no patch, as for one that is no archive.
int ShowCommand(const CommandOptions& options);

// What a failure says to a person: what is wrong with a damaged archive,
// the system's reason and its number for a failed system call, else the
// failure's message; for an entry that cannot be backed up, also how to go
// on.
std::string Reason(const Exception& failure);
// Complains that entry name of the archive at subject could not be handled,
// for failure; the entry is named once, by the subject or by a damaged
// entry's own detail.
void ComplainAboutEntry(const std::string& subject, const std::string& name,
                        const Exception& failure);

// What the line of an entry that was replaced or removed says of its backup:
// ", backup PATH" where one was written; where none was (an older backup of
// the name kept), "; " and kNotBackedUpOlderKept; nothing with --no-backup.
std::string BackupNote(const std::string& backup, const CommandOptions& options);

// The counts of a summary line, each with what it counts: {3, "stored"}.
using Tally = std::vector<std::pair<int, const char*>>;
// The line that ends a change: "3 stored, 1 replaced, 2 unchanged, 0 failed".
std::string TallyLine(const Tally& counts);

// Names under subject each pair of entries that share stored bytes where one
// of them is among chosen; true when there is one. Such records are damage,
// and reading them one by one could read one stretch of bytes once per
// record: no command copies, compares or extracts them.
bool ReportOverlaps(const TLOD& archive, const std::vector<std::int32_t>& chosen,
                    const std::string& subject);
// The same for every entry of the archive.
bool ReportOverlaps(const TLOD& archive, const std::string& subject);

// Why a file could not be stored, for a person: a picture that is short,
// empty, no picture at all or one an entry cannot hold said so in plain
// words, anything else its reason.
std::string FileReason(const std::string& file, const Exception& failure);

// Whether the entry, or an entry of the type, is a picture (types 16 and
// 17), which extract writes as a BMP, PCX or PNG file.
bool IsPicture(const TLodEntry& entry);
bool IsPictureType(std::int32_t type);

}  // namespace quern
