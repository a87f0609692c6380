#include "command/CommandTools.h"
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
    if (clash < 0 || clash == from) {
      archive.Rename(old_name, options.new_name);
      return;
    }
    const std::string taken = archive.Entries[static_cast<std::size_t>(clash)].NameText();
    if (!options.force) {
      Complain(options.archive,
               "entry \"" + taken + "\" exists already; not renamed (--force replaces it)");
      refused = true;
      return;
    }
    const std::string backup = options.no_backup ? "" : archive.Backup(taken, false);
    archive.Remove(taken);
    archive.Rename(old_name, options.new_name);
    line += "; replaced " + taken;
    if (!backup.empty()) {
      line += ", backup " + backup;
    } else if (!options.no_backup) {
      // The entry was there, so only an older backup of its name stops one.
      line += std::string("; ") + messages::kNotBackedUpOlderKept;
    }
  });
  if (refused) return kExitFailure;
  PrintLine(line);
  return kExitSuccess;
}

}  // namespace quern
