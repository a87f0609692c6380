// The three ways a file argument is stored, one per kind of file, and the one
// step they share: back up the entry, then store it.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "images/PictureEntry.h"
#include "support/KvArrayStream.h"
#include "tool/Run.h"

namespace quern {

// Any file that is neither a picture nor an object package: stored byte for
// byte under its file name.
Outcome StorePlainFile(RunState& state);
// Picture files (see IsPictureFile: ".bmp", ".pcx", and ".png" for the
// quernpack command): read and stored as a picture entry named "*.pcx",
// what reading flattened noted in the run's record of it. A picture without
// pixels raises EEmptyPicture (see LoadPicture) before anything is backed up
// or stored.
Outcome StorePicture(RunState& state);
// ".obj": unpacked into an object's three entries and a line of the object list.
Outcome StoreObjectPackage(RunState& state);

// Saves the old contents of entry name to the backup folder (unless
// "/NoBackup"; kept or replaced as "/OverwriteBackup" says), then stores under
// that name in the current archive the contents of the file that open()
// gives, read from its start piece by piece (see TLOD::AddFrom), or a
// picture. open() runs after the backup, so an input file that cannot be
// read still leaves the backup behind. Where the run keeps unchanged
// entries (RunState::keep_unchanged), open() runs first instead, and an
// entry that holds what would be stored (HoldsSame) is neither backed up nor
// stored: it is recorded as unchanged.
void BackUpAndStore(RunState& state, const std::string& name,
                    const std::function<TFileStream()>& open);
void BackUpAndStore(RunState& state, const std::string& name, const EncodedPicture& picture);
// The same with contents packed ahead (see PackAhead).
void BackUpAndStore(RunState& state, const std::string& name, const PackedContents& packed);
// Backs up each entry as BackUpAndStore does, then stores them all in one
// update of the archive: after a failure or a crash, all of them or none.
void BackUpAndStoreAll(RunState& state,
                       const std::vector<std::pair<std::string, TByteDynArray>>& entries);

}  // namespace quern
