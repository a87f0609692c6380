#include "driver/CommandTools.h"
#include "driver/Run.h"

namespace quern {

int CheckCommand(const CommandOptions& options) {
  (void)options;
  return kExitFailure;
}

int CompactCommand(const CommandOptions& options) {
  (void)options;
  return kExitFailure;
}

}  // namespace quern
