#include "command/CommandTools.h"
#include "command/EntrySelection.h"
#include "command/Output.h"
#include "command/TargetArchive.h"
#include "command/UndoPatch.h"
#include "tool/Run.h"

namespace quern {

namespace {

// What remove says of an entry it removed: where its backup went, or why
// there is none.
std::string RemovedLine(const std::string& stored, const std::string& backup,
                        const CommandOptions& options) {
  return "removed " + stored + BackupNote(backup, options);
}

}  // namespace

int RemoveCommand(const CommandOptions& options) {
  TLOD archive;
  UseExisting(archive, options.archive);
  UndoPatch undo(options, archive);
  int failures = 0;
  std::vector<std::string> lines;
  archive.Update([&] {
    // The names as stored, chosen before any is removed: removing renumbers
    // the records. Backups are named as the entries are, whatever case the
    // patterns have.
    std::vector<std::string> chosen;
    for (const std::int32_t index :
         SelectEntries(archive, options.names, options.archive, &failures)) {
      chosen.push_back(archive.Entries[static_cast<std::size_t>(index)].NameText());
    }
    for (const std::string& stored : chosen) {
      try {
        std::string backup;
        archive.UpdateStep([&] {
          backup = options.no_backup ? "" : archive.Backup(stored, false);
          archive.Remove(stored);
        });
        lines.push_back(RemovedLine(stored, backup, options));
      } catch (const EWriteError&) {
        throw;
      } catch (const Exception& failure) {
        ComplainAboutEntry(options.archive, stored, failure);
        ++failures;
      }
    }
  });
  for (const std::string& line : lines) PrintLine(line);
  return failures == 0 ? kExitSuccess : kExitFailure;
}

}  // namespace quern
