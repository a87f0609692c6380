/*
 * Builds an archive in a temporary file, entry data first and the table last. The constructor sets
 * aside table space for a fixed number of records, each added entry goes at end_, and WriteHead
 * fills the table once all offsets are known. Entries must therefore be added before Finish or
 * Seal, the two ways to end. A non-empty temporary_ means the writer still owns the file and its
 * destructor removes it.
 */
#include "lod/LodWriter.h"

#include <algorithm>

#include "lod/LOD.h"
#include "support/KvSysUtils.h"

namespace quern {

namespace {

void WriteAt(os::File& file, std::int64_t offset, const void* bytes, std::int64_t count) {
  // Cleared so that a short write, which may set no error, is not reported with a stale one.
  os::SetLastError(0);
  if (count == 0) return;
  if (file.Seek(offset, 0) != offset || file.Write(bytes, count) != count) RaiseLastSystemError();
}

}  // namespace

TLodWriter::TLodWriter(const std::string& path, std::int32_t records)
    : path_(path),
      room_(records),
      end_(kTableOffset + std::int64_t{records} * TLodEntry::kEncodedLength) {
  file_ = os::File::CreateTemporary(TemporaryPrefix(path), &temporary_);
  if (!file_.IsOpen()) RaiseLastSystemError();
}

TLodWriter::~TLodWriter() {
  if (temporary_.empty()) return;
  file_.Close();
  os::RemoveFile(temporary_);
}

void TLodWriter::AddStored(const TByteDynArray& stored, const TLodEntry& record,
                           const std::string& name) {
  const auto length = static_cast<std::int64_t>(stored.size());
  if (length != record.StoredLength()) {
    throw ELodException(Format(messages::kStoredMismatch, {name, std::to_string(length),
                                                           std::to_string(record.StoredLength())}));
  }
  AddStoredPieces(record, name, [&](const ContentsSink& take) { take(stored.data(), length); });
}

void TLodWriter::AddStoredPieces(const TLodEntry& record, const std::string& name,
                                 const std::function<void(const ContentsSink&)>& produce) {
  TLOD::CheckEntryName(name);
  const std::int64_t length = record.StoredLength();
  // The table cannot grow: one more record would run into the first entry's data.
  if (static_cast<std::int64_t>(records_.size()) >= room_) {
    throw ELodException(Format(messages::kIndexOutOfBounds, {std::to_string(records_.size())}));
  }
  if (end_ + length > kMaxFileOffset) {
    throw ELodException(Format(messages::kArchiveTooLarge, {path_}));
  }
  std::int64_t written = 0;
  produce([&](const std::uint8_t* bytes, std::int64_t count) {
    // Checked before the write, so no piece goes past the length that the record states.
    if (written + count > length) {
      throw ELodException(Format(messages::kStoredMismatch,
                                 {name, std::to_string(written + count), std::to_string(length)}));
    }
    WriteAt(file_, end_ + written, bytes, count);
    written += count;
  });
  // The producer may also stop short, which only shows once it has returned.
  if (written != length) {
    throw ELodException(Format(messages::kStoredMismatch,
                               {name, std::to_string(written), std::to_string(length)}));
  }
  TLodEntry entry = record;
  entry.Name = {};
  entry.SetName(name);
  // The record holds 32 bits, which is why end_ is held against kMaxFileOffset first. An entry
  // without stored bytes gets offset 0.
  entry.Offset = static_cast<std::int32_t>(length == 0 ? 0 : end_);
  // Moved on only after a complete entry. If produce raises, end_ and records_ are unchanged and
  // the next entry overwrites the partial bytes.
  end_ += length;
  records_.push_back(entry);
}

void TLodWriter::AddPayload(const TByteDynArray& payload, const std::string& name,
                            std::int32_t type) {
  TLodEntry record;
  record.FileType = type;
  // PackPayload also fills in the record that AddStored then checks against the stored length.
  const TByteDynArray stored = PackPayload(payload, &record);
  AddStored(stored, record, name);
}

void TLodWriter::WriteHead() {
  // Only the records are sorted; the data stays where it was written, as each record carries its
  // offset.
  std::sort(records_.begin(), records_.end(), [](const TLodEntry& a, const TLodEntry& b) {
    return TLOD::CompareNames(a.Name, b.NameText()) < 0;
  });
  TLodHeader header;
  header.Signature = kLodSignature;
  header.Version = kNewArchiveVersion;
  header.Count = static_cast<std::int32_t>(records_.size());
  // The room not used stays zero table space, as in any archive.
  TByteDynArray head(static_cast<std::size_t>(kTableOffset + room_ * TLodEntry::kEncodedLength), 0);
  header.EncodeTo(head.data());
  for (std::size_t i = 0; i < records_.size(); ++i) {
    records_[i].EncodeTo(head.data() + kTableOffset +
                         static_cast<std::int64_t>(i) * TLodEntry::kEncodedLength);
  }
  WriteAt(file_, 0, head.data(), static_cast<std::int64_t>(head.size()));
  os::SetLastError(0);
  // Cuts the file at end_, dropping bytes that an entry given up midway may have left, before the
  // sync makes it durable.
  if (!file_.SetSize(end_) || !file_.Sync()) RaiseLastSystemError();
}

bool TLodWriter::Finish(bool replace) {
  WriteHead();
  os::SetLastError(0);
  if (!file_.Close()) RaiseLastSystemError();
  if (replace) {
    MoveOver(temporary_, path_);
  } else if (!os::MoveNoReplace(temporary_, path_)) {
    // A file already at path is an answer, not an error; a move that failed with nothing there
    // raises.
    if (!os::PathExists(path_)) RaiseLastSystemError();
    return false;
  } else if (!os::SyncDirectory(ExtractFilePath(os::FullPathName(path_)))) {
    RaiseLastSystemError();
  }
  temporary_.clear();
  return true;
}

TCompanionFile TLodWriter::Seal() {
  WriteHead();
  TCompanionFile sealed{os::FullPathName(temporary_), os::FullPathName(path_), end_, 0};
  os::SetLastError(0);
  // Needs the finished file still open, so it stands between WriteHead and Close.
  if (!FileCrc(file_, end_, &sealed.crc)) RaiseLastSystemError();
  if (!file_.Close()) RaiseLastSystemError();
  // Gives up ownership, so the destructor leaves the file for the update.
  temporary_.clear();
  return sealed;
}

}  // namespace quern
