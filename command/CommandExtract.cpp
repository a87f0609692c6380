#include <algorithm>
#include <functional>
#include <memory>
#include <unordered_set>

#include "command/CommandTools.h"
#include "images/KvJvPcx.h"
#include "images/PictureEntry.h"
#include "platform/Os.h"
#include "support/KvStrUtils.h"
#include "support/KvSysUtils.h"
#include "tool/Run.h"

namespace quern {

namespace {

// Makes the folder given to write into; false, with the failure reported
// under the folder's name, when it cannot be had.
bool MakeFolder(const std::string& folder) {
  if (CreateFolderPath(folder)) return true;
  const os::ErrorCode code = os::LastError();
  if (os::PathExists(folder) && !os::DirectoryExists(folder)) {
    Complain(folder, messages::kNotAFolder);
    return false;
  }
  os::SetLastError(code);
  try {
    RaiseLastSystemError();
  } catch (const EOSError& failure) {
    Complain(folder, failure.Message());
  }
  return false;
}

// Names each pair of entries that share stored bytes where one of them is
// chosen; true when there is one, and then nothing may be written: records
// over one stretch of bytes could write it out once per record.
bool ReportOverlaps(const TLOD& archive, const std::vector<std::int32_t>& chosen,
                    const CommandOptions& options) {
  const auto overlaps = OverlappingRecords(archive.Entries);
  if (overlaps.empty()) return false;
  std::unordered_set<const TLodEntry*> wanted;
  for (const std::int32_t index : chosen) {
    wanted.insert(&archive.Entries[static_cast<std::size_t>(index)]);
  }
  bool found = false;
  for (const auto& [first, second] : overlaps) {
    if (wanted.count(first) == 0 && wanted.count(second) == 0) continue;
    Complain(options.archive, Format(messages::kOverlap, {Printable(first->NameText()),
                                                          Printable(second->NameText())}));
    found = true;
  }
  if (found) Complain(options.archive, messages::kExtractOverlap);
  return found;
}

// What writes the file of entry index, once it has shown that it can be
// written; and the file name it goes under. An entry that is no picture (or
// any, --raw) is unpacked straight into its file a piece at a time and proved
// sound when the last piece is in: it is never held whole. A picture is
// unpacked whole first, and its BMP file written row by row from the payload,
// so it is held only once, however large.
std::function<void(TStream&)> FileWriter(TLOD& archive, std::int32_t index,
                                         const CommandOptions& options, std::string* file_name) {
  const TLodEntry& entry = archive.Entries[static_cast<std::size_t>(index)];
  *file_name = entry.NameText();
  if (options.raw || !IsPicture(entry)) {
    return [&archive, index](TStream& file) {
      archive.Unpack(index, [&file](const std::uint8_t* bytes, std::int64_t count) {
        file.WriteBuffer(bytes, count);
      });
    };
  }
  archive.ExtractWhole(index);
  const TByteDynArray& payload = archive.Data;
  if (!options.pcx) {
    *file_name = ChangeFileExt(*file_name, ".bmp");
    CheckPicture(payload);
    return [&payload](TStream& file) { SavePictureAsBmp(payload, &file); };
  }
  *file_name = ChangeFileExt(*file_name, ".pcx");
  std::shared_ptr<TJvPcx> image = std::make_shared<TJvPcx>();
  DecodePicture(payload, image.get());
  return [image](TStream& file) { image->SaveToStream(file); };
}

// Writes one entry out; false, with the reason reported, when it was not.
bool ExtractOne(TLOD& archive, std::int32_t index, const CommandOptions& options,
                const std::string& folder) {
  const TLodEntry& entry = archive.Entries[static_cast<std::size_t>(index)];
  const std::string entry_subject =
      options.archive + ": entry \"" + Printable(entry.NameText()) + "\"";
  const std::string unsafe = UnsafeFileNameReason(entry.NameText());
  if (!unsafe.empty()) {
    Complain(entry_subject, "not written: " + unsafe);
    return false;
  }
  std::string file_name;
  std::function<void(TStream&)> write;
  try {
    write = FileWriter(archive, index, options, &file_name);
  } catch (const EDamagedArchive& failure) {
    Complain(options.archive, Printable(failure.Detail()) + "; not written");
    return false;
  } catch (const Exception& failure) {
    Complain(entry_subject, "not written: " + Reason(failure) +
                                (options.raw ? "" : " (--raw writes the payload as it is)"));
    return false;
  }
  const std::string path = folder + file_name;
  try {
    if (!WriteFileDirectly(path, write, options.force)) {
      Complain(Printable(path), "exists already; not replaced (--force replaces it)");
      return false;
    }
  } catch (const EOSError& failure) {
    Complain(Printable(path), failure.Message());
    return false;
  } catch (const EDamagedArchive& failure) {
    // Found while unpacking into the file, which is gone again.
    Complain(options.archive, Printable(failure.Detail()) + "; not written");
    return false;
  }
  Print(Printable(path) + "\n");
  return true;
}

}  // namespace

int ExtractCommand(const CommandOptions& options) {
  TLOD archive;
  UseExisting(archive, options.archive);
  // A file's path goes on with the delimiter the folder's path uses, so that a
  // printed path has one kind ("C:/x/a.txt", not "C:/x\\a.txt").
  std::string folder = options.directory;
  const auto last = std::find_if(folder.rbegin(), folder.rend(), os::IsPathDelimiter);
  if (!folder.empty() && !os::IsPathDelimiter(folder.back())) {
    folder += last != folder.rend() ? *last : os::PathDelimiter();
  }
  int failures = 0;
  // The archive stays open, shared, while the entries come out.
  archive.Read([&] {
    const std::vector<std::int32_t> chosen =
        SelectEntries(archive, options.names, options.archive, &failures);
    if (ReportOverlaps(archive, chosen, options)) {
      ++failures;
      return;
    }
    if (!MakeFolder(options.directory)) {
      ++failures;
      return;
    }
    Progress progress("extracting");
    std::int64_t done = 0;
    for (const std::int32_t index : chosen) {
      try {
        if (!ExtractOne(archive, index, options, folder)) ++failures;
      } catch (const Exception& failure) {
        Complain(options.archive, Reason(failure));
        ++failures;
      }
      progress.Update(++done, static_cast<std::int64_t>(chosen.size()));
    }
  });
  return failures == 0 ? kExitSuccess : kExitFailure;
}

}  // namespace quern
