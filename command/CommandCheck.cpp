#include "command/CommandTools.h"
#include "command/Json.h"
#include "command/Output.h"
#include "command/TargetArchive.h"
#include "lod/LodCheck.h"
#include "objects/ObjectList.h"
#include "platform/Os.h"
#include "support/KvSysUtils.h"
#include "tool/Run.h"

namespace quern {

namespace messages {
inline constexpr char kCountLineTooLong[] =
    "its count line runs past its first %d bytes; it holds one number";
}  // namespace messages

namespace {

// The most of an object list that a check reads: its count line holds one
// number, with room for spaces before it.
constexpr std::int64_t kCountLineRead = 64 * 1024;

// The object list's fault, or "" when its count line reads; start is the
// list's first bytes, whole when complete.
std::string ObjectListFault(const std::string& start, bool complete) {
  if (!complete && start.find(kListLineBreak) == std::string::npos) {
    return Format(messages::kCountLineTooLong, {std::to_string(kCountLineRead)});
  }
  try {
    AddObjectLine(start, "");
  } catch (const Exception& failure) {
    return failure.Message();
  }
  return "";
}

// The first bytes of the list entry index, up to kCountLineRead: the only
// line a check reads, however long the list.
std::string StartOfEntry(TLOD& archive, std::int32_t index, bool* complete) {
  archive.ExtractStart(index, kCountLineRead);
  *complete = archive.Entries[static_cast<std::size_t>(index)].Size <= kCountLineRead;
  return std::string(archive.Data.begin(), archive.Data.end());
}

// The first bytes of the file at path, as StartOfEntry.
std::string StartOfFile(const std::string& path, bool* complete) {
  TFileStream file(path, os::Access::kRead, os::Sharing::kShared);
  std::string start(static_cast<std::size_t>(kCountLineRead), '\0');
  std::int64_t got = 0;
  while (got < kCountLineRead) {
    const std::int64_t n = file.Read(start.data() + got, kCountLineRead - got);
    if (n <= 0) break;
    got += n;
  }
  start.resize(static_cast<std::size_t>(got));
  *complete = file.Size() <= kCountLineRead;
  return start;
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
    bool complete = false;
    const std::string start = StartOfEntry(archive, index, &complete);
    const std::string fault = ObjectListFault(start, complete);
    if (!fault.empty()) {
      faults.push_back(
          {options.archive, "entry \"" + std::string(kObjectListName) + "\": " + fault});
    }
  }
  const std::string loose = ExtractFilePath(path) + kObjectListName;
  if (!os::FileExists(loose)) return faults;
  bool complete = false;
  const std::string start = StartOfFile(loose, &complete);
  const std::string fault = ObjectListFault(start, complete);
  if (!fault.empty()) faults.push_back({loose, fault});
  return faults;
}

// The faults as one JSON document, for scripts.
void PrintFaultsJson(const std::string& archive, const std::vector<Fault>& faults) {
  JsonDocument document;
  document.Field("archive", JsonString(archive));
  document.Field("sound", faults.empty() ? "true" : "false");
  std::vector<std::string> items;
  for (const Fault& fault : faults) {
    items.push_back(JsonObject({{"file", JsonString(fault.file)}, {"fault", JsonString(fault.text)}}));
  }
  document.List("faults", items);
  PrintJson(document.Text());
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
             [&](std::int64_t done, std::int64_t total) { progress.Update(done, total); },
             BatchJobs(options))) {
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
