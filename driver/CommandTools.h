// What the subcommands of the quernpack command share: their options, the
// way they speak to people, and the progress line.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "lod/LOD.h"
#include "support/Exceptions.h"

namespace quern {

inline constexpr char kCommandName[] = "quernpack";

namespace messages {
inline constexpr char kSeeHelp[] = "Run \"%s --help\" for more.";
inline constexpr char kUnknownCommand[] = "unknown command; the commands are %s";
inline constexpr char kCommandWithoutConsole[] =
    "quernpack.exe is the Quernpack command, which runs in a console.\n\n"
    "To store files by dragging them onto an exe: copy quernpack.exe into the "
    "archive's folder and rename the copy to the archive's name (h3bitmap.exe for "
    "h3bitmap.lod); drag files onto that copy.\n\n"
    "To list, extract, add, remove, check or compact: open a command prompt and run "
    "\"quernpack --help\".";
inline constexpr char kNoEntryMatches[] = "no entry matches \"%s\"";
inline constexpr char kNearestNames[] = "; the nearest names are %s";
inline constexpr char kNotBackedUpOlderKept[] = "not backed up: an older backup of it is kept";
inline constexpr char kEntryNameTooLong[] =
    "not stored: its entry name \"%s\" is %s bytes long, and entry names hold at most 15 "
    "bytes; rename the file";
inline constexpr char kNameRefused[] = "not stored: %s; rename the file";
inline constexpr char kWindowsNameWarning[] =
    "warning: %s; such a file cannot be made on Windows";
inline constexpr char kTooShortForBmp[] =
    "too short to be a BMP file: its headers end before they should";
inline constexpr char kNotAFolder[] = "not a folder; -C names the folder to write into";
}  // namespace messages

struct CommandOptions {
  std::string archive;
  // Entry names or patterns (extract, remove), or files (add).
  std::vector<std::string> names;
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

// Writes text to standard output as it is.
void Print(const std::string& text);
// "quernpack: SUBJECT: TEXT" on standard error.
void Complain(const std::string& subject, const std::string& text);
// What a failure says to a person: what is wrong with a damaged archive,
// else the failure's message.
std::string Reason(const Exception& failure);

// Points archive at the existing archive file at path, which is not opened
// yet; a missing one (the command never creates one but to add to it)
// raises Exception "no such archive".
void UseExisting(TLOD& archive, const std::string& path);

// The name as it may be shown on a terminal: control bytes, C0 and C1
// (0x80-0x9F, which a terminal may act on too), as \xNN.
std::string Printable(const std::string& name);

// Whether the entry is a picture (types 16 and 17), which extract writes as a
// BMP or PCX file.
bool IsPicture(const TLodEntry& entry);

// The entries that the patterns select, in table order; all without
// patterns. A pattern is a name with "*" and "?" as wildcards, ignoring the
// case of A-Z; a pattern with the extension ".bmp" or ".pcx" also selects the
// picture entries whose name it gives with ".pcx" (the names extract gives
// pictures). Each pattern that selects nothing is reported under subject,
// with the nearest entry names, and counted in *failures.
std::vector<std::int32_t> SelectEntries(const TLOD& archive,
                                        const std::vector<std::string>& patterns,
                                        const std::string& subject, int* failures);

// Why the command's add refuses to store a file under the entry name: a
// control byte, "/", "\\" or ":" in it, or longer than an entry name holds.
// "" when it may be stored.
std::string RefusedEntryName(const std::string& name);
// Why a file of this name cannot be written on Windows (a reserved device
// name, a character Windows does not allow, a trailing "." or space); "" when
// it can.
std::string WindowsNameProblem(const std::string& name);

// Why name must not become a file name in a folder ("" when it may): ".",
// "..", "/", "\", ":", control bytes, and the reserved device names of
// Windows (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM1-9, LPT1-9, with any
// extension, spaces before it and in any letter case).
std::string UnsafeFileNameReason(const std::string& name);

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
