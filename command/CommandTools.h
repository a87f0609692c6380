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
#include "support/WorkPool.h"

namespace quern {

inline constexpr char kCommandName[] = "quernpack";

namespace messages {
// Added to the complaint about an entry that cannot be backed up.
inline constexpr char kNoBackupOption[] = "; --no-backup goes on without a backup";
// Why a ".bmp" file shorter than the headers it needs is not stored.
inline constexpr char kBmpTooShort[] =
    "too short to be a BMP file: its headers end before they should";
inline constexpr char kNoSuchArchive[] = "no such archive";
inline constexpr char kArchiveNotAFile[] =
    "not a LOD archive (it is a folder or a device, not a file)";
inline constexpr char kExtractOverlap[] =
    "nothing extracted: entries that share stored bytes are damage; name the entries to "
    "extract (\"quernpack check\" lists the pairs)";
inline constexpr char kSeeHelp[] = "Run \"%s --help\" for more.";
inline constexpr char kUnknownCommand[] = "unknown command; the commands are %s";
inline constexpr char kCommandWithoutConsole[] =
    "quernpack.exe is the Quernpack command, which runs in a console.\n\n"
    "To store files by dragging them onto an exe: copy quernpack.exe into the "
    "archive's folder and rename the copy to the archive's name (h3bitmap.exe for "
    "h3bitmap.lod); drag files onto that copy.\n\n"
    "To list, extract, add, remove, rename, copy or restore entries, to check or "
    "compact an archive, or to compare archives and apply patches (diff, apply): open a "
    "command prompt and run \"quernpack --help\".";
inline constexpr char kNoEntryMatches[] = "no entry matches \"%s\"";
inline constexpr char kNearestNames[] = "; the nearest names are %s";
inline constexpr char kTwinName[] =
    "the entry \"%s\" backs up or extracts to a file of the same name, and one file cannot "
    "hold both";
inline constexpr char kNotBackedUpOlderKept[] = "not backed up: an older backup of it is kept";
inline constexpr char kEntryNameTooLong[] =
    "its entry name \"%s\" is %s bytes long, and entry names hold at most 15 bytes";
inline constexpr char kNameRefused[] = "not stored: %s; rename the file";
inline constexpr char kWindowsNameWarning[] = "warning: %s; such a file cannot be made on Windows";
inline constexpr char kNotAFolder[] = "not a folder; -C names the folder to write into";
inline constexpr char kLinkLeftOut[] =
    "left out: it is a symbolic link (--follow-links reads what it leads to)";
inline constexpr char kAddArchiveItself[] = "not stored: it is the archive itself";
inline constexpr char kAddSameEntry[] =
    "\"%s\" and \"%s\" would both be the entry \"%s\"; nothing stored: leave one of them out";
inline constexpr char kNewArchiveTaken[] =
    "was made by another program meanwhile; nothing was stored into it: run the command again "
    "to store into that archive";
inline constexpr char kNewArchiveLost[] =
    "another program removed the new archive before it took its name; nothing was stored: run "
    "the command again";
inline constexpr char kCopyOverlap[] =
    "nothing copied: entries that share stored bytes are damage; name the entries to copy "
    "(\"quernpack check\" lists the pairs)";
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
  bool pcx = false;
  bool raw = false;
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
  // add, extract, check, restore: threads that pack or unpack the batch's
  // entries (see InOrder); 0 for one per processor.
  int jobs = 0;
};

// The threads a batch packs or unpacks on: options.jobs, or one per
// processor.
inline int BatchJobs(const CommandOptions& options) {
  return options.jobs > 0 ? options.jobs : ProcessorCount();
}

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
// diff answers 0 for the same contents, 1 for differences, 2 for trouble.
int DiffCommand(const CommandOptions& options);
int ApplyCommand(const CommandOptions& options);

// Everything the command says goes through these two, which show every name
// and path in it as Printable does: callers pass names as they are.
// Writes line (without its line end) and a line end to standard output.
void PrintLine(const std::string& line);
// "quernpack: SUBJECT: TEXT" on standard error, as one line.
void Complain(const std::string& subject, const std::string& text);
// A JSON document on standard output, line by line; JsonString leaves no
// control byte in its strings, so it comes out as written.
void PrintJson(const std::string& document);
// What a failure says to a person: what is wrong with a damaged archive,
// else the failure's message; for an entry that cannot be backed up, also
// how to go on.
std::string Reason(const Exception& failure);

// What the line of an entry that was replaced or removed says of its backup:
// ", backup PATH" where one was written; where none was (an older backup of
// the name kept), "; " and kNotBackedUpOlderKept; nothing with --no-backup.
std::string BackupNote(const std::string& backup, const CommandOptions& options);

// Points archive at the existing archive file at path, which is not opened
// yet, and has every later reading prove that it is a LOD archive before
// anything touches it (TLOD::RequireSignature). A missing one (the command
// never creates one but to add to it) raises Exception kNoSuchArchive,
// anything but a file (a folder, a FIFO) kArchiveNotAFile.
void UseExisting(TLOD& archive, const std::string& path);
// The archive a command stores into (add, copy): the existing archive at
// path, opened as UseExisting and TLOD::Open do, or, where nothing at all is
// at path, a new one built in a hidden temporary file beside it, which
// archive points at meanwhile. A new archive takes the name path only in
// Place, once something is stored into it, and never replaces a file that
// appeared there meanwhile; until then a crash leaves only a temporary file
// that later updates in the folder sweep away. The only way the command makes
// an archive.
class TargetArchive {
 public:
  // archive must outlive this object.
  TargetArchive(TLOD& archive, const std::string& path);
  // Removes a new archive that was never placed.
  ~TargetArchive();
  TargetArchive(const TargetArchive&) = delete;
  TargetArchive& operator=(const TargetArchive&) = delete;

  // Whether archive is a new one that has not taken its name yet.
  bool Building() const { return !temporary_.empty(); }
  // The file that holds the archive now: path, or the new one's temporary.
  const std::string& FileName() const { return Building() ? temporary_ : path_; }
  // Gives a new archive whose file holds entries the name path, durably,
  // and points archive at it where it pointed at the new one; one without
  // entries stays unplaced (and is made again where another run's sweep of
  // stray temporary files took it). Raises Exception kNewArchiveTaken where
  // a file appeared at path meanwhile, kNewArchiveLost where the new one
  // went with entries in it. Does nothing for an existing archive.
  void Place();

 private:
  TLOD& archive_;
  std::string path_;
  std::string temporary_;
};

// The files that add stores for its arguments, in order: a file as it is, a
// folder as the files in it in name order (and, when recursive, those of its
// subfolders, but not of folders reached through a link); anything else as
// it is, for add to report. A symbolic link inside a folder is left out,
// with a line on standard error, unless follow_links is set; one given as an
// argument is read.
std::vector<std::string> FilesToStore(const std::vector<std::string>& arguments, bool recursive,
                                      bool follow_links);

// Names under subject each pair of entries that share stored bytes where one
// of them is among chosen; true when there is one. Such records are damage,
// and reading them one by one could read one stretch of bytes once per
// record: no command copies, compares or extracts them.
bool ReportOverlaps(const TLOD& archive, const std::vector<std::int32_t>& chosen,
                    const std::string& subject);
// The same for every entry of the archive.
bool ReportOverlaps(const TLOD& archive, const std::string& subject);

// text as a JSON string, quotes included: bytes outside printable ASCII (and
// the quote and backslash) escaped, each byte as the code point of its value.
std::string JsonString(const std::string& text);

// Why a file could not be stored, for a person: a picture that is short,
// empty or no picture at all said so in plain words, anything else its
// reason.
std::string FileReason(const std::string& file, const Exception& failure);

// The text as it may be shown on a terminal: control bytes, C0 (line ends
// too), DEL and C1 (0x80-0x9F, which a terminal may act on too), as \xNN.
// PrintLine and Complain show everything through it.
std::string Printable(const std::string& text);

// Whether the entry, or an entry of the type, is a picture (types 16 and
// 17), which extract writes as a BMP or PCX file.
bool IsPicture(const TLodEntry& entry);
bool IsPictureType(std::int32_t type);

// Why an entry name (of a picture or not) cannot join archive beside its
// entries, those at except aside: another entry's backup file or extracted
// file would have the same name (see TLOD::FileNameTwin). "" when it can.
std::string TwinProblem(const TLOD& archive, const std::string& name, bool picture,
                        const std::vector<std::int32_t>& except);

// An entry name to be stored, and whether it names a picture.
struct NamedEntry {
  std::string name;
  bool picture = false;
};
// For each of entries, the index of an earlier one whose backup file or
// extracted file would have the same name (A to Z folded), or -1: entries
// stored together must not share a file either.
std::vector<std::int32_t> EarlierTwins(const std::vector<NamedEntry>& entries);

// The entries that the patterns select, in table order; all without
// patterns. A pattern is a name with "*" and "?" as wildcards, ignoring the
// case of A-Z; a pattern with the extension ".bmp" or ".pcx" also selects the
// picture entries whose name it gives with ".pcx" (the names extract gives
// pictures). Each pattern that selects nothing is reported under subject,
// with the nearest entry names, and counted in *failures.
std::vector<std::int32_t> SelectEntries(const TLOD& archive,
                                        const std::vector<std::string>& patterns,
                                        const std::string& subject, int* failures);

// Why name cannot be an entry's name ("" when it can): empty, "." or "..",
// a control byte, "/", "\\" or ":" in it, or longer than an entry name holds.
// Every name the command writes into an archive keeps to it.
std::string EntryNameProblem(const std::string& name);
// The same as the command's add reports it for a file: "not stored: ...".
std::string RefusedEntryName(const std::string& name);
// Why a file of this name cannot be written on Windows (a reserved device
// name, a character Windows does not allow, a trailing "." or space); "" when
// it can.
std::string WindowsNameProblem(const std::string& name);

// A progress line on standard error, shown only when that is a terminal and
// the work has taken half a second; cleared when the object goes, and
// before anything else the command prints (Print, Complain) meanwhile.
class Progress {
 public:
  explicit Progress(std::string what);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  void Update(std::int64_t done, std::int64_t total);
  // Takes the line off the terminal; the next Update shows it again.
  void Clear();

 private:
  std::string what_;
  bool terminal_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace quern
