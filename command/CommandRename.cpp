#include "command/CommandTools.h"
#include "command/EntryNames.h"
#include "command/Output.h"
#include "command/TargetArchive.h"
#include "tool/Run.h"

namespace quern {

int RenameCommand(const CommandOptions& options) {
  const std::string problem = EntryNameProblem(options.new_name);
  if (!problem.empty()) {
    Complain(options.archive,
             "entry \"" + options.old_name + "\" not renamed: the new name is refused: " + problem);
    return kExitFailure;
  }
  const std::string windows = WindowsNameProblem(options.new_name);
  if (!windows.empty()) {
    Complain(options.new_name, Format(messages::kWindowsNameWarning, {windows}));
  }
  TLOD archive;
  UseExisting(archive, options.archive);
  std::string line;
  bool refused = false;
  archive.Update([&] {
    const std::int32_t from = archive.Find(options.old_name);
    if (from < 0) throw ELodException(Format(messages::kNoEntry, {options.old_name}));
    const std::string old_name = archive.Entries[static_cast<std::size_t>(from)].NameText();
    const std::int32_t clash = archive.Find(options.new_name);
    line = "renamed " + old_name + " to " + options.new_name;
    const bool replacing = clash >= 0 && clash != from;
    if (replacing && !options.force) {
      Complain(options.archive,
               "entry \"" + archive.Entries[static_cast<std::size_t>(clash)].NameText() +
                   "\" exists already; not renamed (--force replaces it)");
      refused = true;
      return;
    }
    const std::string twin =
        TwinProblem(archive, options.new_name,
                    IsPicture(archive.Entries[static_cast<std::size_t>(from)]), {from, clash});
    if (!twin.empty()) {
      Complain(options.archive, "entry \"" + old_name + "\" not renamed: " + twin +
                                    "; choose another name");
      refused = true;
      return;
    }
    if (!replacing) {
      archive.Rename(old_name, options.new_name);
      return;
    }
    const std::string taken = archive.Entries[static_cast<std::size_t>(clash)].NameText();
    const std::string backup = options.no_backup ? "" : archive.Backup(taken, false);
    archive.Remove(taken);
    archive.Rename(old_name, options.new_name);
    line += "; replaced " + taken + BackupNote(backup, options);
  });
  if (refused) return kExitFailure;
  PrintLine(line);
  return kExitSuccess;
}

}  // namespace quern
