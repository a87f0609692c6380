#include <algorithm>
#include <memory>
#include <new>
#include <optional>

#include "command/Command.h"
#include "command/CommandTools.h"
#include "command/EntryNames.h"
#include "command/FilesToStore.h"
#include "command/Output.h"
#include "command/TargetArchive.h"
#include "command/UndoPatch.h"
#include "images/BmpCodec.h"
#include "images/KvJvPcx.h"
#include "platform/Os.h"
#include "support/KvStrUtils.h"
#include "support/KvSysUtils.h"
#include "tool/Branches.h"
#include "tool/Run.h"
#include "tool/StoredForm.h"

namespace quern {

namespace {

// A fresh run state for the archive at path, as the archive-named tool would
// have lying beside it.
void Prepare(RunState& state, const CommandOptions& options) {
  state.silent = true;
  state.no_backup = options.no_backup;
  state.overwrite_backup = options.overwrite_backup;
  state.keep_unchanged = true;
  state.flatten = options.flatten;
  state.archive_path = os::FullPathName(options.archive);
  state.program_dir = ExtractFilePath(state.archive_path);
  state.archive.RequireSignature = true;
}

bool IsObjectPackage(const std::string& file) { return SameText(ExtractFileExt(file), ".obj"); }

// The line of an entry stored, or left as it was where it held the file's
// contents already. Without backups nothing else tells a replaced entry from
// a new one: the line says which, as apply's do.
std::string Reported(const StoredRecord& stored, const std::string& main_archive,
                     const CommandOptions& options) {
  const TLodEntry& r = stored.record;
  const char* done = stored.unchanged  ? "unchanged "
                     : !options.no_backup ? "stored "
                     : stored.replaced    ? "replaced "
                                          : "added ";
  std::string line = done + r.NameText();
  if (stored.archive != main_archive) line += " in " + ExtractFileName(stored.archive);
  line += " (type " + std::to_string(r.FileType) + ", " + std::to_string(r.Size) + " bytes, " +
          std::to_string(r.StoredLength()) + " stored)";
  if (stored.replaced) line += BackupNote(stored.backup, options);
  if (!stored.flattened.empty()) line += "; flattened: " + stored.flattened;
  return line;
}

// What one batch has to say: the lines of what was stored, printed once the
// archive has it, the entries stored new, replaced and left as they were, and
// the count of files that failed.
struct BatchReport {
  std::vector<std::string> lines;
  int stored = 0;
  int replaced = 0;
  int unchanged = 0;
  int failures = 0;
};

// Refuses, before anything is stored, an entry name that extract could never
// write back, the archive cannot hold, or whose backup or extracted file
// another entry of archive has; warns of one that Windows cannot write.
void CheckEntryName(const std::string& file, const TLOD& archive) {
  const std::string entry = StoredName(file);
  const std::string refused = RefusedEntryName(entry);
  if (!refused.empty()) throw Exception(refused);
  const std::string twin = TwinProblem(archive, entry, IsPictureFile(file), {archive.Find(entry)});
  if (!twin.empty()) throw Exception(Format(messages::kNameRefused, {twin}));
  const std::string problem = WindowsNameProblem(entry);
  if (!problem.empty()) Complain(file, Format(messages::kWindowsNameWarning, {problem}));
}

Outcome Dispatch(RunState& state) {
  if (IsObjectPackage(state.file_argument)) return StoreObjectPackage(state);
  if (IsPictureFile(state.file_argument)) return StorePicture(state);
  return StorePlainFile(state);
}

// Stores one file by the archive-named tool's rules. A failure of the file is
// reported and counted; a failure writing the archive passes on.
void StoreOne(RunState& state, const std::string& file, const CommandOptions& options,
              const TargetArchive& target, BatchReport* report) {
  state.file_argument = file;
  // The object list's message goes out through the archive-named tool's
  // report, past Complain.
  state.message_prefix = std::string(kCommandName) + ": " + Printable(file) + ": ";
  state.stored.clear();
  Outcome outcome = Outcome::kReported;
  try {
    if (!os::FileExists(file))
      throw Exception(os::PathExists(file) ? "not a file" : "no such file");
    // Read while the archive is held, it would wait for its own lock.
    if (os::IsSameFile(file, state.archive_path)) throw Exception(messages::kAddArchiveItself);
    if (!IsObjectPackage(file)) CheckEntryName(file, state.archive);
    if (IsObjectPackage(file)) {
      outcome = Dispatch(state);
    } else {
      state.archive.UpdateStep([&] { outcome = Dispatch(state); });
    }
  } catch (const EWriteError&) {
    throw;
  } catch (const Exception& failure) {
    Complain(file, FileReason(file, failure));
  } catch (const std::bad_alloc&) {
    Complain(file, messages::kOutOfMemory);
  }
  if (outcome != Outcome::kStored) ++report->failures;
  for (const StoredRecord& entry : state.stored) {
    ++(entry.unchanged ? report->unchanged : entry.replaced ? report->replaced : report->stored);
  }
  if (options.quiet) return;
  for (StoredRecord& entry : state.stored) {
    if (entry.archive == target.FileName()) entry.archive = state.archive_path;
    report->lines.push_back(file + ": " + Reported(entry, state.archive_path, options));
  }
}

// Gives a new archive its name once something is stored into it; false, with
// the reason said, where it could not take it.
bool Placed(TargetArchive& target, const CommandOptions& options) {
  try {
    if (target.Place() && !options.quiet) {
      PrintLine(Format(messages::kArchiveCreated, {options.archive}));
    }
    return true;
  } catch (const Exception& failure) {
    Complain(options.archive, Reason(failure));
    return false;
  }
}

// Prints what a batch that reached the archive stored and counts it into
// *totals; answers how many of its files failed.
int Reckon(const BatchReport& report, BatchReport* totals) {
  for (const std::string& line : report.lines) PrintLine(line);
  totals->stored += report.stored;
  totals->replaced += report.replaced;
  totals->unchanged += report.unchanged;
  return report.failures;
}

// The files a batch holds, which no job packs: the archive itself, and its
// backup folder, which the batch may write into before a file's turn.
std::vector<os::FileIdentity> HeldFiles(const RunState& state) {
  std::vector<std::string> held = {state.archive_path, state.archive.BackupFolder()};
  // A new archive is built under a name of its own (see TargetArchive).
  if (state.archive.FileName != state.archive_path) held.push_back(state.archive.FileName);
  std::vector<os::FileIdentity> identities;
  for (const std::string& path : held) {
    if (const std::optional<os::FileIdentity> identity = os::IdentityOf(path)) {
      identities.push_back(*identity);
    }
  }
  return identities;
}

// The job that packs file ahead of its store, on a worker (see PackAhead);
// none for a file that is one of held, or in one.
std::function<std::optional<PackedFile>()> PackJob(
    const std::string& file, const std::shared_ptr<const std::vector<os::FileIdentity>>& held,
    bool flatten) {
  return [file, held, flatten]() -> std::optional<PackedFile> {
    if (!os::FileExists(file)) return std::nullopt;
    const auto is_held = [&](const std::string& path) {
      const std::optional<os::FileIdentity> identity = os::IdentityOf(path);
      return identity && std::find(held->begin(), held->end(), *identity) != held->end();
    };
    const std::string folder = ExtractFilePath(file);
    if (is_held(file) || is_held(folder.empty() ? "." : folder)) return std::nullopt;
    return PackAhead(file, flatten);
  };
}

// Stores files first .. end - 1, none of them an object package, in one
// update of the archive: one lock and one read of the table for them all.
// With more than one job, the files are read and packed ahead on that many
// threads, and stored in order here. Answers how many failed; what was
// stored is counted into *totals.
int StoreBatch(RunState& state, const CommandOptions& options, TargetArchive& target,
               std::size_t first, std::size_t end, Progress& progress, BatchReport* totals) {
  BatchReport report;
  state.archive.FileName = target.FileName();
  const int jobs = BatchJobs(options);
  try {
    state.archive.Update([&] {
      const auto held = std::make_shared<const std::vector<os::FileIdentity>>(HeldFiles(state));
      InOrder<std::optional<PackedFile>>(
          jobs, end - first,
          [&](std::size_t k) -> std::function<std::optional<PackedFile>()> {
            if (jobs <= 1) return [] { return std::optional<PackedFile>(); };
            return PackJob(options.names[first + k], held, state.flatten);
          },
          [&](std::size_t k, std::optional<PackedFile> packed) {
            const std::size_t i = first + k;
            struct Packed {
              RunState& state;
              ~Packed() { state.packed = nullptr; }
            } hold{state};
            state.packed = packed ? &*packed : nullptr;
            StoreOne(state, options.names[i], options, target, &report);
            progress.Update(static_cast<std::int64_t>(i + 1),
                            static_cast<std::int64_t>(options.names.size()));
          });
    });
  } catch (const Exception& failure) {
    // Nothing of the batch reached the archive.
    Complain(options.archive, Reason(failure));
    return static_cast<int>(end - first);
  }
  if (!Placed(target, options)) return static_cast<int>(end - first);
  return Reckon(report, totals);
}

}  // namespace

int AddCommand(const CommandOptions& arguments) {
  CommandOptions options = arguments;
  options.names = FilesToStore(arguments.names, arguments.recursive, arguments.follow_links);
  // Two files of one entry (art/sky.bmp and art/sky.pcx, or a.txt and
  // sub/A.TXT): the second would replace the first just stored, which would
  // be backed up as an older version of it.
  const auto entry_of = [](const std::string& file) {
    return IsObjectPackage(file) || !os::FileExists(file) ? std::string() : StoredName(file);
  };
  if (RefuseSameEntries(options.archive, options.names, entry_of, messages::kAddSameEntry)) {
    return kExitFailure;
  }
  if (!options.undo.empty() &&
      std::any_of(options.names.begin(), options.names.end(), IsObjectPackage)) {
    Complain(options.undo, messages::kUndoWithPackages);
    return kExitTrouble;
  }
  RunState state;
  Prepare(state, options);
  // Anything at the path must prove an archive before a file is read for it.
  TargetArchive target(state.archive, options.archive);
  UndoPatch undo(options, state.archive);
  int failures = 0;
  BatchReport totals;
  Progress progress("adding");
  const std::size_t count = options.names.size();
  // An object package goes its own way (it may store into h3sprite.lod and
  // writes ZEOBJTS.txt); the files between packages go in one update.
  for (std::size_t i = 0; i < count;) {
    if (IsObjectPackage(options.names[i])) {
      BatchReport report;
      state.archive.FileName = target.FileName();
      state.archive.Open();
      StoreOne(state, options.names[i], options, target, &report);
      const bool placed = Placed(target, options);
      const int failed = Reckon(report, &totals);
      failures += placed ? failed : 1;
      progress.Update(static_cast<std::int64_t>(++i), static_cast<std::int64_t>(count));
      continue;
    }
    std::size_t end = i;
    while (end < count && !IsObjectPackage(options.names[end])) ++end;
    failures += StoreBatch(state, options, target, i, end, progress, &totals);
    i = end;
  }
  if (failures > 0) {
    Complain(options.archive,
             std::to_string(failures) + " of " + std::to_string(count) + " files not stored");
  }
  if (!options.quiet) {
    PrintLine(TallyLine({{totals.stored, "stored"},
                         {totals.replaced, "replaced"},
                         {totals.unchanged, "unchanged"},
                         {failures, "failed"}}));
  }
  return failures == 0 ? kExitSuccess : kExitFailure;
}

}  // namespace quern
