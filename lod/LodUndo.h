// The patch that takes one update of an archive back out (--undo): for each
// entry the update changes, the entry as it was before (its state and its
// stored bytes) and as the update leaves it. Applied to the archive as the
// update left it, the patch gives the former entries back, stored bytes and
// all; applied to anything else, it is refused as any patch is.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "lod/LOD.h"
#include "lod/LodJournal.h"
#include "lod/LodPatch.h"

namespace quern {

class TUndoRecord {
 public:
  // path: where the patch goes; it never replaces a file there.
  explicit TUndoRecord(std::string path) : path_(std::move(path)) {}

  // Notes the entry under name as archive holds it now, before the update
  // changes it; only the first call for a name (A-Z folded) counts. The
  // archive calls this for every entry it stores, removes or renames while
  // the record is attached (TLOD::RecordUndo). Contents that are not whole
  // and sound raise EDamagedArchive: a change of them cannot be taken back.
  void Before(TLOD& archive, const std::string& name);
  // Writes the patch into a temporary file beside its path and makes it
  // durable: the update's companion, which takes its name as the update
  // commits. Entries that the update left as they were make no line.
  TCompanionFile Write(TLOD& archive);
  // Whether Write has written the patch.
  bool Written() const { return written_; }

 private:
  struct Former {
    std::string name;
    EntryState state;
    TLodEntry record;
  };
  std::string path_;
  std::vector<Former> formers_;
  std::set<std::string> noted_;
  bool written_ = false;
};

}  // namespace quern
