#include <algorithm>
#include <optional>

#include "command/Command.h"
#include "command/CommandTools.h"
#include "command/EntryNames.h"
#include "command/EntrySelection.h"
#include "command/Output.h"
#include "command/TargetArchive.h"
#include "command/UndoPatch.h"
#include "lod/LodSameContents.h"
#include "platform/Os.h"
#include "tool/Run.h"

namespace quern {

namespace {

// What a copy did: its lines, printed once TARGET has the entries, and how
// many entries it stored new, replaced and left as TARGET has them.
struct Copied {
  std::vector<std::string> lines;
  int stored = 0;
  int replaced = 0;
  int unchanged = 0;
};

// The line of an entry copied. Without backups nothing else tells a replaced
// entry from a new one: the line says which, as apply's do.
std::string CopiedLine(const std::string& name, bool replaced, const std::string& backup,
                       const CommandOptions& options) {
  if (options.no_backup) return (replaced ? "replaced " : "added ") + name;
  return "copied " + name + (replaced ? BackupNote(backup, options) : "");
}

// For each of the chosen entries of source, the index in source of the first
// one before it among them of the same name, A to Z folded, or -1: a crafted
// SOURCE may hold two of one name, and the later would replace, and back up,
// what the copy itself stored. A table in name order, as an archive's is, is
// gone through once; another is sorted first.
std::vector<std::int32_t> EarlierOfSameName(const TLOD& source,
                                            const std::vector<std::int32_t>& chosen) {
  struct Keyed {
    NameKey key;
    std::size_t at;  // in chosen
  };
  std::vector<Keyed> keyed(chosen.size());
  for (std::size_t k = 0; k < chosen.size(); ++k) {
    keyed[k] = {KeyOf(source.Entries[static_cast<std::size_t>(chosen[k])]), k};
  }
  const auto in_order = [](const Keyed& a, const Keyed& b) {
    return a.key < b.key || (a.key == b.key && a.at < b.at);
  };
  if (!std::is_sorted(keyed.begin(), keyed.end(), in_order)) {
    std::sort(keyed.begin(), keyed.end(), in_order);
  }
  std::vector<std::int32_t> earlier(chosen.size(), -1);
  for (std::size_t k = 1, first = 0; k < keyed.size(); ++k) {
    if (keyed[k].key != keyed[first].key) {
      first = k;
    } else {
      earlier[keyed[k].at] = chosen[keyed[first].at];
    }
  }
  return earlier;
}

// Copies the chosen entries of source, which is being read, into target, in
// one update of target; an entry that fails is reported and counted in
// *failures, a failure of the update passes on.
void CopyInto(TLOD& source, TLOD& target, const std::vector<std::int32_t>& chosen,
              const CommandOptions& options, Copied* copied, int* failures) {
  Progress progress("copying");
  std::int64_t done = 0;
  const std::vector<std::int32_t> earlier = EarlierOfSameName(source, chosen);
  target.Update([&] {
    for (std::size_t k = 0; k < chosen.size(); ++k) {
      const std::int32_t index = chosen[k];
      const TLodEntry record = source.Entries[static_cast<std::size_t>(index)];
      const std::string name = record.NameText();
      progress.Update(++done, static_cast<std::int64_t>(chosen.size()));
      if (options.keep_existing && target.Find(name) >= 0) {
        ++copied->unchanged;
        if (!options.quiet) {
          copied->lines.push_back("kept " + name + " as " + options.other + " has it");
        }
        continue;
      }
      // A crafted SOURCE may hold names that no command gives an entry.
      const std::string problem = EntryNameProblem(name);
      if (!problem.empty()) {
        Complain(options.archive + ": entry \"" + name + "\"", "not copied: " + problem);
        ++*failures;
        continue;
      }
      if (earlier[k] >= 0) {
        const std::string first = source.Entries[static_cast<std::size_t>(earlier[k])].NameText();
        Complain(options.archive + ": entry \"" + name + "\"",
                 Format(messages::kCopySameName, {first, options.archive}));
        ++*failures;
        continue;
      }
      try {
        if (HoldsSame(target, name, source, index)) {
          ++copied->unchanged;
          if (!options.quiet) copied->lines.push_back("unchanged " + name);
          continue;
        }
        const std::string twin =
            TwinProblem(target, name, IsPicture(record), {target.Find(name)});
        if (!twin.empty()) throw Exception("not copied: " + twin + "; rename one of them first");
        target.UpdateStep([&] {
          const std::string backup =
              options.no_backup ? "" : target.Backup(name, options.overwrite_backup);
          const bool replaced = target.AddStoredOf(source, index, name) >= 0;
          ++(replaced ? copied->replaced : copied->stored);
          if (!options.quiet) copied->lines.push_back(CopiedLine(name, replaced, backup, options));
        });
      } catch (const EWriteError&) {
        throw;
      } catch (const Exception& failure) {
        ComplainAboutEntry(options.other, name, failure);
        ++*failures;
      }
    }
  });
}

// CopyInto, where a failure of the update itself is said once, about TARGET.
// Answers the failures.
int CopyEntries(TLOD& source, TLOD& target, const std::vector<std::int32_t>& chosen,
                const CommandOptions& options, Copied* copied) {
  int failures = 0;
  try {
    CopyInto(source, target, chosen, options, copied, &failures);
  } catch (const Exception& failure) {
    // The update of TARGET failed as a whole (a write, its lock): no entry
    // of the copy is in it.
    *copied = Copied();
    Complain(options.other, Reason(failure) + "; nothing copied");
    ++failures;
  }
  return failures;
}

}  // namespace

int CopyCommand(const CommandOptions& options) {
  TLOD source;
  UseExisting(source, options.archive);
  source.Open();  // proves SOURCE before a new TARGET is made
  TLOD target;
  std::optional<TargetArchive> made;
  try {
    made.emplace(target, options.other);
  } catch (const Exception& failure) {
    Complain(options.other, Reason(failure));
    return IsNoArchive(failure) ? kExitTrouble : kExitFailure;
  }
  if (os::IsSameFile(source.FileName, target.FileName)) {
    throw Exception("is the target too; copy into another archive");
  }
  UndoPatch undo(options, target);
  int failures = 0;
  Copied copied;
  source.Read([&] {
    const std::vector<std::int32_t> chosen =
        SelectEntries(source, options.names, options.archive, &failures);
    if (ReportOverlaps(source, chosen, options.archive)) {
      Complain(options.archive, messages::kCopyOverlap);
      ++failures;
      return;
    }
    failures += CopyEntries(source, target, chosen, options, &copied);
  });
  undo.Finish();
  try {
    if (made->Place() && !options.quiet) {
      PrintLine(Format(messages::kArchiveCreated, {options.other}));
    }
  } catch (const Exception& failure) {
    Complain(options.other, Reason(failure));
    return kExitFailure;
  }
  if (!options.quiet) {
    for (const std::string& line : copied.lines) PrintLine(line);
    PrintLine(TallyLine({{copied.stored, "stored"},
                         {copied.replaced, "replaced"},
                         {copied.unchanged, "unchanged"},
                         {failures, "failed"}}));
  }
  return failures == 0 ? kExitSuccess : kExitFailure;
}

}  // namespace quern
