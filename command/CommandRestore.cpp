#include <algorithm>
#include <memory>
#include <optional>

#include "command/CommandTools.h"
#include "command/EntryNames.h"
#include "command/Output.h"
#include "command/TargetArchive.h"
#include "command/UndoPatch.h"
#include "images/PictureEntry.h"
#include "platform/Os.h"
#include "support/KvStrUtils.h"
#include "support/KvSysUtils.h"
#include "tool/Branches.h"
#include "tool/Run.h"
#include "tool/StoredForm.h"

namespace quern {

namespace {

// The entry a backup file puts back: a BMP file its picture entry, anything
// else the entry of its own name.
std::string RestoredName(const std::string& file) {
  return SameText(ExtractFileExt(file), ".bmp") ? ChangeFileExt(file, ".pcx") : file;
}

// The backup files in folder that the patterns select (all without any), in
// name order; each pattern that selects nothing is reported.
std::vector<std::string> SelectBackups(const os::Folder& folder, const CommandOptions& options,
                                       int* failures) {
  std::vector<std::string> files = folder.Entries();
  std::sort(files.begin(), files.end());
  std::vector<bool> used(options.names.size(), false);
  std::vector<std::string> chosen;
  for (const std::string& file : files) {
    const os::Folder::Kind kind = folder.KindOf(file);
    // A link is chosen, to be refused by name.
    if (IsTemporaryName(file) || (kind != os::Folder::Kind::kFile && kind != os::Folder::Kind::kLink)) {
      continue;
    }
    bool match = options.names.empty();
    for (std::size_t p = 0; p < options.names.size(); ++p) {
      const std::string& pattern = options.names[p];
      if (MatchesWildcard(file, pattern) || MatchesWildcard(RestoredName(file), pattern)) {
        match = used[p] = true;
      }
    }
    if (match) chosen.push_back(file);
  }
  for (std::size_t p = 0; p < options.names.size(); ++p) {
    if (used[p]) continue;
    Complain(folder.Path(), "no backup matches \"" + options.names[p] + "\"");
    ++*failures;
  }
  return chosen;
}

// The backup file in the held backup folder for archive, whose update is
// under way, opened without following a link and only where the file is the
// running user's or the archive owner's: the backup folder may be another
// user's (made first in a shared folder), and what that user put there is not
// to be read into the archive.
os::File OpenBackup(const os::Folder& folder, const std::string& file, const TLOD& archive) {
  os::File opened = folder.OpenFile(file, os::Access::kRead, os::Sharing::kDenyWrite,
                                    os::Disposition::kOpenExisting);
  if (!opened.IsOpen()) {
    if (folder.KindOf(file) == os::Folder::Kind::kLink) {
      throw Exception(messages::kRestoreBackupIsLink);
    }
    RaiseLastSystemError();
  }
  if (!archive.SharesOwner(opened)) {
    throw Exception(std::string(messages::kBackupOfAnotherUser) + ", so it is not put back");
  }
  return opened;
}

// What restore did: its lines, printed once the archive has the entries, and
// how many entries it stored new, replaced and found holding their backup's
// contents already.
struct Restored {
  std::vector<std::string> lines;
  int stored = 0;
  int replaced = 0;
  int unchanged = 0;
};

// Opens, reads and stores backup file, at path, in one step of the update.
void StoreBackup(RunState& state, const os::Folder& folder, const std::string& file,
                 const std::string& path) {
  os::File backup = OpenBackup(folder, file, state.archive);
  state.archive.UpdateStep([&] {
    if (SameText(ExtractFileExt(file), ".bmp")) {
      BackUpAndStore(state, RestoredName(file),
                     EncodePicture(*DecodeBmpBytes(ReadFileBytes(backup, path), path)));
    } else {
      BackUpAndStore(state, file, [&] { return TFileStream(path, std::move(backup)); });
    }
  });
}

// The job that reads and packs backup file on a worker (see PackAhead),
// opened here; one that answers nothing where the file is not opened.
std::function<std::optional<PackedContents>()> PackJob(const os::Folder& folder,
                                                       const std::string& file,
                                                       const TLOD& archive) {
  std::shared_ptr<os::File> opened;
  if (EntryNameProblem(RestoredName(file)).empty()) {
    try {
      opened = std::make_shared<os::File>(OpenBackup(folder, file, archive));
    } catch (const Exception&) {
    }
  }
  if (opened == nullptr) return [] { return std::optional<PackedContents>(); };
  return [opened, path = folder.Path() + file] { return PackAhead(*opened, path); };
}

// Stores one backup file as the archive-named tool stores a file of its
// name; the backup itself stays, as the first backup of the name. packed,
// where given, is what the file packs to, read by a worker.
void RestoreOne(RunState& state, const os::Folder& folder, const std::string& file,
                const CommandOptions& options, const PackedContents* packed,
                Restored* restored) {
  state.stored.clear();
  const std::string path = folder.Path() + file;
  const std::string problem = EntryNameProblem(RestoredName(file));
  if (!problem.empty()) throw Exception(problem);
  if (packed != nullptr) {
    state.archive.UpdateStep([&] { BackUpAndStore(state, RestoredName(file), *packed); });
  } else {
    StoreBackup(state, folder, file, path);
  }
  for (const StoredRecord& stored : state.stored) {
    const std::string name = stored.record.NameText();
    if (stored.unchanged) {
      ++restored->unchanged;
      restored->lines.push_back("unchanged " + name + ", the same as " + path);
      continue;
    }
    ++(stored.replaced ? restored->replaced : restored->stored);
    restored->lines.push_back("restored " + name + " from " + path +
                              (stored.replaced ? BackupNote(stored.backup, options) : ""));
  }
}

}  // namespace

int RestoreCommand(const CommandOptions& options) {
  RunState state;
  state.silent = true;
  state.keep_unchanged = true;
  UseExisting(state.archive, options.archive);
  state.archive.Open();  // proves the archive before its backup folder is looked at
  UndoPatch undo(options, state.archive);
  state.archive_path = state.archive.FileName;
  state.program_dir = ExtractFilePath(state.archive_path);
  // Held from here on: the files are read from this folder, whatever is put
  // at its path meanwhile.
  const os::Folder* folder = state.archive.HeldBackupFolder();
  if (folder == nullptr) {
    undo.Finish();
    if (!options.quiet) {
      PrintLine(options.archive + ": no backup folder \"" + state.archive.BackupFolder() +
                "\"; nothing to restore");
    }
    return kExitSuccess;
  }
  int failures = 0;
  const std::vector<std::string> chosen = SelectBackups(*folder, options, &failures);
  // Two backups of one entry (a.txt and A.TXT, or sky.bmp and sky.pcx):
  // the second would replace the first just restored.
  if (RefuseSameEntries(folder->Path(), chosen, RestoredName, messages::kRestoreSameEntry)) {
    undo.Finish();
    return kExitFailure;
  }
  Restored restored;
  // With more than one job, the backups are opened here ahead of their turn
  // and read and packed on that many threads; stored here in order.
  const int jobs = BatchJobs(options);
  state.archive.Update([&] {
    InOrder<std::optional<PackedContents>>(
        jobs, chosen.size(),
        [&](std::size_t i) -> std::function<std::optional<PackedContents>()> {
          if (jobs <= 1) return [] { return std::optional<PackedContents>(); };
          return PackJob(*folder, chosen[i], state.archive);
        },
        [&](std::size_t i, std::optional<PackedContents> packed) {
          const std::string& file = chosen[i];
          try {
            RestoreOne(state, *folder, file, options, packed ? &*packed : nullptr, &restored);
          } catch (const EWriteError&) {
            throw;
          } catch (const Exception& failure) {
            Complain(folder->Path() + file, "not restored: " + FileReason(file, failure));
            ++failures;
          }
        });
  });
  if (options.quiet) return failures == 0 ? kExitSuccess : kExitFailure;
  for (const std::string& line : restored.lines) PrintLine(line);
  PrintLine(TallyLine({{restored.stored, "stored"},
                       {restored.replaced, "replaced"},
                       {restored.unchanged, "unchanged"},
                       {failures, "failed"}}));
  return failures == 0 ? kExitSuccess : kExitFailure;
}

}  // namespace quern
