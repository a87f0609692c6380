/*
 * Turns a command line into a file stored in an archive, with one RunState carrying switches,
 * paths and the archive object through each step. Run reads the arguments first, since they decide
 * whether the console is detached and where messages go, then opens or creates the archive and
 * hands the file to the branch for its extension. Exceptions of the program's own base type and
 * exhausted memory end in a report and the failure code; a branch that answers kReported gives
 * that code without a second message.
 */
#include "tool/Run.h"

#include <cstdio>
#include <new>

#include "lod/LodPictures.h"
#include "platform/Os.h"
#include "support/KvStrUtils.h"
#include "support/KvSysUtils.h"
#include "tool/Branches.h"

namespace quern {

namespace {

Outcome Dispatch(RunState& state) {
  if (IsPictureFile(state.file_argument)) return StorePicture(state);
  if (SameText(ExtractFileExt(state.file_argument), ".obj")) return StoreObjectPackage(state);
  return StorePlainFile(state);
}

Outcome OpenAndStore(RunState& state) {
  // Open and CreateNew take no path, so the name has to be set before either.
  state.archive.FileName = state.archive_path;
  if (os::FileExists(state.archive_path)) {
    state.archive.Open();
  } else {
    state.archive.CreateNew();
  }
  // One leading '@' is dropped: "@@a.txt" becomes "@a.txt".
  if (!state.file_argument.empty() && state.file_argument[0] == '@') {
    state.file_argument.erase(0, 1);
  }
  return Dispatch(state);
}

std::string Hex(std::uintptr_t value) {
  // Two digits for each byte and the terminator: 17 characters for an eight-byte value.
  char text[2 * sizeof value + 1];
  std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

void ReadArguments(const std::vector<std::string>& arguments, RunState* state) {
  for (const std::string& argument : arguments) {
    if (argument.empty()) break;
    if (SameText(argument, messages::kSilentSwitch)) {
      state->silent = true;
    } else if (SameText(argument, messages::kNoBackupSwitch)) {
      state->no_backup = true;
    } else if (SameText(argument, messages::kOverwriteBackupSwitch)) {
      // The first argument that is no switch wins; later ones are ignored.
      state->overwrite_backup = true;
    } else if (state->file_argument.empty()) {
      state->file_argument = argument;
    }
  }
}

std::string ArchivePathOf(const std::string& executable) {
  return ChangeFileExt(executable, ".lod");
}

bool SwitchArchive(RunState& state, const std::string& path) {
  // False can also mean that path is already the current archive, so callers cannot take it as
  // proof that the file is missing.
  if (SameText(state.archive.FileName, path) || !os::FileExists(path)) return false;
  state.archive.FileName = path;
  state.archive.Open();
  return true;
}

void ReportMessage(const RunState& state, const std::string& text) {
  if (!state.silent && ShowMessageBox(text, messages::kCaption)) return;
  os::WriteStandardError(os::AnsiToOem(state.message_prefix + text) + os::LineEnd());
}

std::string FailureReport(const Exception& failure) {
  const bool no_backup_helps = dynamic_cast<const EPictureBackupError*>(&failure) != nullptr ||
                               dynamic_cast<const EBackupRefused*>(&failure) != nullptr ||
                               dynamic_cast<const EDamagedBackup*>(&failure) != nullptr;
  return failure.Message() + (no_backup_helps ? messages::kNoBackupHint : "") + " at " +
         Hex(failure.At().ImageOffset());
}

int Run(const std::string& executable, const std::vector<std::string>& arguments) {
  RunState state;
  state.program_dir = ExtractFilePath(executable);
  state.archive_path = ArchivePathOf(executable);
  ReadArguments(arguments, &state);
  if (!state.silent) os::DetachConsole();
  if (state.file_argument.empty()) return kExitSuccess;
  try {
    return OpenAndStore(state) == Outcome::kStored ? kExitSuccess : kExitFailure;
  } catch (const Exception& failure) {
    ReportMessage(state, FailureReport(failure));
  } catch (const std::bad_alloc&) {
    // Wrapped so that exhausted memory is reported in the same form as other failures.
    ReportMessage(state, FailureReport(EOutOfMemory(messages::kOutOfMemory, CodeAddress())));
  }
  return kExitFailure;
}

}  // namespace quern
