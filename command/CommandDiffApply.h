// What diff and apply share: the texts they show people (shared with the
// tests), and failures that name the file they are about.
#pragma once

#include <string>
#include <utility>

#include "command/CommandTools.h"
#include "command/TargetArchive.h"
#include "lod/LodPatch.h"
#include "support/Exceptions.h"

namespace quern {

namespace messages {

// diff
inline constexpr char kDiffAdded[] = "added %s: %s";
inline constexpr char kDiffRemoved[] = "removed %s: %s";
inline constexpr char kDiffChanged[] = "changed %s: %s -> %s";
inline constexpr char kDiffContentsDiffer[] = "changed %s: contents differ";
inline constexpr char kDiffRenamed[] = "renamed %s -> %s: %s";
inline constexpr char kDiffNone[] = "no differences";
inline constexpr char kDiffPatchWritten[] =
    "wrote patch %s: %d entries to store, %d to rename, %d to remove";
inline constexpr char kDiffPatchExists[] = "exists already; not replaced (--force replaces it)";
inline constexpr char kDiffReservedName[] =
    "holds an entry \"%s\", the name a patch keeps for its manifest; no patch written";
inline constexpr char kDiffSameName[] = "\"%s\" and \"%s\" would be the same entry";
inline constexpr char kDiffTwinNames[] =
    "\"%s\" and \"%s\" would be entries that back up or extract to a file of the same name, "
    "and one file cannot hold both; rename one of them; no patch written";
inline constexpr char kDiffNameTooLong[] =
    "its entry name \"%s\" is longer than the 15 bytes an entry name holds";
inline constexpr char kDiffPatchIsSide[] =
    "is %s itself (or a link to it); write the patch to another file";
inline constexpr char kDiffOverlap[] =
    "not compared: entries that share stored bytes are damage (\"quernpack check\" lists the "
    "pairs)";
inline constexpr char kDiffObjectLeftOut[] = "left out: object packages are not compared";

// apply
inline constexpr char kApplyUnsound[] = "not a sound patch: %s";
inline constexpr char kApplyNoManifest[] =
    "not a patch: it has no entry \"%s\" (diff --patch writes patches)";
inline constexpr char kApplyEntryMissing[] = "not a sound patch: it has no entry \"%s\" to store";
inline constexpr char kApplyEntryExtra[] =
    "not a sound patch: its entry \"%s\" is not in its manifest";
inline constexpr char kApplyEntryNameRefused[] =
    "not a sound patch: its entry \"%s\" cannot be stored: %s";
inline constexpr char kApplyEntryMismatch[] =
    "not a sound patch: its entry \"%s\" is not what its manifest says";
inline constexpr char kApplyDiffers[] =
    "entry \"%s\": %s, not as in the archive the patch was made from";
inline constexpr char kApplyRefused[] =
    "not patched: the patch expects other contents in %d of the entries it changes (--force "
    "applies it anyway)";
inline constexpr char kApplyRenameUnforced[] =
    "not patched: %d entries the patch renames do not hold the contents it was made from, "
    "and a rename carries no contents to store instead (--force cannot apply it)";
inline constexpr char kApplyTwinInPatch[] =
    "the patch adds the entry \"%s\" too, and both would back up or extract to a file of the "
    "same name, which cannot hold both";
inline constexpr char kApplyTwinRefused[] =
    "not patched: the patch would give %d entries names whose files clash with another "
    "entry's";
inline constexpr char kApplyAlreadyApplied[] =
    "%s: the patch is applied already; nothing to change";
inline constexpr char kApplyStateAbsent[] = "it is missing";
inline constexpr char kApplyStatePresent[] = "it exists";
inline constexpr char kApplyStateOther[] = "it holds other contents";
inline constexpr char kApplyOverlap[] =
    "not patched: entries that share stored bytes are damage (\"quernpack check\" lists the "
    "pairs)";
inline constexpr char kApplySameFile[] = "is the archive itself; a patch is applied to another";
inline constexpr char kApplyAdded[] = "added %s";
inline constexpr char kApplyReplaced[] = "replaced %s";
inline constexpr char kApplyRemoved[] = "removed %s";
inline constexpr char kApplyRenamed[] = "renamed %s -> %s";
inline constexpr char kApplyWouldAdd[] = "would add %s";
inline constexpr char kApplyWouldReplace[] = "would replace %s";
inline constexpr char kApplyWouldRemove[] = "would remove %s";
inline constexpr char kApplyWouldRename[] = "would rename %s -> %s";
inline constexpr char kApplyDryRun[] = "%s: left as it is (--dry-run)";

// show
inline constexpr char kShowStores[] = "stores %s: %s";
inline constexpr char kShowReplaces[] = "replaces %s: %s -> %s";
inline constexpr char kShowRemoves[] = "removes %s: %s";
inline constexpr char kShowRenames[] = "renames %s -> %s: %s";

}  // namespace messages

// An entry's unpacked size and type as diff and show say them:
// "90012 bytes, type 17".
std::string SizeAndType(std::int32_t size, std::int32_t type);

// An archive that holds no manifest: no patch at all.
QUERN_EXCEPTION_CLASS(ENotAPatch, Exception);

// The manifest of patch, whose reading is under way, its size checked before
// it is unpacked. Raises ENotAPatch where patch has none, EPatchError where
// it is damaged.
PatchManifest ReadManifest(TLOD& patch);

// A failure and the file or folder it is about.
class ESubjectError : public Exception {
 public:
  ESubjectError(std::string subject, const std::string& reason, bool no_archive = false)
      : Exception(reason), subject_(std::move(subject)), no_archive_(no_archive) {}
  const std::string& Subject() const { return subject_; }
  // Whether the subject is no archive to work on (IsNoArchive).
  bool NoArchive() const { return no_archive_; }

 private:
  std::string subject_;
  bool no_archive_;
};

// Runs work, turning its failures into failures about subject; those about
// another subject pass on as they are.
template <typename Work>
auto About(const std::string& subject, const Work& work) -> decltype(work()) {
  try {
    return work();
  } catch (const ESubjectError&) {
    throw;
  } catch (const Exception& failure) {
    throw ESubjectError(subject, Reason(failure), IsNoArchive(failure));
  }
}

}  // namespace quern
