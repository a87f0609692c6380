#include "command/CommandTools.h"
#include "platform/Os.h"
#include "tool/Run.h"

namespace quern {

namespace {

// Copies the chosen entries of source, which is being read, into target, in
// one update of target. Answers the entries that failed.
int CopyEntries(TLOD& source, TLOD& target, const std::vector<std::int32_t>& chosen,
                const CommandOptions& options, std::vector<std::string>* lines) {
  int failures = 0;
  Progress progress("copying");
  std::int64_t done = 0;
  target.Update([&] {
    for (const std::int32_t index : chosen) {
      const TLodEntry record = source.Entries[static_cast<std::size_t>(index)];
      const std::string name = record.NameText();
      progress.Update(++done, static_cast<std::int64_t>(chosen.size()));
      if (options.keep_existing && target.Find(name) >= 0) {
        if (!options.quiet)
          lines->push_back("kept " + Printable(name) + " as " + options.other + " has it\n");
        continue;
      }
      // A crafted SOURCE may hold names that no command gives an entry.
      const std::string problem = EntryNameProblem(name);
      if (!problem.empty()) {
        Complain(options.archive + ": entry \"" + Printable(name) + "\"", "not copied: " + problem);
        ++failures;
        continue;
      }
      try {
        const std::string twin =
            TwinProblem(target, name, IsPicture(record), {target.Find(name)});
        if (!twin.empty()) throw Exception("not copied: " + twin + "; rename one of them first");
        target.UpdateStep([&] {
          const std::string backup =
              options.no_backup ? "" : target.Backup(name, options.overwrite_backup);
          const bool replaced = target.AddStored(source.ReadStored(index), record, name) >= 0;
          if (!options.quiet) {
            lines->push_back("copied " + Printable(name) +
                             (replaced ? BackupNote(backup, options) : "") + "\n");
          }
        });
      } catch (const EWriteError&) {
        throw;
      } catch (const Exception& failure) {
        Complain(options.other + ": entry \"" + Printable(name) + "\"", Reason(failure));
        ++failures;
      }
    }
  });
  return failures;
}

}  // namespace

int CopyCommand(const CommandOptions& options) {
  TLOD source;
  UseExisting(source, options.archive);
  source.Open();  // proves SOURCE before a new TARGET is made
  TLOD target;
  try {
    OpenOrCreate(target, options.other);
  } catch (const Exception& failure) {
    Complain(options.other, Reason(failure));
    return kExitFailure;
  }
  if (IsSameFile(source.FileName, target.FileName)) {
    throw Exception("is the target too; copy into another archive");
  }
  int failures = 0;
  std::vector<std::string> lines;
  source.Read([&] {
    const std::vector<std::int32_t> chosen =
        SelectEntries(source, options.names, options.archive, &failures);
    failures += CopyEntries(source, target, chosen, options, &lines);
  });
  for (const std::string& line : lines) Print(line);
  return failures == 0 ? kExitSuccess : kExitFailure;
}

}  // namespace quern
