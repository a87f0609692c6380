/*
 * Turns what the commands meet into words for a person: exceptions become reasons, counts become
 * summary lines, and entries that share stored bytes become complaints. Reason is the common
 * fallback: ComplainAboutEntry prints its text, and FileReason tries the picture errors first and
 * hands it the rest. Both sort failures by dynamic type, and the first test that matches decides
 * the wording. Nothing is kept between calls.
 */
#include "command/CommandTools.h"

#include <unordered_set>

#include "command/Output.h"
#include "images/BmpCodec.h"
#include "images/KvJvPcx.h"
#include "images/PictureEntry.h"
#include "images/PngCodec.h"
#include "lod/LodPictures.h"
#include "platform/Os.h"
#include "support/KvStrUtils.h"
#include "support/KvSysUtils.h"
#include "tool/StoredForm.h"

namespace quern {

std::string Reason(const Exception& failure) {
  if (const auto* damaged = dynamic_cast<const EDamagedArchive*>(&failure)) {
    // Tested inside this branch because a damaged backup is reported by its Detail() like other
    // archive damage, and only the hint about going on without a backup sets it apart.
    const bool backup = dynamic_cast<const EDamagedBackup*>(&failure) != nullptr;
    return damaged->Detail() + (backup ? messages::kNoBackupOption : "");
  }
  if (dynamic_cast<const EPictureBackupError*>(&failure) != nullptr ||
      dynamic_cast<const EBackupRefused*>(&failure) != nullptr) {
    return failure.Message() + messages::kNoBackupOption;
  }
  // The system's own reason reads on one line, its number after it.
  if (const auto* system = dynamic_cast<const EOSError*>(&failure)) {
    return os::ErrorText(system->ErrorCode()) + " (system error " +
           std::to_string(system->ErrorCode()) + ")";
  }
  return failure.Message();
}

void ComplainAboutEntry(const std::string& subject, const std::string& name,
                        const Exception& failure) {
  // Reason answers a damaged archive's Detail(), which names the entry itself, so adding the name
  // to the subject here would say it twice.
  const bool named = dynamic_cast<const EDamagedArchive*>(&failure) != nullptr;
  Complain(named ? subject : subject + ": entry \"" + name + "\"", Reason(failure));
}

std::string BackupNote(const std::string& backup, const CommandOptions& options) {
  if (!backup.empty()) return ", backup " + backup;
  return options.no_backup ? "" : std::string("; ") + messages::kNotBackedUpOlderKept;
}

std::string TallyLine(const Tally& counts) {
  std::string line;
  // Counts of zero are kept: {3, "stored"} and {0, "failed"} give "3 stored, 0 failed".
  for (const auto& [count, what] : counts) {
    line += (line.empty() ? "" : ", ") + std::to_string(count) + " " + what;
  }
  return line;
}

// Why a file could not be stored, for a person.
std::string FileReason(const std::string& file, const Exception& failure) {
  const std::string extension = ExtractFileExt(file);
  if (dynamic_cast<const EEmptyPicture*>(&failure) != nullptr) return messages::kPictureHasNoPixels;
  if (dynamic_cast<const EBmpTooShort*>(&failure) != nullptr) return messages::kBmpTooShort;
  // The exception alone does not prove that the file was meant as a BMP, so other extensions fall
  // through to the tests below.
  if (dynamic_cast<const EInvalidGraphic*>(&failure) != nullptr && SameText(extension, ".bmp")) {
    return "not a BMP file (" + failure.Message() + ")";
  }
  if (dynamic_cast<const EPcxError*>(&failure) != nullptr) {
    return "not a PCX file that can be read (" + failure.Message() + ")";
  }
  if (dynamic_cast<const EPngError*>(&failure) != nullptr) {
    return "not a PNG file that can be read (" + failure.Message() + ")";
  }
  return Reason(failure);
}

bool ReportOverlaps(const TLOD& archive, const std::vector<std::int32_t>& chosen,
                    const std::string& subject) {
  const auto overlaps = OverlappingRecords(archive.Entries);
  if (overlaps.empty()) return false;
  // Entries are matched by address, not by name, so records with equal names stay distinct. This
  // works because the pairs point into the same archive.Entries, which must not change meanwhile.
  std::unordered_set<const TLodEntry*> wanted;
  for (const std::int32_t index : chosen) {
    wanted.insert(&archive.Entries[static_cast<std::size_t>(index)]);
  }
  bool found = false;
  for (const auto& [first, second] : overlaps) {
    // One chosen entry is enough: with only b chosen, the pair a and b is still reported.
    if (wanted.count(first) == 0 && wanted.count(second) == 0) continue;
    Complain(subject, Format(messages::kOverlap,
                             {Printable(first->NameText()), Printable(second->NameText())}));
    found = true;
  }
  return found;
}

bool ReportOverlaps(const TLOD& archive, const std::string& subject) {
  // Builds the indexes 0 to Count - 1, so that a Count of 3 gives 0, 1, 2.
  std::vector<std::int32_t> every(static_cast<std::size_t>(archive.Header.Count));
  for (std::size_t i = 0; i < every.size(); ++i) every[i] = static_cast<std::int32_t>(i);
  return ReportOverlaps(archive, every, subject);
}

bool IsPicture(const TLodEntry& entry) { return IsPictureType(entry.FileType); }

bool IsPictureType(std::int32_t type) {
  return type == picture::kType8bit || type == picture::kType24bit;
}

}  // namespace quern
