// --undo FILE of the commands that change an archive: the patch that takes
// the run's change back out (apply ARCHIVE FILE), written by the archive's
// update as it commits, so that the change and the file come to be both or
// neither (TUndoRecord).
#pragma once

#include <optional>

#include "command/CommandTools.h"
#include "lod/LOD.h"
#include "lod/LodUndo.h"

namespace quern {

namespace messages {
inline constexpr char kUndoExists[] =
    "exists already; an undo patch never replaces a file: give a name no file has";
inline constexpr char kUndoWithPackages[] =
    "object packages are stored in updates of their own, and may change another archive, so "
    "--undo cannot take them back: add them in a run of their own without --undo";
}  // namespace messages

class UndoPatch {
 public:
  // Has archive record its changes where options name an undo patch; a file
  // at that path already raises ESubjectError about it, before anything is
  // changed.
  UndoPatch(const CommandOptions& options, TLOD& archive);
  ~UndoPatch();
  UndoPatch(const UndoPatch&) = delete;
  UndoPatch& operator=(const UndoPatch&) = delete;

  // Where the run changed nothing and no update wrote the patch, one update
  // that changes nothing writes it: the patch then takes nothing back.
  void Finish();

 private:
  TLOD& archive_;
  std::optional<TUndoRecord> record_;
};

}  // namespace quern
