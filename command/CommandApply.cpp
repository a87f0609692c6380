#include <algorithm>
#include <new>
#include <vector>

#include "command/Command.h"
#include "command/CommandDiffApply.h"
#include "command/CommandTools.h"
#include "command/EntryNames.h"
#include "command/Json.h"
#include "command/Output.h"
#include "command/TargetArchive.h"
#include "command/UndoPatch.h"
#include "lod/LodCheck.h"
#include "lod/LodPatch.h"
#include "platform/Os.h"
#include "support/WorkPool.h"
#include "tool/Run.h"

namespace quern {

namespace {

constexpr std::int64_t kComparePiece = 64 * 1024;

// How an entry of the archive stands to a change of the patch.
enum class Standing { kOld, kNew, kOther };

// What a step does: store the patch's entry under a name (new or replacing
// one), remove an entry, or give the archive's own entry another name.
enum class StepKind { kStore, kRemove, kRename };

struct Step {
  const PatchChange* change = nullptr;
  StepKind kind = StepKind::kStore;
  // The patch's entry holding the new stored bytes; -1 for a removal or a
  // rename.
  std::int32_t stored = -1;
  Standing standing = Standing::kOther;
  // The archive's entry under the change's name; for a rename, the one
  // under its source.
  EntryState found;
};

// Whether record has the type and size of one of the states given: only
// then do its contents tell it from them.
bool LikeEither(const TLodEntry& record, const EntryState& one, const EntryState& other) {
  const auto alike = [&](const EntryState& state) {
    return state.present && state.type == record.FileType && state.size == record.Size;
  };
  return alike(one) || alike(other);
}

// The state of entry index as a job for InOrder where jobs are more than
// one and the record is like one of the states given (the job answers
// nothing then; see StateJob); a job that answers nothing elsewhere.
std::function<std::optional<EntryState>()> StateAhead(TLOD& archive, std::int32_t index,
                                                      const EntryState& one,
                                                      const EntryState& other, int jobs) {
  if (jobs <= 1 || index < 0 ||
      !LikeEither(archive.Entries[static_cast<std::size_t>(index)], one, other)) {
    return [] { return std::optional<EntryState>(); };
  }
  return StateJob(archive, index);
}

// Each change's entry in the patch, proved to unpack to what the manifest
// says; an entry the manifest does not name is refused too. With jobs above
// one the entries are unpacked ahead on that many threads, the refusals
// those of one job and in the same order.
std::vector<Step> PlanSteps(TLOD& patch, const PatchManifest& manifest, int jobs) {
  std::vector<Step> steps;
  std::vector<bool> used(static_cast<std::size_t>(patch.Header.Count), false);
  used[static_cast<std::size_t>(patch.Find(messages::kPatchManifestName))] = true;
  InOrder<std::optional<EntryState>>(
      jobs, manifest.changes.size(),
      [&](std::size_t i) {
        const PatchChange& change = manifest.changes[i];
        const bool store = change.new_state.present && !change.IsRename();
        return StateAhead(patch, store ? patch.Find(change.name) : -1, change.new_state, {},
                          jobs);
      },
      [&](std::size_t i, std::optional<EntryState> ahead) {
        const PatchChange& change = manifest.changes[i];
        Step step;
        step.change = &change;
        step.kind = !change.new_state.present ? StepKind::kRemove
                    : change.IsRename()       ? StepKind::kRename
                                              : StepKind::kStore;
        if (step.kind != StepKind::kRemove) {
          // A name that add and rename refuse (say "../x") would make an entry
          // that extract cannot write back.
          const std::string problem = EntryNameProblem(change.name);
          if (!problem.empty()) {
            throw EPatchError(Format(messages::kApplyEntryNameRefused, {change.name, problem}));
          }
        }
        if (step.kind == StepKind::kStore) {
          step.stored = patch.Find(change.name);
          if (step.stored < 0) {
            throw EPatchError(Format(messages::kApplyEntryMissing, {change.name}));
          }
          const TLodEntry& record = patch.Entries[static_cast<std::size_t>(step.stored)];
          bool sound =
              record.FileType == change.new_state.type && record.Size == change.new_state.size;
          if (sound) sound = (ahead ? *ahead : StateOf(patch, step.stored)) == change.new_state;
          if (!sound) throw EPatchError(Format(messages::kApplyEntryMismatch, {change.name}));
          used[static_cast<std::size_t>(step.stored)] = true;
        }
        steps.push_back(step);
      });
  for (std::size_t i = 0; i < used.size(); ++i) {
    if (!used[i]) {
      throw EPatchError(Format(messages::kApplyEntryExtra, {patch.Entries[i].NameText()}));
    }
  }
  return steps;
}

// The entry named (none: absent) as far as telling it from the states given
// needs: contents are unpacked only where type and size match one of them.
EntryState Found(TLOD& archive, const std::string& name, const EntryState& one,
                 const EntryState& other) {
  const std::int32_t index = archive.Find(name);
  if (index < 0) return {};
  const TLodEntry& record = archive.Entries[static_cast<std::size_t>(index)];
  if (!LikeEither(record, one, other)) return {true, record.FileType, record.Size, 0};
  return StateOf(archive, index);
}

const char* Describe(const EntryState& found, const EntryState& expected) {
  if (!found.present) return messages::kApplyStateAbsent;
  if (!expected.present) return messages::kApplyStatePresent;
  return messages::kApplyStateOther;
}

// Whether two entries hold the same stored bytes, read a piece at a time.
bool SameStoredBytes(TLOD& a, std::int32_t a_index, TLOD& b, std::int32_t b_index) {
  const std::int64_t length = a.Entries[static_cast<std::size_t>(a_index)].StoredLength();
  if (length != b.Entries[static_cast<std::size_t>(b_index)].StoredLength()) return false;
  std::vector<std::uint8_t> mine(static_cast<std::size_t>(std::min(length, kComparePiece)));
  std::vector<std::uint8_t> theirs(mine.size());
  for (std::int64_t done = 0; done < length;) {
    const std::int64_t n = std::min(length - done, kComparePiece);
    a.ReadStoredPart(a_index, done, mine.data(), n);
    b.ReadStoredPart(b_index, done, theirs.data(), n);
    if (!std::equal(mine.begin(), mine.begin() + n, theirs.begin())) return false;
    done += n;
  }
  return true;
}

// Whether the archive's entry holds what the step stores: the same stored
// bytes or else the same unpacked contents, either compared a piece at a
// time. A checksum and a length alike say little: contents can be made to
// match both.
bool AsThePatchLeavesIt(TLOD& archive, TLOD& patch, const Step& step) {
  if (step.stored < 0) return true;
  const std::int32_t index = archive.Find(step.change->name);
  const TLodEntry& mine = archive.Entries[static_cast<std::size_t>(index)];
  const TLodEntry& theirs = patch.Entries[static_cast<std::size_t>(step.stored)];
  if (mine.PackedSize == theirs.PackedSize && SameStoredBytes(archive, index, patch, step.stored)) {
    return true;
  }
  bool same = false;
  archive.ReadContents(index, [&](TEntryReader& mine) {
    patch.ReadContents(step.stored, [&](TEntryReader& theirs) {
      same = SameBytes(
          [&](std::uint8_t* buffer, std::int64_t count) { return mine.Read(buffer, count); },
          [&](std::uint8_t* buffer, std::int64_t count) { return theirs.Read(buffer, count); });
    });
  });
  return same;
}

// How a rename stands: old while its source holds what the patch renames and
// the new name is free, new once the source is gone and the new name holds
// it (with no bytes in the patch, the state alone tells). Reports another
// standing, naming the entry that is off.
void MeasureRename(TLOD& archive, const CommandOptions& options, Step* step) {
  const PatchChange& change = *step->change;
  step->found = Found(archive, change.source, change.new_state, {});
  const EntryState under_name = Found(archive, change.name, change.new_state, {});
  if (step->found == change.new_state && !under_name.present) {
    step->standing = Standing::kOld;
  } else if (!step->found.present && under_name == change.new_state) {
    step->standing = Standing::kNew;
  } else {
    step->standing = Standing::kOther;
    const bool source_off = step->found != change.new_state;
    Complain(options.archive,
             Format(messages::kApplyDiffers, {source_off ? change.source : change.name,
                                              source_off ? Describe(step->found, change.new_state)
                                                         : Describe(under_name, {})}));
  }
}

// What Measure found: the steps whose entries are neither old nor new, and
// among them the renames that --force cannot carry, their source not holding
// what the patch renames (it carries no contents to store instead).
struct Measured {
  int differing = 0;
  int unforceable = 0;
};

// Measures every step against the archive, reporting the entries that are
// neither old nor new. With jobs above one the entries are unpacked ahead on
// that many threads, the reports those of one job and in the same order.
Measured Measure(TLOD& archive, TLOD& patch, const CommandOptions& options,
                 std::vector<Step>* steps, int jobs) {
  Measured measured;
  InOrder<std::optional<EntryState>>(
      jobs, steps->size(),
      [&](std::size_t i) {
        const Step& step = (*steps)[i];
        const PatchChange& change = *step.change;
        const bool rename = step.kind == StepKind::kRename;
        return StateAhead(archive, rename ? -1 : archive.Find(change.name), change.old_state,
                          change.new_state, jobs);
      },
      [&](std::size_t i, std::optional<EntryState> ahead) {
        Step& step = (*steps)[i];
        const PatchChange& change = *step.change;
        if (step.kind == StepKind::kRename) {
          MeasureRename(archive, options, &step);
          if (step.standing != Standing::kOther) return;
          ++measured.differing;
          if (step.found != change.new_state) ++measured.unforceable;
          return;
        }
        step.found =
            ahead ? *ahead : Found(archive, change.name, change.old_state, change.new_state);
        if (step.found == change.new_state && AsThePatchLeavesIt(archive, patch, step)) {
          step.standing = Standing::kNew;
        } else if (step.found == change.old_state) {
          step.standing = Standing::kOld;
        } else {
          step.standing = Standing::kOther;
          ++measured.differing;
          Complain(options.archive, Format(messages::kApplyDiffers,
                                           {change.name, Describe(step.found, change.old_state)}));
        }
      });
  return measured;
}

// Reports each entry the steps would store under a name whose backup or
// extracted file another entry has: one of the archive, once the patch's
// removals are done, or another that the steps store. Answers how many there
// are.
int RefuseTwins(const TLOD& archive, const CommandOptions& options,
                const std::vector<Step>& steps) {
  std::vector<std::int32_t> leaving;
  std::vector<const PatchChange*> stored;
  std::vector<NamedEntry> names;
  for (const Step& step : steps) {
    const PatchChange& change = *step.change;
    if (step.kind == StepKind::kRemove) leaving.push_back(archive.Find(change.name));
    // A renamed entry leaves its former name.
    if (step.kind == StepKind::kRename) leaving.push_back(archive.Find(change.source));
    if (step.kind == StepKind::kRemove || step.standing == Standing::kNew) continue;
    stored.push_back(&change);
    names.push_back({change.name, IsPictureType(change.new_state.type)});
  }
  const std::vector<std::int32_t> earlier = EarlierTwins(names);
  int twins = 0;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    const PatchChange& change = *stored[i];
    std::vector<std::int32_t> except = leaving;
    except.push_back(archive.Find(change.name));
    std::string twin = TwinProblem(archive, change.name, names[i].picture, except);
    if (twin.empty() && earlier[i] >= 0) {
      twin = Format(messages::kApplyTwinInPatch,
                    {Printable(stored[static_cast<std::size_t>(earlier[i])]->name)});
    }
    if (twin.empty()) continue;
    Complain(options.archive, "entry \"" + change.name + "\": " + twin);
    ++twins;
  }
  return twins;
}

// What a step did to an entry, or in a dry run would do.
struct Carried {
  std::string name;
  enum class Change { kAdded, kReplaced, kRemoved, kRenamed } change = Change::kAdded;
  // A renamed entry's former name.
  std::string from;
  // A rename that replaced an entry under its new name (--force alone).
  bool displaced = false;
  // The backup written of the entry replaced or removed; "" for none.
  std::string backup;
};

// Renames the archive's entry in place. Nothing is lost, so nothing is
// backed up: restore puts back what a change lost, and the entry is still
// there under its new name. Only --force finds the new name taken; that
// entry is lost, so it is backed up and removed first.
void CarryRename(TLOD& archive, const Step& step, const CommandOptions& options, Carried* carried) {
  const PatchChange& change = *step.change;
  const std::int32_t taken = archive.Find(change.name);
  if (taken >= 0) {
    const std::string name = archive.Entries[static_cast<std::size_t>(taken)].NameText();
    if (!options.no_backup) carried->backup = archive.Backup(name, false);
    archive.Remove(name);
  }
  archive.Rename(change.source, change.name);
}

// Carries out one step, or in a dry run only says what it would do.
Carried Carry(TLOD& archive, TLOD& patch, const Step& step, const CommandOptions& options) {
  const PatchChange& change = *step.change;
  Carried carried;
  carried.name = change.name;
  const std::int32_t index = archive.Find(change.name);
  carried.change = step.kind == StepKind::kRemove   ? Carried::Change::kRemoved
                   : step.kind == StepKind::kRename ? Carried::Change::kRenamed
                   : index >= 0                     ? Carried::Change::kReplaced
                                                    : Carried::Change::kAdded;
  if (step.kind == StepKind::kRename) {
    carried.from = change.source;
    carried.displaced = index >= 0;
  }
  if (options.dry_run) return carried;
  if (step.kind == StepKind::kRename) {
    CarryRename(archive, step, options, &carried);
    return carried;
  }
  if (index >= 0 && !options.no_backup) {
    carried.backup =
        archive.Backup(archive.Entries[static_cast<std::size_t>(index)].NameText(), false);
  }
  if (step.kind == StepKind::kStore) {
    archive.AddStoredOf(patch, step.stored, change.name);
  } else {
    archive.Remove(change.name);
  }
  return carried;
}

// The line that says what a step did, or would do.
std::string CarriedLine(const Carried& carried, const CommandOptions& options) {
  using Change = Carried::Change;
  if (carried.change == Change::kRenamed) {
    const std::string line =
        Format(options.dry_run ? messages::kApplyWouldRename : messages::kApplyRenamed,
               {carried.from, carried.name});
    // A backup only of an entry --force found under the new name.
    return carried.displaced && !options.dry_run ? line + BackupNote(carried.backup, options)
                                                 : line;
  }
  if (options.dry_run) {
    const char* pattern = carried.change == Change::kRemoved    ? messages::kApplyWouldRemove
                          : carried.change == Change::kReplaced ? messages::kApplyWouldReplace
                                                                : messages::kApplyWouldAdd;
    return Format(pattern, {carried.name});
  }
  const char* pattern = carried.change == Change::kRemoved    ? messages::kApplyRemoved
                        : carried.change == Change::kReplaced ? messages::kApplyReplaced
                                                              : messages::kApplyAdded;
  const std::string line = Format(pattern, {carried.name});
  return carried.change == Change::kAdded ? line : line + BackupNote(carried.backup, options);
}

// The counts of apply's summary line: the entries it added, replaced,
// renamed and removed, and the changes of the patch it found made already.
Tally Tallied(const std::vector<Carried>& done, std::size_t changes) {
  int stored = 0;
  int replaced = 0;
  int renamed = 0;
  int removed = 0;
  for (const Carried& carried : done) {
    ++(carried.change == Carried::Change::kAdded      ? stored
       : carried.change == Carried::Change::kReplaced ? replaced
       : carried.change == Carried::Change::kRenamed  ? renamed
                                                      : removed);
  }
  return {{stored, "stored"},
          {replaced, "replaced"},
          {renamed, "renamed"},
          {removed, "removed"},
          {static_cast<int>(changes - done.size()), "unchanged"}};
}

// What apply did as one JSON document, for scripts.
std::string JsonCarried(const std::vector<Carried>& done, const CommandOptions& options) {
  std::vector<std::string> changes;
  for (const Carried& carried : done) {
    const char* change = carried.change == Carried::Change::kRemoved    ? "removed"
                         : carried.change == Carried::Change::kReplaced ? "replaced"
                         : carried.change == Carried::Change::kRenamed  ? "renamed"
                                                                        : "added";
    JsonFields fields = {{"name", JsonString(carried.name)}, {"change", JsonString(change)}};
    if (carried.change == Carried::Change::kRenamed) {
      fields.push_back({"from", JsonString(carried.from)});
    }
    fields.push_back({"backup", carried.backup.empty() ? "null" : JsonString(carried.backup)});
    changes.push_back(JsonObject(fields));
  }
  JsonDocument document;
  document.Field("archive", JsonString(options.archive));
  document.Field("patch", JsonString(options.patch));
  document.Field("dry_run", options.dry_run ? "true" : "false");
  document.List("changes", changes);
  return document.Text();
}

// Measures and applies the steps in one update of the archive (a dry run
// only reads it). Answers the exit status; what was done goes to *done.
int ApplySteps(TLOD& archive, TLOD& patch, std::vector<Step>& steps, const CommandOptions& options,
               std::vector<Carried>* done) {
  int status = kExitSuccess;
  const auto apply = [&] {
    if (ReportOverlaps(archive, options.archive)) {
      Complain(options.archive, messages::kApplyOverlap);
      status = kExitFailure;
      return;
    }
    const Measured measured = Measure(archive, patch, options, &steps, BatchJobs(options));
    if (measured.differing > 0 && !options.force) {
      Complain(options.archive,
               Format(messages::kApplyRefused, {std::to_string(measured.differing)}));
      status = kExitFailure;
      return;
    }
    if (measured.unforceable > 0) {
      Complain(options.archive,
               Format(messages::kApplyRenameUnforced, {std::to_string(measured.unforceable)}));
      status = kExitFailure;
      return;
    }
    const int twins = RefuseTwins(archive, options, steps);
    if (twins > 0) {
      Complain(options.archive, Format(messages::kApplyTwinRefused, {std::to_string(twins)}));
      status = kExitFailure;
      return;
    }
    for (const Step& step : steps) {
      if (step.standing == Standing::kNew) continue;
      done->push_back(Carry(archive, patch, step, options));
    }
  };
  // A dry run only reads: it works on an archive the user may not change.
  About(options.archive, [&] {
    if (options.dry_run) {
      archive.Read(apply);
    } else {
      archive.Update(apply);
    }
  });
  return status;
}

int Apply(const CommandOptions& options) {
  TLOD archive;
  About(options.archive, [&] { UseExisting(archive, options.archive); });
  TLOD patch;
  About(options.patch, [&] { UseExisting(patch, options.patch); });
  if (os::IsSameFile(patch.FileName, archive.FileName))
    throw ESubjectError(options.patch, messages::kApplySameFile);
  const std::vector<std::string> faults =
      About(options.patch, [&] { return CheckArchive(patch.FileName, {}, BatchJobs(options)); });
  for (const std::string& fault : faults) {
    Complain(options.patch, Format(messages::kApplyUnsound, {fault}));
  }
  if (!faults.empty()) return kExitFailure;
  UndoPatch undo(options, archive);
  // Every failure of a step ends the update: the entries replaced and
  // removed may be unpacked into their backups on workers.
  archive.UnpackBackupsOn(BatchJobs(options));
  int status = kExitSuccess;
  std::vector<Carried> done;
  std::size_t changes = 0;
  About(options.patch, [&] {
    patch.Read([&] {
      const PatchManifest manifest = ReadManifest(patch);
      std::vector<Step> steps = PlanSteps(patch, manifest, BatchJobs(options));
      changes = steps.size();
      status = ApplySteps(archive, patch, steps, options, &done);
    });
  });
  if (options.json) {
    if (status == kExitSuccess) PrintJson(JsonCarried(done, options));
    return status;
  }
  if (options.quiet) return status;
  for (const Carried& carried : done) PrintLine(CarriedLine(carried, options));
  if (status != kExitSuccess) return status;
  if (done.empty()) {
    PrintLine(Format(messages::kApplyAlreadyApplied, {options.archive}));
  } else if (options.dry_run) {
    PrintLine(Format(messages::kApplyDryRun, {options.archive}));
  }
  if (!options.dry_run) PrintLine(TallyLine(Tallied(done, changes)));
  return kExitSuccess;
}

}  // namespace

PatchManifest ReadManifest(TLOD& patch) {
  const std::int32_t index = patch.Find(messages::kPatchManifestName);
  if (index < 0) {
    throw ENotAPatch(Format(messages::kApplyNoManifest, {messages::kPatchManifestName}));
  }
  const std::int32_t size = patch.Entries[static_cast<std::size_t>(index)].Size;
  if (size > kMaxManifestLength) {
    throw EPatchError(Format(messages::kPatchManifestTooLarge, {std::to_string(size)}));
  }
  patch.ExtractWhole(index);
  return ParseManifest(patch.Data);
}

int ApplyCommand(const CommandOptions& options) {
  try {
    return Apply(options);
  } catch (const ESubjectError& failure) {
    Complain(failure.Subject(), failure.Message());
    return failure.NoArchive() ? kExitTrouble : kExitFailure;
  }
}

}  // namespace quern
