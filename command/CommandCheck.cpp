#include "command/CommandTools.h"
#include "lod/LodCheck.h"
#include "objects/ObjectList.h"
#include "platform/Os.h"
#include "support/KvSysUtils.h"
#include "tool/Run.h"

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

// One fault found: the file it is in, and what is wrong.
struct Fault {
  std::string file;
  std::string text;
};

// The faults of the object list in the archive and beside it, where there
// is one.
std::vector<Fault> CheckObjectLists(const std::string& path, const CommandOptions& options) {
  std::vector<Fault> faults;
  TLOD archive;
  archive.FileName = path;
  archive.RequireSignature = true;
  archive.Open();
  const std::int32_t index = archive.Find(kObjectListName);
  if (index >= 0) {
    const std::string fault = ObjectListFault(CountLineOfEntry(archive, index));
    if (!fault.empty()) {
      faults.push_back(
          {options.archive, "entry \"" + std::string(kObjectListName) + "\": " + fault});
    }
  }
  const std::string loose = ExtractFilePath(path) + kObjectListName;
  if (!os::FileExists(loose)) return faults;
  const std::string fault = ObjectListFault(LoadFileText(loose));
  if (!fault.empty()) faults.push_back({loose, fault});
  return faults;
}

// The faults as one JSON document, for scripts.
void PrintFaultsJson(const std::string& archive, const std::vector<Fault>& faults) {
  std::string out = "{\n  \"archive\": " + JsonString(archive) +
                    ",\n  \"sound\": " + (faults.empty() ? "true" : "false") + ",\n  \"faults\": [";
  for (std::size_t i = 0; i < faults.size(); ++i) {
    out += (i == 0 ? "\n    " : ",\n    ");
    out += "{\"file\": " + JsonString(faults[i].file) +
           ", \"fault\": " + JsonString(faults[i].text) + "}";
  }
  PrintJson(out + (faults.empty() ? "" : "\n  ") + "]\n}\n");
}

}  // namespace

int CheckCommand(const CommandOptions& options) {
  TLOD archive;
  UseExisting(archive, options.archive);
  std::vector<Fault> faults;
  {
    Progress progress("checking");
    for (std::string& text : CheckArchive(
             archive.FileName,
             [&](std::int64_t done, std::int64_t total) { progress.Update(done, total); })) {
      faults.push_back({options.archive, std::move(text)});
    }
  }
  if (faults.empty()) faults = CheckObjectLists(archive.FileName, options);
  if (options.json) {
    PrintFaultsJson(options.archive, faults);
    return faults.empty() ? kExitSuccess : kExitFailure;
  }
  for (const Fault& fault : faults) Complain(fault.file, fault.text);
  if (!faults.empty()) {
    const std::size_t count = faults.size();
    Complain(options.archive,
             std::to_string(count) + (count == 1 ? " fault" : " faults") + " found");
    return kExitFailure;
  }
  PrintLine(options.archive + ": sound");
  return kExitSuccess;
}

}  // namespace quern
