/*
 * Compacts an existing archive and reports the bytes reclaimed; failures leave as exceptions, so
 * the only code returned is success.
 */
#include "command/CommandTools.h"
#include "command/Output.h"
#include "command/TargetArchive.h"
#include "tool/Run.h"

namespace quern {

int CompactCommand(const CommandOptions& options) {
  TLOD archive;
  UseExisting(archive, options.archive);
  std::int64_t reclaimed = 0;
  {
    // Its block ends the progress display before the result line prints.
    Progress progress("compacting");
    reclaimed = archive.Compact(
        [&](std::int64_t done, std::int64_t total) { progress.Update(done, total); });
  }
  PrintLine(options.archive + ": " + std::to_string(reclaimed) + " bytes reclaimed");
  return kExitSuccess;
}

}  // namespace quern
