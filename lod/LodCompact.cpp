#include <algorithm>
#include <vector>

#include "lod/LOD.h"
#include "support/KvSysUtils.h"

namespace quern {

namespace {

constexpr std::int64_t kCopyBlock = 1024 * 1024;

void Copy(TStream& from, std::int64_t offset, std::int64_t count, TStream& to,
          std::vector<std::uint8_t>& block, const std::function<void(std::int64_t)>& copied) {
  from.SetPosition(offset);
  for (std::int64_t done = 0; done < count;) {
    const std::int64_t n = std::min(count - done, static_cast<std::int64_t>(block.size()));
    from.ReadBuffer(block.data(), n);
    to.WriteBuffer(block.data(), n);
    done += n;
    copied(n);
  }
}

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
    TFileStream old(FileName, os::Access::kReadWrite, os::Sharing::kExclusive);
    RecoverJournal(old);
    ReadIndex(old);
    const std::int64_t size = file_size_;
    try {
      RewriteInto(old, progress);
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

void TLOD::RewriteInto(TStream& old,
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
  std::string temporary;
  try {
    TFileStream fresh = TFileStream::CreateTemporary(TemporaryPrefix(FileName));
    temporary = fresh.FileName();
    std::vector<std::uint8_t> block(static_cast<std::size_t>(kCopyBlock));
    std::int64_t done = 0;
    const auto copied = [&](std::int64_t n) {
      done += n;
      if (progress) progress(done, total);
    };
    // The header, the table and its room as they are; the table is written
    // again below with the new offsets.
    const std::int64_t room_end = TableRoomEnd();
    Copy(old, 0, room_end, fresh, block, [](std::int64_t) {});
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
      Copy(old, from, end - from, fresh, block, copied);
      for (; i < j; ++i)
        in_order[i]->Offset = static_cast<std::int32_t>(next + in_order[i]->Offset - from);
      next += end - from;
    }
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
    if (!temporary.empty()) os::RemoveFile(temporary);
    throw;
  }
  // Moved into place while the old file is still held, so no other program
  // writes to it meanwhile.
  MoveOver(temporary, FileName);
}

}  // namespace quern
