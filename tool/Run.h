// The run: reading the command line, choosing and opening the archive,
// handing the file to the branch for its extension, and reporting failures.
#pragma once

#include <string>
#include <vector>

#include "lod/LOD.h"
#include "support/Exceptions.h"
#include "tool/StoredForm.h"

namespace quern {

namespace messages {
inline constexpr char kCaption[] = "Quernpack";
inline constexpr char kSilentSwitch[] = "/Silent";
inline constexpr char kNoBackupSwitch[] = "/NoBackup";
inline constexpr char kOverwriteBackupSwitch[] = "/OverwriteBackup";
// Added to the report of an entry that cannot be backed up.
inline constexpr char kNoBackupHint[] = "; /NoBackup replaces the entry without a backup";
}  // namespace messages

// Exit codes: a reported failure is not a success.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;

// One entry a run stored: where, its record as stored, the backup written
// before it ("" when none was), whether it replaced an entry or was left as
// it was, holding what the store would have stored (see keep_unchanged), and
// what reading its picture file flattened ("" where nothing).
struct StoredRecord {
  std::string archive;
  TLodEntry record;
  std::string backup;
  bool replaced = false;
  bool unchanged = false;
  std::string flattened;
};

struct RunState {
  bool silent = false;
  bool no_backup = false;
  bool overwrite_backup = false;
  // Whether an entry that holds already what a store would store (see
  // HoldsSame) is left as it is: no backup, nothing written, recorded as
  // unchanged. The quernpack command's rule; the archive-named tool stores
  // every file again.
  bool keep_unchanged = false;
  // Whether a picture file that holds what an entry cannot (a PNG file's
  // transparency or 16-bit channels) is flattened rather than refused (see
  // DecodePng). The quernpack command's --flatten.
  bool flatten = false;
  std::string file_argument;
  // What storing file_argument stores, packed ahead on another thread (add's
  // batches), or nullptr: the branch then reads and packs the file itself.
  const PackedFile* packed = nullptr;
  // The executable's folder with its trailing delimiter.
  std::string program_dir;
  // The executable's full path with the extension ".lod".
  std::string archive_path;
  TLOD archive;
  // Put before every text ReportMessage writes to standard error.
  std::string message_prefix;
  // Every entry stored, in order.
  std::vector<StoredRecord> stored;
};

// How a branch ended: stored, or stopped with a message already shown.
enum class Outcome { kStored, kReported };

// Takes the switches (case of A to Z ignored) and the first other argument,
// stopping at the first empty one. arguments excludes the program's name.
void ReadArguments(const std::vector<std::string>& arguments, RunState* state);
// The executable's path with its extension replaced by (or, without one,
// extended with) ".lod".
std::string ArchivePathOf(const std::string& executable);

// Points the archive object at path and opens it, when a file is there and it
// is not the current archive (paths compared as text). True when it switched.
bool SwitchArchive(RunState& state, const std::string& path);

// Shows text to the user: on standard error with "/Silent", else in a
// message box (or on standard error where none can be shown).
void ReportMessage(const RunState& state, const std::string& text);
// "<message> at <address>", the address in upper-case hexadecimal.
std::string FailureReport(const Exception& failure);

// The whole run; returns the process exit code.
int Run(const std::string& executable, const std::vector<std::string>& arguments);

}  // namespace quern
