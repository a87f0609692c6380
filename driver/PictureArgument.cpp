/*
 * Refuses every picture by raising ELodException, leaving the run state untouched.
 */
#include "driver/Branches.h"

namespace quern {

Outcome StorePicture(RunState&) { throw ELodException("Pictures cannot be stored yet"); }

}  // namespace quern
