// What the archive's picture operations raise beyond the picture decoder's
// own failures.
#pragma once

#include "support/Exceptions.h"

namespace quern {

// An entry named as a picture whose payload does not decode, so the BMP file
// that backs it up cannot be written. The entry is left as it was; each face
// adds how to replace it without a backup.
QUERN_EXCEPTION_CLASS(EPictureBackupError, Exception);

namespace messages {
inline constexpr char kPictureBackupFailed[] = "the picture cannot be backed up into \"%s\": %s";
}  // namespace messages

}  // namespace quern
