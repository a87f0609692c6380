// The three ways a file argument is stored, one per kind of file.
#pragma once

#include "driver/Run.h"

namespace quern {

// Any file that is neither a picture nor an object package: stored byte for
// byte under its file name.
Outcome StorePlainFile(RunState& state);
// ".bmp" and ".pcx": decoded and stored as a picture entry named "*.pcx".
Outcome StorePicture(RunState& state);
// ".obj": unpacked into an object's three entries and a line of the object list.
Outcome StoreObjectPackage(RunState& state);

}  // namespace quern
