/*
 * Prints what a patch would change, as text lines with a tally or as one JSON document, without
 * applying it. ShowCommand reads the manifest out of the patch and from then on works from the
 * manifest alone. Text, JSON and tally sort a change by the same tests in the same order: rename,
 * then no new state, then no old state, else a replacement. A further kind of change would have to
 * be added in ChangeLine, JsonManifest and the tally alike.
 */
#include "command/Command.h"
#include "command/CommandDiffApply.h"
#include "command/Json.h"
#include "command/Output.h"
#include "tool/Run.h"

namespace quern {

namespace {

std::string Sizes(const EntryState& state) { return SizeAndType(state.size, state.type); }

// The line of one change: what the patch stores, replaces (old -> new),
// renames (old name -> new name) or removes.
std::string ChangeLine(const PatchChange& change) {
  // Renames are asked for first because the tests below look only at the present flags and would
  // call a rename a removal, a store or a replacement.
  if (change.IsRename()) {
    return Format(messages::kShowRenames, {change.source, change.name, Sizes(change.new_state)});
  }
  if (!change.new_state.present) {
    return Format(messages::kShowRemoves, {change.name, Sizes(change.old_state)});
  }
  if (!change.old_state.present) {
    return Format(messages::kShowStores, {change.name, Sizes(change.new_state)});
  }
  return Format(messages::kShowReplaces,
                {change.name, Sizes(change.old_state), Sizes(change.new_state)});
}

// Type and size go in as bare JSON numbers; only the name passes through JsonString.
std::string JsonState(const std::string& name, const EntryState& state) {
  return JsonObject({{"name", JsonString(name)},
                     {"type", std::to_string(state.type)},
                     {"size", std::to_string(state.size)}});
}

// The manifest as one JSON document, in the shape of diff's: the entries the
// patch stores, those it replaces and renames (old and new) and those it
// removes.
std::string JsonManifest(const CommandOptions& options, const PatchManifest& manifest) {
  std::vector<std::string> stored;
  std::vector<std::string> replaced;
  std::vector<std::string> renamed;
  std::vector<std::string> removed;
  for (const PatchChange& change : manifest.changes) {
    if (change.IsRename()) {
      // Both halves take type and size from new_state, so they differ in name alone; old_state is
      // not used for a rename.
      renamed.push_back(JsonObject({{"name", JsonString(change.name)},
                                    {"old", JsonState(change.source, change.new_state)},
                                    {"new", JsonState(change.name, change.new_state)}}));
    } else if (!change.new_state.present) {
      removed.push_back(JsonState(change.name, change.old_state));
    } else if (!change.old_state.present) {
      stored.push_back(JsonState(change.name, change.new_state));
    } else {
      replaced.push_back(JsonObject({{"name", JsonString(change.name)},
                                     {"old", JsonState(change.name, change.old_state)},
                                     {"new", JsonState(change.name, change.new_state)}}));
    }
  }
  JsonDocument document;
  document.Field("patch", JsonString(options.archive));
  document.List("stored", stored);
  document.List("replaced", replaced);
  document.List("renamed", renamed);
  document.List("removed", removed);
  return document.Text();
}

}  // namespace

int ShowCommand(const CommandOptions& options) {
  TLOD patch;
  UseExisting(patch, options.archive);
  PatchManifest manifest;
  try {
    // Only ENotAPatch is caught here, and it ends in kExitTrouble rather than kExitFailure. Other
    // failures pass on to the caller.
    patch.Read([&] { manifest = ReadManifest(patch); });
  } catch (const ENotAPatch& failure) {
    Complain(options.archive, failure.Message());
    return kExitTrouble;
  }
  if (options.json) {
    PrintJson(JsonManifest(options, manifest));
    return kExitSuccess;
  }
  int stored = 0;
  int replaced = 0;
  int renamed = 0;
  int removed = 0;
  for (const PatchChange& change : manifest.changes) {
    PrintLine(ChangeLine(change));
    // The conditional yields one of the four counters itself, not a copy, and ++ raises that one.
    // Two new entries and one replaced end as "2 stored, 1 replaced, 0 renamed, 0 removed".
    ++(change.IsRename()           ? renamed
       : !change.new_state.present ? removed
       : !change.old_state.present ? stored
                                   : replaced);
  }
  PrintLine(TallyLine(
      {{stored, "stored"}, {replaced, "replaced"}, {renamed, "renamed"}, {removed, "removed"}}));
  return kExitSuccess;
}

}  // namespace quern
