#include "lod/LodJournal.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "support/Coding.h"
#include "support/Exceptions.h"
#include "support/KvSysUtils.h"

namespace quern {

namespace {

// The journal file: the magic, the archive's old length (64 bits), the
// number of ranges, then each range as its offset (64 bits), its length and
// its old bytes; where the update has a companion file, its temporary path
// and its path (each a length and the bytes), its size (64 bits) and CRC;
// and last the CRC-32 of everything before it.
constexpr std::uint8_t kMagic[4] = {'Q', 'J', 'N', 'L'};
constexpr std::size_t kCrcLength = 4;
// How many appended bytes an update gathers before it writes them.
constexpr std::int64_t kStageLimit = 1024 * 1024;
// No path a journal names is longer.
constexpr std::uint32_t kMaxPathLength = 64 * 1024;

void Put32(TByteDynArray* out, std::uint32_t value) {
  std::uint8_t bytes[4];
  EncodeFixed32(bytes, value);
  out->insert(out->end(), bytes, bytes + 4);
}

void Put64(TByteDynArray* out, std::int64_t value) {
  Put32(out, static_cast<std::uint32_t>(value));
  Put32(out, static_cast<std::uint32_t>(static_cast<std::uint64_t>(value) >> 32));
}

std::uint32_t Crc(const std::uint8_t* bytes, std::size_t count) {
  return static_cast<std::uint32_t>(crc32(0, bytes, static_cast<uInt>(count)));
}

// Reads the journal's fields in order, every read checked against its end.
class JournalReader {
 public:
  JournalReader(const std::uint8_t* bytes, std::size_t count) : at_(bytes), end_(bytes + count) {}
  bool Get32(std::uint32_t* value) {
    if (end_ - at_ < 4) return false;
    *value = DecodeFixed32(at_);
    at_ += 4;
    return true;
  }
  bool Get64(std::int64_t* value) {
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    if (!Get32(&low) || !Get32(&high)) return false;
    *value = static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) | low);
    return true;
  }
  bool GetBytes(std::int64_t count, TByteDynArray* out) {
    if (count < 0 || end_ - at_ < count) return false;
    out->assign(at_, at_ + count);
    at_ += count;
    return true;
  }
  bool AtEnd() const { return at_ == end_; }

 private:
  const std::uint8_t* at_;
  const std::uint8_t* end_;
};

struct Journal {
  std::int64_t old_size = 0;
  std::vector<std::pair<std::int64_t, TByteDynArray>> ranges;
  std::vector<TCompanionFile> companion;  // none or one
};

void PutText(TByteDynArray* out, const std::string& text) {
  Put32(out, static_cast<std::uint32_t>(text.size()));
  out->insert(out->end(), text.begin(), text.end());
}

TByteDynArray EncodeJournal(
    std::int64_t old_size,
    const std::vector<std::pair<std::int64_t, const TByteDynArray*>>& ranges,
    const std::vector<TCompanionFile>& companion) {
  TByteDynArray out(kMagic, kMagic + sizeof kMagic);
  Put64(&out, old_size);
  Put32(&out, static_cast<std::uint32_t>(ranges.size()));
  for (const auto& [offset, bytes] : ranges) {
    Put64(&out, offset);
    Put32(&out, static_cast<std::uint32_t>(bytes->size()));
    out.insert(out.end(), bytes->begin(), bytes->end());
  }
  for (const TCompanionFile& file : companion) {
    PutText(&out, file.temporary);
    PutText(&out, file.path);
    Put64(&out, file.size);
    Put32(&out, file.crc);
  }
  Put32(&out, Crc(out.data(), out.size()));
  return out;
}

bool GetText(JournalReader& reader, std::string* text) {
  std::uint32_t length = 0;
  TByteDynArray bytes;
  if (!reader.Get32(&length) || length == 0 || length > kMaxPathLength ||
      !reader.GetBytes(length, &bytes)) {
    return false;
  }
  text->assign(bytes.begin(), bytes.end());
  return text->find('\0') == std::string::npos;
}

bool DecodeCompanion(JournalReader& reader, std::vector<TCompanionFile>* companion) {
  if (reader.AtEnd()) return true;
  TCompanionFile file;
  // Only what an update writes: a file of some bytes, under a temporary
  // name of ours until it takes its own.
  if (!GetText(reader, &file.temporary) || !GetText(reader, &file.path) ||
      !reader.Get64(&file.size) || file.size <= 0 || !reader.Get32(&file.crc) ||
      file.temporary.find(kTemporaryMark) == std::string::npos) {
    return false;
  }
  companion->push_back(std::move(file));
  return true;
}

// False for a journal that is torn (its checksum fails), not one of ours, or
// not one an update of an archive of archive_size bytes could have left: an
// update never makes the file shorter than it was, and every range lies
// inside the old length.
bool DecodeJournal(const TByteDynArray& bytes, std::int64_t archive_size, Journal* journal) {
  if (bytes.size() < sizeof kMagic + kCrcLength ||
      std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
    return false;
  }
  const std::size_t body = bytes.size() - kCrcLength;
  if (Crc(bytes.data(), body) != DecodeFixed32(bytes.data() + body)) return false;
  JournalReader reader(bytes.data() + sizeof kMagic, body - sizeof kMagic);
  std::uint32_t count = 0;
  if (!reader.Get64(&journal->old_size) || journal->old_size < 0 ||
      journal->old_size > archive_size || !reader.Get32(&count)) {
    return false;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    std::int64_t offset = 0;
    std::uint32_t length = 0;
    TByteDynArray old;
    if (!reader.Get64(&offset) || !reader.Get32(&length) || !reader.GetBytes(length, &old)) {
      return false;
    }
    if (offset < 0 || offset > journal->old_size || length > journal->old_size - offset) {
      return false;
    }
    journal->ranges.emplace_back(offset, std::move(old));
  }
  return DecodeCompanion(reader, &journal->companion) && reader.AtEnd();
}

void WriteAt(TFileStream& file, std::int64_t offset, const TByteDynArray& bytes) {
  file.SetPosition(offset);
  file.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

// count bytes at offset, in one call to the system where a seek and a read
// took two (a backup's stored bytes are such a read); every write sets its
// own position. Fewer bytes there raise EReadError.
void ReadAt(const TFileStream& file, std::int64_t offset, void* bytes, std::int64_t count) {
  if (count != 0 && file.SystemFile().ReadAt(offset, bytes, count) != count) {
    throw EReadError(messages::kStreamRead);
  }
}

void SyncFolderOf(const std::string& path) {
  if (!os::SyncDirectory(ExtractFilePath(path))) RaiseLastSystemError();
}

void RemoveDurably(const std::string& path) {
  if (!os::RemoveFile(path)) RaiseLastSystemError();
  SyncFolderOf(path);
}

// Whether the ordinary file at path (not a link) holds size bytes with that
// CRC-32: the bytes a companion was written with.
bool HoldsTheBytes(const std::string& path, std::int64_t size, std::uint32_t crc) {
  os::File file = os::File::Open(path, os::Access::kRead, os::Sharing::kNone,
                                 os::Disposition::kOpenExisting, os::Links::kRefuse);
  std::uint32_t found = 0;
  return file.IsOpen() && file.Size() == size && FileCrc(file, size, &found) && found == crc;
}

// Takes a companion away, under its name or still under its temporary one;
// a file that is not the one written stays.
void RemoveCompanion(const TCompanionFile& companion) {
  for (const std::string& path : {companion.path, companion.temporary}) {
    if (HoldsTheBytes(path, companion.size, companion.crc)) RemoveDurably(path);
  }
}

}  // namespace

std::string JournalPath(const std::string& archive_path) { return archive_path + "-journal"; }

TLodUpdate::TLodUpdate(TFileStream* archive, Recovery recovery)
    : archive_(archive),
      recovery_(recovery),
      journal_path_(JournalPath(archive->FileName())),
      old_size_(archive->Size()),
      size_(old_size_) {}

TLodUpdate::~TLodUpdate() {
  if (finished_) return;
  try {
    RollBack();
  } catch (const Exception&) {
    // The journal stays; the next run rolls back with it.
  }
}

void TLodUpdate::Write(std::int64_t offset, const void* bytes, std::int64_t count) {
  const auto* data = static_cast<const std::uint8_t*>(bytes);
  const std::int64_t held = std::clamp<std::int64_t>(old_size_ - offset, 0, count);
  if (held > 0) pending_.push_back({offset, TByteDynArray(data, data + held)});
  if (held < count) {
    Stage(offset + held, data + held, count - held);
    size_ = std::max(size_, offset + count);
  }
}

void TLodUpdate::WriteFrom(std::int64_t offset, std::int64_t count, const RoomFill& fill) {
  std::uint8_t* room = offset >= old_size_ ? StagingRoom(offset, count) : nullptr;
  if (room == nullptr) {
    TByteDynArray bytes(static_cast<std::size_t>(count));
    fill(bytes.data());
    Write(offset, bytes.data(), count);
    return;
  }
  fill(room);
  staged_count_ += count;
  size_ = std::max(size_, offset + count);
}

std::uint8_t* TLodUpdate::StagingRoom(std::int64_t offset, std::int64_t count) {
  if (count > kStageLimit) return nullptr;
  if (offset != staged_offset_ + staged_count_ || staged_count_ + count > kStageLimit) {
    WriteStaged();
    staged_offset_ = offset;
  }
  if (!staged_) staged_.reset(new std::uint8_t[kStageLimit]);
  return staged_.get() + staged_count_;
}

void TLodUpdate::Stage(std::int64_t offset, const std::uint8_t* bytes, std::int64_t count) {
  std::uint8_t* room = StagingRoom(offset, count);
  if (room == nullptr) {
    // More than the buffer holds goes at once, in one piece.
    WriteStaged();
    archive_->SetPosition(offset);
    archive_->WriteBuffer(bytes, count);
    return;
  }
  std::memcpy(room, bytes, static_cast<std::size_t>(count));
  staged_count_ += count;
}

void TLodUpdate::WriteStaged() {
  if (staged_count_ == 0) return;
  archive_->SetPosition(staged_offset_);
  archive_->WriteBuffer(staged_.get(), staged_count_);
  staged_count_ = 0;
}

void TLodUpdate::Read(std::int64_t offset, void* bytes, std::int64_t count) {
  // Staged bytes are written first where the read reaches them; an entry of
  // the old file read for its backup leaves them waiting.
  if (offset < staged_offset_ + staged_count_ && staged_offset_ < offset + count) WriteStaged();
  ReadAt(*archive_, offset, bytes, count);
  auto* out = static_cast<std::uint8_t*>(bytes);
  for (const Range& range : pending_) {
    const std::int64_t from = std::max(offset, range.offset);
    const auto range_end = range.offset + static_cast<std::int64_t>(range.bytes.size());
    const std::int64_t to = std::min(offset + count, range_end);
    if (from < to) {
      std::memcpy(out + (from - offset), range.bytes.data() + (from - range.offset),
                  static_cast<std::size_t>(to - from));
    }
  }
}

void TLodUpdate::ReadOld(std::int64_t offset, void* bytes, std::int64_t count) {
  if (offset < 0 || count < 0 || count > old_size_ - offset) {
    throw EReadError(messages::kStreamRead);
  }
  ReadAt(*archive_, offset, bytes, count);
}

void TLodUpdate::BackTo(const Mark& mark) {
  // Staged bytes past the mark are dropped unwritten; a cut below staged
  // bytes still to come leaves room for them.
  const std::int64_t keep = std::max<std::int64_t>(0, mark.size - staged_offset_);
  staged_count_ = std::min(staged_count_, keep);
  pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(mark.overwrites), pending_.end());
  if (size_ == mark.size) return;
  archive_->SetSize(mark.size);
  size_ = mark.size;
}

void TLodUpdate::AddCompanion(TCompanionFile companion) {
  companion_.assign(1, std::move(companion));
}

void TLodUpdate::Commit() {
  try {
    // New bytes go before the records that point at them.
    WriteStaged();
    if (!pending_.empty() || !companion_.empty()) {
      SaveOldContents();
      if (recovery_ == Recovery::kJournal || !companion_.empty()) WriteJournal();
      PlaceCompanion();
      overwriting_ = true;
      for (const Range& range : pending_) WriteAt(*archive_, range.offset, range.bytes);
    }
    archive_->Sync();
    if (journal_started_) RemoveJournal();
    finished_ = true;
  } catch (...) {
    try {
      RollBack();
    } catch (const Exception&) {
      // The journal stays for the next run; the first failure is the one
      // to report.
    }
    throw;
  }
}

void TLodUpdate::RollBack() {
  finished_ = true;
  staged_count_ = 0;
  if (overwriting_) {
    for (const Range& range : saved_) WriteAt(*archive_, range.offset, range.bytes);
  }
  if (archive_->Size() != old_size_) archive_->SetSize(old_size_);
  archive_->Sync();
  for (const TCompanionFile& companion : companion_) RemoveCompanion(companion);
  if (journal_started_) RemoveJournal();
}

// The old contents of every range about to be overwritten, read once per run
// of overlapping ranges.
void TLodUpdate::SaveOldContents() {
  std::vector<std::pair<std::int64_t, std::int64_t>> spans;
  for (const Range& range : pending_) {
    spans.emplace_back(range.offset, range.offset + static_cast<std::int64_t>(range.bytes.size()));
  }
  std::sort(spans.begin(), spans.end());
  saved_.clear();
  std::int64_t saved_end = -1;
  for (const auto& [from, to] : spans) {
    if (!saved_.empty() && from <= saved_end) {
      if (to <= saved_end) continue;
      Range& last = saved_.back();
      const std::int64_t start = saved_end;
      last.bytes.resize(static_cast<std::size_t>(to - last.offset));
      ReadAt(*archive_, start, last.bytes.data() + (start - last.offset), to - start);
    } else {
      Range range{from, TByteDynArray(static_cast<std::size_t>(to - from))};
      ReadAt(*archive_, from, range.bytes.data(), to - from);
      saved_.push_back(std::move(range));
    }
    saved_end = to;
  }
}

void TLodUpdate::WriteJournal() {
  std::vector<std::pair<std::int64_t, const TByteDynArray*>> ranges;
  for (const Range& range : saved_) ranges.emplace_back(range.offset, &range.bytes);
  const TByteDynArray bytes = EncodeJournal(old_size_, ranges, companion_);
  // Made anew, never through a link or into something another program put
  // there: recovery removed any journal of ours before the update began.
  os::File journal = os::File::Open(journal_path_, os::Access::kWrite, os::Sharing::kNone,
                                    os::Disposition::kCreateNew);
  if (!journal.IsOpen()) {
    const os::ErrorCode code = os::LastError();
    if (!os::PathExists(journal_path_)) RaiseLastSystemError();
    throw Exception(Format(messages::kJournalInTheWay,
                           {journal_path_, archive_->FileName(), os::ErrorText(code)}));
  }
  journal_started_ = true;
  os::SetLastError(0);
  const auto count = static_cast<std::int64_t>(bytes.size());
  if (journal.Write(bytes.data(), count) != count || !journal.Sync() || !journal.Close()) {
    RaiseLastSystemError();
  }
  SyncFolderOf(journal_path_);
}

void TLodUpdate::PlaceCompanion() {
  for (const TCompanionFile& companion : companion_) {
    if (!MoveToNewName(companion.temporary, companion.path)) {
      throw EFCreateError(
          Format(messages::kCompanionExists, {companion.path, archive_->FileName()}));
    }
  }
}

void TLodUpdate::RemoveJournal() {
  RemoveDurably(journal_path_);
  journal_started_ = false;
}

bool RecoverJournal(TFileStream& archive) {
  const std::string path = JournalPath(archive.FileName());
  os::File file = os::File::Open(path, os::Access::kRead, os::Sharing::kNone,
                                 os::Disposition::kOpenExisting, os::Links::kRefuse);
  if (!file.IsOpen()) {
    const os::ErrorCode code = os::LastError();
    if (!os::PathExists(path)) return false;
    // Opening loops until no journal is left, so what cannot be removed here
    // must not be passed over either.
    throw Exception(
        Format(messages::kJournalUnusable, {path, archive.FileName(), os::ErrorText(code)}));
  }
  // In a folder that others may write to (say /tmp), another user could
  // otherwise have any archive of the folder cut or overwritten.
  if (!file.BelongsToUserOrOwnerOf(archive.SystemFile())) {
    throw Exception(Format(messages::kJournalOfAnotherUser, {path, archive.FileName()}));
  }
  Journal journal;
  if (DecodeJournal(ReadFileBytes(file, path), archive.Size(), &journal)) {
    for (const auto& [offset, bytes] : journal.ranges) WriteAt(archive, offset, bytes);
    archive.SetSize(journal.old_size);
    archive.Sync();
    for (const TCompanionFile& companion : journal.companion) RemoveCompanion(companion);
  }
  file.Close();
  RemoveDurably(path);
  return true;
}

}  // namespace quern
