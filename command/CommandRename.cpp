/*
 * Gives one archive entry a new name within a single archive update. The new name is checked
 * before the archive is opened; the update then looks up the old name, a clash with an entry
 * already under the new name, and a twin, and a problem at one of these ends the work before the
 * archive is changed. The update's function reports through the captured refused, line and
 * picture, which the code after it turns into output and an exit status.
 */
#include "command/CommandTools.h"
#include "command/EntryNames.h"
#include "command/Output.h"
#include "command/TargetArchive.h"
#include "command/UndoPatch.h"
#include "support/KvStrUtils.h"
#include "support/KvSysUtils.h"
#include "tool/Run.h"

namespace quern {

namespace messages {
inline constexpr char kRenamedPictureExtension[] =
    "warning: entry \"%s\" is a picture, but its name does not end in .pcx or .bmp; extract "
    "writes it as a picture file all the same, so give it a picture's extension";
inline constexpr char kRenamedPcxExtension[] =
    "warning: entry \"%s\" is no picture, but its name ends in .pcx; extract writes its bytes "
    "as they are, which make no PCX file, so give it its own kind's extension";
}  // namespace messages

namespace {

// The warning where a new name's extension and the entry's type disagree:
// extract would write a file of another kind than the name says; "" where
// they agree.
std::string ExtensionWarning(const std::string& name, bool picture) {
  const std::string extension = ExtractFileExt(name);
  const bool picture_name = SameText(extension, ".pcx") || SameText(extension, ".bmp");
  if (picture && !picture_name) return Format(messages::kRenamedPictureExtension, {name});
  // A name in .bmp counts as a picture name above, but an entry that is no picture gets no warning
  // for it; only .pcx is tested here.
  if (!picture && SameText(extension, ".pcx")) {
    return Format(messages::kRenamedPcxExtension, {name});
  }
  return "";
}

}  // namespace

int RenameCommand(const CommandOptions& options) {
  const std::string problem = EntryNameProblem(options.new_name);
  if (!problem.empty()) {
    Complain(options.archive,
             "entry \"" + options.old_name + "\" not renamed: the new name is refused: " + problem);
    return kExitFailure;
  }
  // This only warns and the rename goes on. It runs before the archive is opened, so the warning
  // appears even where the rename then fails.
  const std::string windows = WindowsNameProblem(options.new_name);
  if (!windows.empty()) {
    Complain(options.new_name, Format(messages::kWindowsNameWarning, {windows}));
  }
  TLOD archive;
  UseExisting(archive, options.archive);
  UndoPatch undo(options, archive);
  std::string line;
  bool refused = false;
  bool picture = false;
  archive.Update([&] {
    const std::int32_t from = archive.Find(options.old_name);
    if (from < 0) throw ELodException(Format(messages::kNoEntry, {options.old_name}));
    const std::string old_name = archive.Entries[static_cast<std::size_t>(from)].NameText();
    picture = IsPicture(archive.Entries[static_cast<std::size_t>(from)]);
    const std::int32_t clash = archive.Find(options.new_name);
    line = "renamed " + old_name + " to " + options.new_name;
    // Where the new name finds the very entry being renamed, clash equals from: that is a plain
    // rename and needs no --force.
    const bool replacing = clash >= 0 && clash != from;
    if (replacing && !options.force) {
      Complain(options.archive,
               "entry \"" + archive.Entries[static_cast<std::size_t>(clash)].NameText() +
                   "\" exists already; not renamed (--force replaces it)");
      refused = true;
      return;
    }
    // The entry itself gives up its old name and a clashing one is about to be removed, so neither
    // may count as a twin.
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
    // The backup has to come before the removal. Removing renumbers the records, so from and clash
    // no longer hold after it; both names were read beforehand and the last steps go by name.
    const std::string taken = archive.Entries[static_cast<std::size_t>(clash)].NameText();
    const std::string backup = options.no_backup ? "" : archive.Backup(taken, false);
    archive.Remove(taken);
    archive.Rename(old_name, options.new_name);
    line += "; replaced " + taken + BackupNote(backup, options);
  });
  // Reached only when the update returned without raising, so no success line is printed for a
  // rename that failed.
  if (refused) return kExitFailure;
  PrintLine(line);
  const std::string warning = ExtensionWarning(options.new_name, picture);
  if (!warning.empty()) Complain(options.archive, warning);
  return kExitSuccess;
}

}  // namespace quern
