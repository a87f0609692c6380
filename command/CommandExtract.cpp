#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

#include "command/CommandTools.h"
#include "command/EntrySelection.h"
#include "command/Output.h"
#include "command/TargetArchive.h"
#include "images/KvJvPcx.h"
#include "images/PictureEntry.h"
#include "images/PngCodec.h"
#include "lod/LodFileNames.h"
#include "platform/Os.h"
#include "support/KvStrUtils.h"
#include "support/KvSysUtils.h"
#include "support/SafeFileNames.h"
#include "tool/Run.h"

namespace quern {

namespace {

// Complains of the last system error under subject.
void ComplainOfLastError(const std::string& subject) {
  try {
    RaiseLastSystemError();
  } catch (const EOSError& failure) {
    Complain(subject, Reason(failure));
  }
}

// Makes the folder given to write into and holds it, so that every file goes
// into that folder, whatever is put at its path meanwhile; a link at the path
// leads to the folder it names. Not open, with the failure reported under the
// folder's name, when it cannot be had.
os::Folder HoldFolder(const std::string& folder) {
  if (!CreateFolderPath(folder)) {
    const os::ErrorCode code = os::LastError();
    if (os::PathExists(folder) && !os::DirectoryExists(folder)) {
      Complain(folder, messages::kNotAFolder);
      return os::Folder();
    }
    os::SetLastError(code);
    ComplainOfLastError(folder);
    return os::Folder();
  }
  os::Folder held =
      os::Folder::Open(os::IsLink(folder) ? os::FinalPathName(folder) : folder);
  if (!held.IsOpen()) ComplainOfLastError(folder);
  return held;
}

// The name of the file extract writes for the entry.
std::string ExtractedFileName(const TLodEntry& entry, const CommandOptions& options) {
  if (options.raw || !IsPicture(entry)) return entry.NameText();
  return ChangeFileExt(entry.NameText(), options.pcx ? ".pcx" : options.png ? ".png" : ".bmp");
}

// Names each pair of chosen entries whose files would have one name (A to Z
// folded): a crafted archive may hold a picture "stone.pcx" and a text
// "stone.bmp". Neither is written, so that one does not take the other's
// place; answers the rest.
std::vector<std::int32_t> LeaveOutTwins(const TLOD& archive, const std::vector<std::int32_t>& chosen,
                                        const CommandOptions& options, int* failures) {
  TFileNameClashes clashes;
  std::vector<bool> twin(chosen.size(), false);
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    const TLodEntry& entry = archive.Entries[static_cast<std::size_t>(chosen[i])];
    const std::int32_t earlier = clashes.Add(static_cast<std::int32_t>(i),
                                             {FileKeyOf(ExtractedFileName(entry, options))});
    if (earlier < 0) continue;
    const auto j = static_cast<std::size_t>(earlier);
    twin[i] = twin[j] = true;
    Complain(options.archive,
             "entries \"" +
                 archive.Entries[static_cast<std::size_t>(chosen[j])].NameText() +
                 "\" and \"" + entry.NameText() + "\" would both be written as \"" +
                 ExtractedFileName(entry, options) +
                 "\", so neither is; extract each into a folder of its own (-C)");
  }
  std::vector<std::int32_t> rest;
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    if (twin[i]) {
      ++*failures;
    } else {
      rest.push_back(chosen[i]);
    }
  }
  return rest;
}

// An entry's contents unpacked ahead on a worker, and the fault found in them
// ("" for none): what Unpack would hand on and raise.
struct Unpacked {
  TByteDynArray contents;
  std::string fault;
};

// The job that unpacks entry index on a worker from its stored bytes, read
// here; nothing where TLOD::StoredForJob has nothing.
std::function<std::optional<Unpacked>()> UnpackJob(TLOD& archive, std::int32_t index) {
  const std::shared_ptr<TByteDynArray> stored = archive.StoredForJob(index);
  if (stored == nullptr) return [] { return std::optional<Unpacked>(); };
  return [stored, entry = archive.Entries[static_cast<std::size_t>(index)]] {
    Unpacked unpacked;
    unpacked.fault = UnpackStoredWhole(*stored, entry, &unpacked.contents);
    return std::optional<Unpacked>(std::move(unpacked));
  };
}

// What writes the file of entry index, once it has shown that it can be
// written; and the file name it goes under. An entry that is no picture (or
// any, --raw) is unpacked straight into its file a piece at a time and proved
// sound when the last piece is in: it is never held whole. A picture is
// unpacked whole first, and its BMP or PNG file written row by row from the
// payload, so it is held only once, however large. Contents unpacked ahead are taken
// from unpacked instead, as they would have come out.
std::function<void(TStream&)> FileWriter(TLOD& archive, std::int32_t index,
                                         const CommandOptions& options, std::string* file_name,
                                         Unpacked* unpacked) {
  const TLodEntry& entry = archive.Entries[static_cast<std::size_t>(index)];
  *file_name = ExtractedFileName(entry, options);
  if (unpacked != nullptr && (options.raw || !IsPicture(entry))) {
    return [&archive, unpacked](TStream& file) {
      file.WriteBuffer(unpacked->contents.data(),
                       static_cast<std::int64_t>(unpacked->contents.size()));
      if (!unpacked->fault.empty()) archive.RaiseDamaged(unpacked->fault);
    };
  }
  if (options.raw || !IsPicture(entry)) {
    return [&archive, index](TStream& file) {
      archive.Unpack(index, [&file](const std::uint8_t* bytes, std::int64_t count) {
        file.WriteBuffer(bytes, count);
      });
    };
  }
  if (unpacked == nullptr) {
    archive.ExtractWhole(index);
  } else {
    archive.Data = TByteDynArray();
    if (!unpacked->fault.empty()) archive.RaiseDamaged(unpacked->fault);
    archive.Data = std::move(unpacked->contents);
  }
  const TByteDynArray& payload = archive.Data;
  if (options.png) {
    CheckPicture(payload);
    return [&payload](TStream& file) { SavePictureAsPng(payload, &file); };
  }
  if (!options.pcx) {
    CheckPicture(payload);
    return [&payload](TStream& file) { SavePictureAsBmp(payload, &file); };
  }
  std::shared_ptr<TJvPcx> image = std::make_shared<TJvPcx>();
  DecodePicture(payload, image.get());
  return [image](TStream& file) { image->SaveToStream(file); };
}

// Writes one entry out into held, the folder at the path folder; false, with
// the reason reported, when it was not.
bool ExtractOne(TLOD& archive, std::int32_t index, const CommandOptions& options,
                const os::Folder& held, const std::string& folder, Unpacked* unpacked) {
  const TLodEntry& entry = archive.Entries[static_cast<std::size_t>(index)];
  const std::string entry_subject = options.archive + ": entry \"" + entry.NameText() + "\"";
  const std::string unsafe = UnsafeFileNameReason(entry.NameText());
  if (!unsafe.empty()) {
    Complain(entry_subject, "not written: " + unsafe);
    return false;
  }
  std::string file_name;
  std::function<void(TStream&)> write;
  try {
    write = FileWriter(archive, index, options, &file_name, unpacked);
  } catch (const EDamagedArchive& failure) {
    Complain(options.archive, failure.Detail() + "; not written");
    return false;
  } catch (const Exception& failure) {
    Complain(entry_subject, "not written: " + Reason(failure) +
                                (options.raw ? "" : " (--raw writes the payload as it is)"));
    return false;
  }
  const std::string path = folder + file_name;
  // A folder in the file's place is never replaced, --force or not.
  const auto in_the_way = [&] {
    return held.KindOf(file_name) == os::Folder::Kind::kOther && os::DirectoryExists(path);
  };
  try {
    if (!WriteFileIn(held, file_name, write, options.force)) {
      Complain(path, in_the_way() ? messages::kFolderInTheWay
                                  : "exists already; not replaced (--force replaces it)");
      return false;
    }
  } catch (const EOSError& failure) {
    Complain(path, in_the_way() ? messages::kFolderInTheWay : Reason(failure));
    return false;
  } catch (const EDamagedArchive& failure) {
    // Found while unpacking into the file, which is gone again.
    Complain(options.archive, failure.Detail() + "; not written");
    return false;
  }
  PrintLine(path);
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
    const std::vector<std::int32_t> chosen = LeaveOutTwins(
        archive, SelectEntries(archive, options.names, options.archive, &failures), options,
        &failures);
    if (ReportOverlaps(archive, chosen, options.archive)) {
      Complain(options.archive, messages::kExtractOverlap);
      ++failures;
      return;
    }
    const os::Folder held = HoldFolder(options.directory);
    if (!held.IsOpen()) {
      ++failures;
      return;
    }
    Progress progress("extracting");
    // With more than one job, entries are unpacked ahead on that many
    // threads; files are written, and lines printed, here in order.
    const int jobs = BatchJobs(options);
    InOrder<std::optional<Unpacked>>(
        jobs, chosen.size(),
        [&](std::size_t i) -> std::function<std::optional<Unpacked>()> {
          if (jobs <= 1) return [] { return std::optional<Unpacked>(); };
          return UnpackJob(archive, chosen[i]);
        },
        [&](std::size_t i, std::optional<Unpacked> unpacked) {
          try {
            if (!ExtractOne(archive, chosen[i], options, held, folder,
                            unpacked ? &*unpacked : nullptr)) {
              ++failures;
            }
          } catch (const Exception& failure) {
            Complain(options.archive, Reason(failure));
            ++failures;
          }
          progress.Update(static_cast<std::int64_t>(i + 1),
                          static_cast<std::int64_t>(chosen.size()));
        });
  });
  return failures == 0 ? kExitSuccess : kExitFailure;
}

}  // namespace quern
