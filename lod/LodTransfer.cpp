// Entries moved as they are stored: read and written without unpacking, and
// renamed in place.
#include <algorithm>
#include <vector>

#include "lod/LOD.h"
#include "support/KvArrayStream.h"

namespace quern {

// Sizes the array from the entry's record and fills it through ReadStoredPart, so an update under
// way is read the same way here as for pieces.
TByteDynArray TLOD::ReadStored(std::int32_t index) {
  if (index < 0 || index >= Header.Count) {
    throw ELodException(Format(messages::kIndexOutOfBounds, {std::to_string(index)}));
  }
  const std::int64_t length = Entries[static_cast<std::size_t>(index)].StoredLength();
  // Has to come before the next line, which allocates the full length that the record states.
  RequireMemoryFor(index, length);
  TByteDynArray stored(static_cast<std::size_t>(length));
  ReadStoredPart(index, 0, stored.data(), length);
  return stored;
}

// The range is relative to the entry's first stored byte, not to the archive. With a stored length
// of 100, from 90 with count 10 is accepted and count 11 raises.
void TLOD::ReadStoredPart(std::int32_t index, std::int64_t from, std::uint8_t* buffer,
                          std::int64_t count) {
  if (index < 0 || index >= Header.Count) {
    throw ELodException(Format(messages::kIndexOutOfBounds, {std::to_string(index)}));
  }
  const TLodEntry& entry = Entries[static_cast<std::size_t>(index)];
  if (from < 0 || count < 0 || from + count > entry.StoredLength()) {
    throw ELodException(Format(messages::kIndexOutOfBounds, {std::to_string(from)}));
  }
  const std::int64_t offset = entry.Offset + from;
  // The update is asked first. Its view of the archive must win over the open reader and over the
  // file on disk, which are used only when no update is attached.
  if (update_ != nullptr) {
    update_->Read(offset, buffer, count);
  } else if (reader_ != nullptr && count <= TReadWindow::kSize) {
    // Small reads go through the shared window; a count above its size cannot fit there and is
    // read straight into buffer.
    std::copy_n(read_window_.Bytes(*reader_, offset, count), count, buffer);
  } else if (reader_ != nullptr) {
    reader_->SetPosition(offset);
    reader_->ReadBuffer(buffer, count);
  } else {
    TFileStream file(FileName, os::Access::kRead, os::Sharing::kShared);
    file.SetPosition(offset);
    file.ReadBuffer(buffer, count);
  }
}

// One buffer serves all pieces, so take must use or copy the bytes before it returns. A stored
// length of 150000 arrives as 65536, 65536 and 18928 bytes; a length of 0 never calls take.
void TLOD::ReadStoredPieces(std::int32_t index, const ContentsSink& take) {
  if (index < 0 || index >= Header.Count) {
    throw ELodException(Format(messages::kIndexOutOfBounds, {std::to_string(index)}));
  }
  const std::int64_t length = Entries[static_cast<std::size_t>(index)].StoredLength();
  std::vector<std::uint8_t> piece(static_cast<std::size_t>(std::min(length, kUnpackPiece)));
  for (std::int64_t done = 0; done < length;) {
    const std::int64_t count = std::min(length - done, kUnpackPiece);
    ReadStoredPart(index, done, piece.data(), count);
    take(piece.data(), count);
    done += count;
  }
}

std::int32_t TLOD::AddStored(const TByteDynArray& stored, const TLodEntry& record,
                             const std::string& name) {
  CheckEntryName(name);
  const auto length = static_cast<std::int64_t>(stored.size());
  // Compared before Update starts, so bytes that don't fit their record raise without any update
  // having begun.
  if (length != record.StoredLength()) {
    throw ELodException(Format(messages::kStoredMismatch, {name, std::to_string(length),
                                                           std::to_string(record.StoredLength())}));
  }
  std::int32_t found = 0;
  Update(
      [&] { found = Store(stored, record.PackedSize != 0, record.Size, name, record.FileType); });
  return found;
}

bool TLOD::SharesOwner(const os::File& file) const {
  return update_ != nullptr && file.BelongsToUserOrOwnerOf(update_->Archive().SystemFile());
}

void TLOD::Rename(const std::string& old_name, const std::string& new_name) {
  CheckEntryName(new_name);
  Update([&] {
    const std::int32_t from = Find(old_name);
    if (from < 0) throw ELodException(Format(messages::kNoEntry, {old_name}));
    const std::int32_t clash = Find(new_name);
    // Both names may find the same entry; that is no clash, and the rename goes on.
    if (clash >= 0 && clash != from) {
      throw ELodException(Format(messages::kNameTaken, {new_name}));
    }
    // Both names are announced while the table is still untouched, because an undo record notes
    // each entry as it stands at that moment.
    WillChange(old_name);
    WillChange(new_name);
    // A copy, since EraseEntry takes the original out of the table.
    TLodEntry record = Entries[static_cast<std::size_t>(from)];
    record.Name = {};
    record.SetName(new_name);
    EraseEntry(from);
    --Header.Count;
    // Searched again after the removal, because the entry's own slot no longer counts. Find
    // answers the complement of the insert position for a missing name: -4 gives position 3.
    const std::int32_t to = ~Find(new_name);
    InsertEntry(to);
    ++Header.Count;
    ChangeEntry(to) = record;
    if (file_names_built_) NoteFileNames(record);
    // Every record between the two positions has shifted by one. A move from 2 to 5 marks 2 up to,
    // but not including, 6.
    MarkChanged(std::min(from, to), std::max(from, to) + 1);
  });
}

}  // namespace quern
