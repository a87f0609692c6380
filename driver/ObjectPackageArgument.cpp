#include "driver/Branches.h"

namespace quern {

Outcome StoreObjectPackage(RunState&) {
  throw ELodException("Object packages cannot be stored yet");
}

}  // namespace quern
