#include <algorithm>
#include <vector>

#include "lod/LOD.h"
#include "support/KvSysUtils.h"

namespace quern {

namespace {

constexpr std::int64_t kCopyBlock = 1024 * 1024;

// Copies stretches of one file to the end of another through a block of
// memory that is written out only when full, so that many small entries cost
// few writes.
class StagedCopy {
 public:
  explicit StagedCopy(TStream* to) : to_(to), block_(static_cast<std::size_t>(kCopyBlock)) {}

  void Copy(TStream& from, std::int64_t offset, std::int64_t count,
            const std::function<void(std::int64_t)>& copied) {
    from.SetPosition(offset);
    while (count > 0) {
      const std::int64_t n = std::min(count, kCopyBlock - used_);
      from.ReadBuffer(block_.data() + used_, n);
      used_ += n;
      count -= n;
      copied(n);
      if (used_ == kCopyBlock) Flush();
    }
  }

  void Flush() {
    to_->WriteBuffer(block_.data(), used_);
    used_ = 0;
  }

 private:
  TStream* to_;
  std::vector<std::uint8_t> block_;
  std::int64_t used_ = 0;
};

}  // namespace

std::int64_t TLOD::TableRoomEnd() const {
  std::int64_t lowest = -1;
  for (const TLodEntry& entry : Entries) {
    if (entry.StoredLength() == 0) continue;
    if (lowest < 0 || entry.Offset < lowest) lowest = entry.Offset;
  }
  if (lowest >= 0) return lowest;
  const std::int64_t table_end = kTableOffset + Header.Count * TLodEntry::kEncodedLength;
  return std::max(table_end, std::min(file_size_, kNewArchiveSize));
}

std::int64_t TLOD::Compact(const std::function<void(std::int64_t, std::int64_t)>& progress) {
  const std::int64_t old_size = [&] {
    TFileStream old = OpenExclusive();
    RecoverJournal(old);
    ReadIndex(old);
    RefuseOverlaps();
    const std::int64_t size = file_size_;
    try {
      // Reached through a symbolic link, the archive is the file the link
      // leads to: that file is replaced and the link stays.
      RewriteInto(old, os::FinalPathName(FileName), progress);
    } catch (...) {
      // The records in memory may hold new offsets already.
      Entries.clear();
      Header.Count = 0;
      throw;
    }
    return size;
  }();
  Open();
  return old_size - file_size_;
}

void TLOD::RefuseOverlaps() const {
  const auto overlaps = OverlappingRecords(Entries);
  if (overlaps.empty()) return;
  const auto& [first, second] = overlaps.front();
  RaiseDamaged(Format(messages::kNotCompacted,
                      {Format(messages::kOverlap, {first->NameText(), second->NameText()})}));
}

void TLOD::RewriteInto(TStream& old, const std::string& target,
                       const std::function<void(std::int64_t, std::int64_t)>& progress) {
  std::vector<TLodEntry*> in_order;
  std::int64_t total = 0;
  for (TLodEntry& entry : Entries) {
    if (entry.StoredLength() == 0) continue;
    in_order.push_back(&entry);
    total += entry.StoredLength();
  }
  std::stable_sort(in_order.begin(), in_order.end(),
                   [](const TLodEntry* a, const TLodEntry* b) { return a->Offset < b->Offset; });
  TFileStream fresh = TFileStream::CreateTemporary(TemporaryPrefix(target));
  const std::string temporary = fresh.FileName();
  try {
    StagedCopy staged(&fresh);
    std::int64_t done = 0;
    const auto copied = [&](std::int64_t n) {
      done += n;
      if (progress) progress(done, total);
    };
    // The header, the table and its room as they are; the table is written
    // again below with the new offsets.
    const std::int64_t room_end = TableRoomEnd();
    staged.Copy(old, 0, room_end, [](std::int64_t) {});
    std::int64_t next = room_end;
    // Entries that follow each other directly move as one piece.
    for (std::size_t i = 0; i < in_order.size();) {
      const std::int64_t from = in_order[i]->Offset;
      std::int64_t end = from + in_order[i]->StoredLength();
      std::size_t j = i + 1;
      for (; j < in_order.size() && in_order[j]->Offset == end; ++j) {
        end += in_order[j]->StoredLength();
      }
      if (next + (end - from) > INT32_MAX) {
        throw ELodException(Format(messages::kArchiveTooLarge, {FileName}));
      }
      staged.Copy(old, from, end - from, copied);
      for (; i < j; ++i)
        in_order[i]->Offset = static_cast<std::int32_t>(next + in_order[i]->Offset - from);
      next += end - from;
    }
    staged.Flush();
    for (TLodEntry& entry : Entries) {
      if (entry.StoredLength() == 0) entry.Offset = static_cast<std::int32_t>(next);
    }
    std::vector<std::uint8_t> table(Entries.size() * TLodEntry::kEncodedLength);
    for (std::size_t i = 0; i < Entries.size(); ++i) {
      Entries[i].EncodeTo(table.data() + i * TLodEntry::kEncodedLength);
    }
    fresh.SetPosition(kTableOffset);
    fresh.WriteBuffer(table.data(), static_cast<std::int64_t>(table.size()));
    fresh.Sync();
  } catch (...) {
    os::RemoveFile(temporary);
    throw;
  }
  // Moved into place while both files are held: no other program writes to
  // the old one meanwhile, or removes the new one as a stray temporary file.
  MoveOver(temporary, target);
}

}  // namespace quern
