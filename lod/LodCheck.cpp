#include "lod/LodCheck.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <unordered_set>

#include "images/PictureEntry.h"
#include "lod/LOD.h"
#include "support/KvArrayStream.h"
#include "support/WorkPool.h"

namespace quern {

namespace {

// The header and table as the file holds them, or the fault that keeps them
// from being read.
struct RawTable {
  TLodHeader header;
  std::vector<TLodEntry> entries;
  std::int64_t file_size = 0;
};

bool ReadRawTable(TStream& file, const std::string& path, RawTable* table,
                  std::vector<std::string>* faults) {
  table->file_size = file.Size();
  std::uint8_t head[TLodHeader::kEncodedLength];
  if (table->file_size < TLodHeader::kEncodedLength) {
    faults->push_back(messages::kCheckShortHeader);
    return false;
  }
  file.SetPosition(0);
  file.ReadBuffer(head, sizeof head);
  table->header = TLodHeader::DecodeFrom(head);
  if (table->header.Signature != kLodSignature) faults->push_back(messages::kCheckSignature);
  const std::int32_t count = table->header.Count;
  if (count < 0) {
    faults->push_back(Format(messages::kCheckNegativeCount, {std::to_string(count)}));
    return false;
  }
  const std::int64_t length = count * TLodEntry::kEncodedLength;
  if (kTableOffset + length > table->file_size) {
    faults->push_back(Format(messages::kCheckTablePastEnd, {std::to_string(count)}));
    return false;
  }
  if (kTableOffset + length > kMaxFileOffset) {
    faults->push_back(Format(messages::kTableTooLong, {std::to_string(count)}));
    return false;
  }
  RequireMemory(length, Format(messages::kTableSubject, {path}));
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
  file.SetPosition(kTableOffset);
  file.ReadBuffer(bytes.data(), length);
  for (std::int64_t i = 0; i < length; i += TLodEntry::kEncodedLength) {
    table->entries.push_back(TLodEntry::DecodeFrom(bytes.data() + i));
  }
  return true;
}

void CheckOrder(const RawTable& table, std::vector<std::string>* faults) {
  for (std::size_t i = 0; i < table.entries.size(); ++i) {
    const TLodEntry& entry = table.entries[i];
    if (entry.Name[0] == 0) faults->push_back(Format(messages::kCheckNoName, {std::to_string(i)}));
    if (i == 0) continue;
    const TLodEntry& before = table.entries[i - 1];
    const int c = TLOD::CompareNames(before.Name, entry.NameText());
    if (c == 0) {
      faults->push_back(Format(messages::kCheckSameName, {before.NameText(), entry.NameText()}));
    } else if (c > 0) {
      faults->push_back(Format(messages::kCheckOrder, {entry.NameText(), before.NameText()}));
    }
  }
}

// The record's own fault, or "" when its bytes lie where they may.
std::string RecordFault(const TLodEntry& entry, std::int64_t table_end, std::int64_t file_size) {
  const std::string name = entry.NameText();
  if (entry.Offset < 0 || entry.Size < 0 || entry.PackedSize < 0) {
    return Format(messages::kNegativeField, {name});
  }
  if (entry.PackedSize > 0 && entry.Size > entry.PackedSize * kMaxInflateRatio) {
    return Format(messages::kImpossibleSize,
                  {name, std::to_string(entry.Size), std::to_string(entry.PackedSize)});
  }
  if (entry.StoredLength() == 0) return "";
  if (entry.Offset < table_end) return Format(messages::kInsideTable, {name});
  if (entry.Offset + entry.StoredLength() > file_size) return Format(messages::kPastEnd, {name});
  return "";
}

// Names every pair of entries whose stored bytes overlap and takes them off
// sound: their bytes are not inflated, however many records share them.
void CheckOverlaps(std::vector<const TLodEntry*>* sound, std::vector<std::string>* faults) {
  const auto overlaps = OverlappingRecords(*sound);
  if (overlaps.empty()) return;
  std::unordered_set<const TLodEntry*> overlapping;
  for (const auto& [first, second] : overlaps) {
    faults->push_back(Format(messages::kOverlap, {first->NameText(), second->NameText()}));
    overlapping.insert(first);
    overlapping.insert(second);
  }
  sound->erase(std::remove_if(sound->begin(), sound->end(),
                              [&](const TLodEntry* entry) { return overlapping.count(entry) > 0; }),
               sound->end());
}

// Unpacks one entry whose stored bytes lie inside the file of the archive at
// path, proving it whole and sound (see UnpackEntry), and decodes it when it
// is a picture. Only a picture's contents are held whole; the bytes of an
// entry stored as it is that is no picture hold nothing to check and are not
// read. Contents that this build cannot hold in memory are refused
// (EOutOfMemory).
std::string ContentsFault(TStream& file, const TLodEntry& entry, const std::string& path) {
  const std::string name = entry.NameText();
  const bool picture =
      entry.FileType == picture::kType8bit || entry.FileType == picture::kType24bit;
  if (!picture && entry.PackedSize == 0) return "";
  TByteDynArray contents;
  if (picture) {
    RequireMemory(entry.Size, Format(messages::kEntrySubject, {name, path}));
    contents.reserve(static_cast<std::size_t>(entry.Size));
  }
  const std::string fault =
      UnpackEntry(file, entry, [&](const std::uint8_t* bytes, std::int64_t count) {
        if (picture) contents.insert(contents.end(), bytes, bytes + count);
      });
  if (!fault.empty() || !picture) return fault;
  try {
    CheckPicture(contents);
  } catch (const Exception& failure) {
    return Format(messages::kCheckPicture, {name, failure.Message()});
  }
  return "";
}

// Contents no larger than this (and stored bytes no larger than
// kHeldContents) are checked on a worker: its stored bytes and a picture's
// contents are all it holds.
constexpr std::int64_t kWorkerPicture = 4 * kHeldContents;

// The job that checks entry's contents on a worker, from its stored bytes
// read here from file; nothing where the entry is better checked here, in
// the file, a piece at a time, or not read at all (the job then answers
// nothing).
std::function<std::optional<std::string>()> CheckJob(TStream& file, const TLodEntry& entry,
                                                     const std::string& path) {
  const bool picture =
      entry.FileType == picture::kType8bit || entry.FileType == picture::kType24bit;
  // An entry stored as it is that is no picture is not read at all.
  if ((!picture && entry.PackedSize == 0) || entry.StoredLength() > kHeldContents ||
      (picture && entry.Size > kWorkerPicture)) {
    return [] { return std::optional<std::string>(); };
  }
  auto stored = std::make_shared<TByteDynArray>(static_cast<std::size_t>(entry.StoredLength()));
  file.SetPosition(entry.Offset);
  file.ReadBuffer(stored->data(), entry.StoredLength());
  return [stored, entry, path]() -> std::optional<std::string> {
    TKvArrayStream held(stored.get());
    TLodEntry at = entry;
    at.Offset = 0;
    return ContentsFault(held, at, path);
  };
}

}  // namespace

std::vector<std::string> CheckArchive(
    const std::string& path, const std::function<void(std::int64_t, std::int64_t)>& progress,
    int jobs) {
  {
    // Opening proves the file is an archive, and rolls back an unfinished
    // update; the damage it raises is found again below, all of it.
    TLOD opener;
    opener.FileName = path;
    opener.RequireSignature = true;
    try {
      opener.Open();
    } catch (const ENotAnArchive&) {
      throw;
    } catch (const EDamagedArchive&) {
    }
  }
  std::vector<std::string> faults;
  TFileStream file(path, os::Access::kRead, os::Sharing::kShared);
  RawTable table;
  if (!ReadRawTable(file, path, &table, &faults)) return faults;
  CheckOrder(table, &faults);
  const std::int64_t table_end =
      kTableOffset + static_cast<std::int64_t>(table.entries.size()) * TLodEntry::kEncodedLength;
  std::vector<const TLodEntry*> sound;
  for (const TLodEntry& entry : table.entries) {
    const std::string fault = RecordFault(entry, table_end, table.file_size);
    if (!fault.empty()) {
      faults.push_back(fault);
      continue;
    }
    sound.push_back(&entry);
  }
  CheckOverlaps(&sound, &faults);
  InOrder<std::optional<std::string>>(
      jobs, sound.size(),
      [&](std::size_t i) -> std::function<std::optional<std::string>()> {
        if (jobs <= 1) return [] { return std::optional<std::string>(); };
        return CheckJob(file, *sound[i], path);
      },
      [&](std::size_t i, std::optional<std::string> checked) {
        const std::string fault = checked ? *checked : ContentsFault(file, *sound[i], path);
        if (!fault.empty()) faults.push_back(fault);
        if (progress) {
          progress(static_cast<std::int64_t>(i + 1), static_cast<std::int64_t>(sound.size()));
        }
      });
  return faults;
}

}  // namespace quern
