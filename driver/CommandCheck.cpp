#include "driver/CommandTools.h"
#include "driver/ObjectList.h"
#include "driver/Run.h"
#include "lod/LodCheck.h"
#include "platform/Os.h"
#include "support/KvSysUtils.h"

namespace quern {

namespace {

// How much of a list entry is read first in search of its count line.
constexpr std::int64_t kCountLineRead = 4096;

// The object list's fault, or "" when its count line reads.
std::string ObjectListFault(const std::string& list) {
  try {
    AddObjectLine(list, "");
  } catch (const Exception& failure) {
    return failure.Message();
  }
  return "";
}

// The start of the list entry index that holds its whole count line: the
// only line a check reads. A list of any length costs no more than its first
// line (and a little more).
std::string CountLineOfEntry(TLOD& archive, std::int32_t index) {
  const std::int64_t size = archive.Entries[static_cast<std::size_t>(index)].Size;
  std::string start;
  for (std::int64_t count = kCountLineRead;; count *= 2) {
    archive.ExtractStart(index, count);
    start.assign(archive.Data.begin(), archive.Data.end());
    if (count >= size || start.find(kListLineBreak) != std::string::npos) return start;
  }
}

// The object list in the archive and beside it, where there is one.
void CheckObjectLists(const std::string& path, const CommandOptions& options, int* faults) {
  TLOD archive;
  archive.FileName = path;
  archive.RequireSignature = true;
  archive.Open();
  const std::int32_t index = archive.Find(kObjectListName);
  if (index >= 0) {
    const std::string fault = ObjectListFault(CountLineOfEntry(archive, index));
    if (!fault.empty()) {
      Complain(options.archive, "entry \"" + std::string(kObjectListName) + "\": " + fault);
      ++*faults;
    }
  }
  const std::string loose = ExtractFilePath(path) + kObjectListName;
  if (!os::FileExists(loose)) return;
  const std::string fault = ObjectListFault(LoadFileText(loose));
  if (!fault.empty()) {
    Complain(loose, fault);
    ++*faults;
  }
}

}  // namespace

int CheckCommand(const CommandOptions& options) {
  TLOD archive;
  UseExisting(archive, options.archive);
  std::vector<std::string> faults;
  {
    Progress progress("checking");
    faults = CheckArchive(archive.FileName, [&](std::int64_t done, std::int64_t total) {
      progress.Update(done, total);
    });
  }
  for (const std::string& fault : faults) Complain(options.archive, fault);
  int count = static_cast<int>(faults.size());
  if (count == 0) CheckObjectLists(archive.FileName, options, &count);
  if (count > 0) {
    Complain(options.archive,
             std::to_string(count) + (count == 1 ? " fault" : " faults") + " found");
    return kExitFailure;
  }
  Print(options.archive + ": sound\n");
  return kExitSuccess;
}

int CompactCommand(const CommandOptions& options) {
  TLOD archive;
  UseExisting(archive, options.archive);
  std::int64_t reclaimed = 0;
  {
    Progress progress("compacting");
    reclaimed = archive.Compact(
        [&](std::int64_t done, std::int64_t total) { progress.Update(done, total); });
  }
  Print(options.archive + ": " + std::to_string(reclaimed) + " bytes reclaimed\n");
  return kExitSuccess;
}

}  // namespace quern
