/*
 * Reads and changes a LOD archive: a header, a table of entry records from kTableOffset on, and
 * the stored bytes of the entries, raw or zlib-compressed. Readers load the table under a shared
 * hold of the file, while changes run inside Update, which holds the file exclusively, reloads the
 * table, runs the change, writes the touched part of the index and commits through one TLodUpdate.
 * The adding methods put an entry's bytes into the file before the record that points at them.
 * Table edits made under an update are logged, so a failed step or update can take them back.
 * Backups wait as temporary files and are placed just before the commit.
 */
#include "lod/LOD.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "images/PictureEntry.h"
#include "lod/LodUndo.h"
#include "platform/Os.h"
#include "support/Coding.h"
#include "support/KvArrayStream.h"
#include "support/KvStrUtils.h"
#include "support/KvSysUtils.h"
#include "support/SafeFileNames.h"
#include "support/ZlibStreams.h"

namespace quern {

namespace {

// The file as the update under way will leave it, for reading.
class TUpdateReader : public TStream {
 public:
  explicit TUpdateReader(TLodUpdate* update) : update_(update) {}
  std::int64_t Read(void* buffer, std::int64_t count) override {
    // Clips the count to what is left up to the update's current size, so a read at or past the
    // end answers 0 instead of raising. With a size of 100 and a position of 90, a request for 64
    // bytes gives 10.
    const std::int64_t n = std::min(count, update_->Size() - position_);
    if (n <= 0) return 0;
    update_->Read(position_, buffer, n);
    position_ += n;
    return n;
  }
  std::int64_t Write(const void*, std::int64_t) override {
    throw EStreamError(messages::kInvalidStreamOperation);
  }
  std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override {
    // A position past the end is accepted; Read answers 0 there. The end is the size the update
    // has reached so far, not the size of the file before it.
    const std::int64_t base = origin == SeekOrigin::kBeginning ? 0
                              : origin == SeekOrigin::kCurrent ? position_
                                                               : update_->Size();
    position_ = base + offset;
    return position_;
  }

 private:
  TLodUpdate* update_;
  std::int64_t position_ = 0;
};

// Appends what is written to it to the file, from offset on, through the
// update under way: a zlib stream's way into the archive without being held
// whole. Bytes that would reach past what an archive may hold raise
// ELodException kArchiveTooLarge before they are written.
class TUpdateAppender : public TStream {
 public:
  // The archive name is kept as a reference for the error message, so the string has to outlive
  // the appender; the callers here pass FileName.
  TUpdateAppender(TLodUpdate* update, std::int64_t offset, const std::string& archive)
      : update_(update), offset_(offset), archive_(archive) {}
  std::int64_t Read(void*, std::int64_t) override {
    throw EStreamError(messages::kInvalidStreamOperation);
  }
  std::int64_t Write(const void* buffer, std::int64_t count) override {
    // Tested before the write, so a refused piece leaves nothing in the file. Bytes that end
    // exactly at kMaxFileOffset still pass.
    if (offset_ + written_ + count > kMaxFileOffset) {
      throw ELodException(Format(messages::kArchiveTooLarge, {archive_}));
    }
    update_->Write(offset_ + written_, buffer, count);
    written_ += count;
    return count;
  }
  std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override {
    // The one seek answered is the query for the current position, which counts from the
    // appender's own start and not from the start of the file.
    if (offset != 0 || origin != SeekOrigin::kCurrent) {
      throw EStreamError(messages::kInvalidStreamOperation);
    }
    return written_;
  }
  // The stored length for the entry's record. AddFrom takes it after the compressor's Finish,
  // because bytes can still arrive until then.
  std::int64_t Written() const { return written_; }

 private:
  TLodUpdate* update_;
  std::int64_t offset_;
  const std::string& archive_;
  std::int64_t written_ = 0;
};

constexpr char kUnit[] = "LOD";
// Leaves one byte of the record's name field for the closing zero.
constexpr std::int64_t kMaxNameLength = TLodEntry::kNameLength - 1;
// Payloads up to this length are stored as they are.
constexpr std::int64_t kMaxRawPayload = 16;
constexpr std::int64_t kCopyBlock = 64 * 1024;
// A whole multiple of the record length, so that no record is split between two blocks when
// ReadIndex decodes them.
constexpr std::int64_t kTableBlock = 2048 * TLodEntry::kEncodedLength;

// Empties a table that was not read whole and sound, so that Entries never
// holds more records than the header's Count says.
class TableGuard {
 public:
  // The vector is borrowed. While the guard still points at it, leaving the scope on any path
  // empties it.
  explicit TableGuard(std::vector<TLodEntry>* entries) : entries_(entries) {}
  ~TableGuard() {
    if (entries_ != nullptr) entries_->clear();
  }
  TableGuard(const TableGuard&) = delete;
  TableGuard& operator=(const TableGuard&) = delete;
  // To be called once the records have been checked; from then on the destructor leaves the table
  // alone.
  void Keep() { entries_ = nullptr; }

 private:
  std::vector<TLodEntry>* entries_;
};

// Compresses a whole payload in memory. Contents too long to be held go through AddFrom instead,
// which compresses into the file as it reads.
TByteDynArray Compress(const TByteDynArray& payload) {
  TByteDynArray stored;
  // Room for the worst case up front: the array then never moves while it
  // grows, and pages that are never written are never touched.
  stored.reserve(compressBound(static_cast<uLong>(payload.size())));
  TKvArrayStream array(&stored);
  TCompressionStream zip(TCompressionStream::kDefaultLevel, &array);
  zip.WriteBuffer(payload.data(), static_cast<std::int64_t>(payload.size()));
  // Drains what the compressor still holds into stored; without it the array would lack the end of
  // the zlib stream.
  zip.Finish();
  return stored;
}

// Copies count bytes inside the file from one offset to a later one, as the
// update has the file.
void CopyWithin(TLodUpdate& update, std::int64_t from, std::int64_t to, std::int64_t count) {
  // The blocks go front to back, so the target must not begin inside the source or later blocks
  // would read overwritten bytes. MoveToTheEnd meets this by passing a target at or past the
  // update's current size.
  std::vector<std::uint8_t> block(static_cast<std::size_t>(std::min(count, kCopyBlock)));
  for (std::int64_t done = 0; done < count;) {
    const std::int64_t n = std::min(count - done, kCopyBlock);
    update.Read(from + done, block.data(), n);
    update.Write(to + done, block.data(), n);
    done += n;
  }
}

}  // namespace

// Answers the bytes to store and sets the two lengths in the record. A PackedSize of 0 is the mark
// of raw storage that every reader here goes by: 16 bytes are returned unchanged with PackedSize
// 0, while 17 bytes are compressed even if the result comes out longer.
TByteDynArray PackPayload(const TByteDynArray& payload, TLodEntry* record) {
  const auto length = static_cast<std::int64_t>(payload.size());
  record->Size = static_cast<std::int32_t>(length);
  if (length <= kMaxRawPayload) {
    record->PackedSize = 0;
    return payload;
  }
  TByteDynArray stored = Compress(payload);
  record->PackedSize = static_cast<std::int32_t>(stored.size());
  return stored;
}

// Does the packing without any archive, so it needs no lock. The record's name and offset are left
// as they were constructed, to be set when the contents are stored.
PackedContents PackContents(const TByteDynArray& payload, std::int32_t type) {
  PackedContents packed;
  packed.stored = PackPayload(payload, &packed.record);
  packed.record.FileType = type;
  return packed;
}

namespace {

TByteDynArray EmptyLod() {
  TByteDynArray bytes(static_cast<std::size_t>(kNewArchiveSize), 0);
  TLodHeader header;
  header.Signature = kLodSignature;
  header.Version = kNewArchiveVersion;
  header.EncodeTo(bytes.data());
  return bytes;
}

}  // namespace

bool WriteEmptyLod(const std::string& path) {
  const TByteDynArray bytes = EmptyLod();
  return SaveNewFileBuffer(path, bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

std::string WriteEmptyLodBeside(const std::string& path) {
  const TByteDynArray bytes = EmptyLod();
  return SaveTemporaryBeside(path, bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

// Opening and creating

void TLOD::Open() {
  // The file is held only until the end of this method. Entries is then a snapshot that another
  // process may outdate, which is why Update and Read load the table again under their own hold.
  TFileStream file = OpenShared();
  ReadIndex(file);
}

TFileStream TLOD::OpenShared() {
  // A writer that held the lock until a moment ago may have died mid-update:
  // the journal is looked for again once the shared lock is held.
  for (;;) {
    {
      // The inner block ends this shared hold before RecoverUnfinishedUpdate asks for the
      // exclusive one, which this very stream would otherwise stand in the way of. The signature
      // comes first, so a file that is no archive is refused before any journal is applied to it.
      TFileStream file(FileName, os::Access::kRead, os::Sharing::kShared);
      ProveSignature(file);
      if (!os::PathExists(JournalPath(FileName))) return file;
    }
    RecoverUnfinishedUpdate();
  }
}

// Answers the file under its exclusive hold, with the signature proved where one is required.
TFileStream TLOD::OpenExclusive() const {
  for (;;) {
    TFileStream file(FileName, os::Access::kReadWrite, os::Sharing::kExclusive);
    // Another process may have put a new file under the name between the opening and the hold.
    // Changes to the old file would then be lost, so the name is opened again.
    if (!file.IsStillAtItsName()) continue;
    ProveSignature(file);
    return file;
  }
}

// Holds the file exclusively while the journal is dealt with, so that no reader with a shared hold
// sees the file half recovered.
void TLOD::RecoverUnfinishedUpdate() {
  TFileStream file = OpenExclusive();
  RecoverJournal(file);
}

void TLOD::CreateNew() {
  WriteEmptyLod(FileName);
  Open();
}

// With RequireSignature off nothing is checked and the file's position stays put; otherwise the
// position is left behind the signature. Callers therefore set their own position before they read
// on.
void TLOD::ProveSignature(TStream& file) const {
  if (!RequireSignature) return;
  const std::int64_t size = file.Size();
  // Tested first so that a tiny file is reported as no archive, with its size, rather than as a
  // failed read.
  if (size < TLodHeader::kEncodedLength) {
    RaiseNotAnArchive(Format(messages::kTooShort, {std::to_string(size)}));
  }
  std::array<std::uint8_t, 4> signature{};
  file.SetPosition(0);
  file.ReadBuffer(signature.data(), static_cast<std::int64_t>(signature.size()));
  if (signature != kLodSignature) RaiseNotAnArchive(messages::kNoSignature);
}

// Header.Count stays 0 and Entries empty until the whole table has been read and checked, so a
// failure at any point leaves an archive without entries in memory, not a partial one.
void TLOD::ReadIndex(TStream& file) {
  Header.Count = 0;
  Entries.clear();
  file_names_built_ = false;
  ProveSignature(file);
  std::uint8_t head[TLodHeader::kEncodedLength];
  file.SetPosition(0);
  file.ReadBuffer(head, sizeof head);
  TLodHeader header = TLodHeader::DecodeFrom(head);
  const std::int32_t count = header.Count;
  // The count is held back from Header until the records prove sound; it is put in after the guard
  // lets go of the table.
  header.Count = 0;
  Header = header;
  if (count < 0) {
    if (RequireSignature) {
      RaiseNotAnArchive(Format(messages::kNegativeCount, {std::to_string(count)}));
    }
    throw ERangeError(messages::kRangeCheck);
  }
  const std::int64_t file_size = file.Size();
  file_size_ = file_size;
  const std::int64_t table_length = count * TLodEntry::kEncodedLength;
  // The table is checked against the file before anything is allocated for it.
  if (kTableOffset + table_length > file_size) {
    // The same fault is reported in two ways: with RequireSignature the file is named as no
    // archive, without it the plain stream error is raised.
    if (RequireSignature) {
      RaiseNotAnArchive(
          Format(messages::kTooShortForTable, {std::to_string(file_size), std::to_string(count),
                                               std::to_string(kTableOffset + table_length)}));
    }
    throw EReadError(messages::kStreamRead);
  }
  // Only records without stored bytes could lie past 2 GiB: no archive is
  // written so.
  if (kTableOffset + table_length > kMaxFileOffset) {
    RaiseDamaged(Format(messages::kTableTooLong, {std::to_string(count)}));
  }
  RequireMemory(table_length, Format(messages::kTableSubject, {FileName}));
  // The table is read in blocks straight into the entries' storage, which a
  // second read of the same archive reuses.
  TableGuard guard(&Entries);
  Entries.reserve(static_cast<std::size_t>(count));
  std::vector<std::uint8_t> block(static_cast<std::size_t>(std::min(table_length, kTableBlock)));
  file.SetPosition(kTableOffset);
  for (std::int64_t done = 0; done < table_length;) {
    const std::int64_t n = std::min(table_length - done, kTableBlock);
    file.ReadBuffer(block.data(), n);
    for (std::int64_t i = 0; i < n; i += TLodEntry::kEncodedLength) {
      Entries.push_back(TLodEntry::DecodeFrom(block.data() + i));
    }
    done += n;
  }
  // Has to run before Keep: when a record is refused, the guard still empties the table.
  CheckRecords(file_size);
  guard.Keep();
  Header.Count = count;
  // Remembers how many records the file itself holds. WriteIndex compares it with Header.Count to
  // zero the slots that removals free.
  written_count_ = count;
  first_changed_ = end_changed_ = 0;
  order_ = TableOrder::kUnknown;
  sharing_ = TableSharing::kUnknown;
  // 0 stands for not yet known. Any table end lies above it, so the first call of MakeTableRoom
  // goes through the entries and finds the real lowest offset.
  data_floor_ = 0;
}

// Establishes what the rest of the code relies on: no negative field, and stored bytes that lie
// wholly between the table's end and the file's end. Overlaps between entries are not refused
// here; SharesBytes looks for them when an entry is to be replaced.
void TLOD::CheckRecords(std::int64_t file_size) const {
  const auto table_end =
      kTableOffset + static_cast<std::int64_t>(Entries.size()) * TLodEntry::kEncodedLength;
  for (const TLodEntry& entry : Entries) {
    if (entry.Offset < 0 || entry.Size < 0 || entry.PackedSize < 0) {
      RaiseDamaged(Format(messages::kNegativeField, {entry.NameText()}));
    }
    // Refuses a Size that PackedSize bytes cannot inflate to, before any reader allocates memory
    // for it.
    if (entry.PackedSize > 0 && entry.Size > entry.PackedSize * kMaxInflateRatio) {
      RaiseDamaged(Format(messages::kImpossibleSize, {entry.NameText(), std::to_string(entry.Size),
                                                      std::to_string(entry.PackedSize)}));
    }
    // A record without stored bytes points at nothing, so its offset may lie anywhere from 0 up.
    if (entry.StoredLength() == 0) continue;
    if (entry.Offset < table_end) RaiseDamaged(Format(messages::kInsideTable, {entry.NameText()}));
    if (entry.Offset + entry.StoredLength() > file_size) {
      RaiseDamaged(Format(messages::kPastEnd, {entry.NameText()}));
    }
  }
}

void TLOD::RequireMemoryFor(std::int32_t index, std::int64_t size) const {
  RequireMemory(size, Format(messages::kEntrySubject,
                             {Entries[static_cast<std::size_t>(index)].NameText(), FileName}));
}

// The detail goes along twice, inside the full message and on its own, so that a caller such as
// Backup can pass it on in another exception.
void TLOD::RaiseDamaged(const std::string& detail) const {
  throw EDamagedArchive(Format(messages::kDamagedArchive, {FileName, detail}), detail);
}

void TLOD::RaiseNotAnArchive(const std::string& detail) const {
  throw ENotAnArchive(Format(messages::kNotAnArchive, {FileName, detail}), detail);
}

// Lookup

int TLOD::CompareNames(const std::array<std::uint8_t, TLodEntry::kNameLength>& record_name,
                       const std::string& name) {
  // One position more than the name has, so that its end is compared as a zero too. Record "ab"
  // against name "abc" meets 0 and 'c' at the third position and is less. A record name that fills
  // its field without a zero is treated as if one followed.
  const std::size_t length = std::max(record_name.size(), name.size() + 1);
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned char a = i < record_name.size() ? record_name[i] : 0;
    const unsigned char b = i < name.size() ? static_cast<unsigned char>(name[i]) : 0;
    const int difference = FoldAscii(a) - FoldAscii(b);
    if (difference != 0) return difference;
    // Both are zero here, so the names are equal. Whatever the record holds behind the zero plays
    // no part.
    if (a == 0) return 0;
  }
  return 0;
}

// Answers the record's index or, when there is none, the bitwise complement of the index where it
// belongs. The complement is negative even for place 0: ~0 is -1 and ~1 is -2, and applying ~
// again gives the place back, as RecordFor does. An empty table answers -1.
std::int32_t TLOD::Find(const std::string& name) const {
  // Names stored in their order (a copy of a whole archive) go after the last
  // record: one comparison instead of a search.
  if (Header.Count > 0 &&
      CompareNames(Entries[static_cast<std::size_t>(Header.Count - 1)].Name, name) < 0 &&
      InNameOrder()) {
    // For a table of 3 records this is ~3, that is -4: a new record goes to index 3, behind the
    // last.
    return ~Header.Count;
  }
  std::int32_t lo = 0;
  std::int32_t hi = Header.Count - 1;
  while (lo <= hi) {
    const std::int32_t mid = lo + (hi - lo) / 2;
    const int c = CompareNames(Entries[static_cast<std::size_t>(mid)].Name, name);
    if (c < 0) {
      lo = mid + 1;
    } else if (c > 0) {
      hi = mid - 1;
    } else {
      return mid;
    }
  }
  // A table out of order (damaged, or sorted by another rule) can hide a
  // record from the search; a store would then add a second record of the
  // name, and reading it back would find either.
  if (!InNameOrder()) {
    // A plain walk through the table, which costs time only for tables out of order. If it finds
    // nothing either, the place from the binary search is still the answer.
    for (std::int32_t i = 0; i < Header.Count; ++i) {
      if (CompareNames(Entries[static_cast<std::size_t>(i)].Name, name) == 0) return i;
    }
  }
  return ~lo;
}

// The answer is kept after the first walk. Inserting where Find says, and removing, both leave a
// sorted table sorted, so it stands until ReadIndex or a rollback sets it back to unknown. Equal
// neighbours count as in order.
bool TLOD::InNameOrder() const {
  if (order_ == TableOrder::kUnknown) {
    order_ = TableOrder::kSorted;
    for (std::int32_t i = 1; i < Header.Count; ++i) {
      const auto at = static_cast<std::size_t>(i);
      if (CompareNames(Entries[at - 1].Name, Entries[at].NameText()) > 0) {
        order_ = TableOrder::kUnsorted;
        break;
      }
    }
  }
  return order_ == TableOrder::kSorted;
}

// Adding

std::int32_t TLOD::TypeCodeFor(const std::string& name, const TByteDynArray& payload) {
  // Goes by the extension, ignoring case. A .pcx name gets kTypeOther here, so a picture's type
  // code has to be handed to AddData by the caller.
  const std::string extension = ExtractFileExt(name);
  if (SameText(extension, ".def")) {
    // A .def file's type is the signed 32-bit number in its first 4 bytes; shorter contents cannot
    // hold one. AddFrom relies on this when it passes only the first block of a long file.
    return payload.size() < 4 ? kTypeOther : DecodeSigned32(payload.data());
  }
  if (SameText(extension, ".msk") || SameText(extension, ".msg")) return kTypeMask;
  if (SameText(extension, ".pal")) return kTypePalette;
  if (SameText(extension, ".fnt")) return kTypeFont;
  if (SameText(extension, ".txt")) return kTypeText;
  return kTypeOther;
}

std::int32_t TLOD::Add(const TByteDynArray& payload, const std::string& name) {
  return AddData(payload, name, TypeCodeFor(name, payload));
}

// Runs a change as one transaction. Any exception from the change, the index, the backups or the
// commit brings the table in memory back to what was just read from the file, and is then raised
// again.
void TLOD::Update(const std::function<void()>& change) {
  // A call from inside a change joins the update under way, so a group of adds and removals is
  // committed once, by the outermost call.
  if (update_ != nullptr) {
    change();
    return;
  }
  TFileStream file = OpenExclusive();
  RecoverJournal(file);
  // Read again under the exclusive hold, because another process may have changed the archive
  // since it was opened. Indexes found before the update can thus be outdated, so the methods here
  // that go by name call Find inside the change.
  ReadIndex(file);
  // Saves that a crash cut short left their temporary files beside the
  // archive and in its backup folder; nothing is swept beside a file that
  // proved no archive.
  RemoveStaleTemporaries(ExtractFilePath(FileName));
  if (HoldBackupFolder()) RemoveStaleTemporaries(backup_folder_.folder);
  // Taken after the reload, so a rollback returns to the header that matches the file.
  const TLodHeader header = Header;
  // The log of the table's changes goes when the update ends, however it
  // ends.
  struct Log {
    std::vector<TableChange>* changes;
    ~Log() { changes->clear(); }
  } log{&table_changes_};
  TLodUpdate update(&file, !UnplacedFile.empty() && FileName == UnplacedFile
                               ? TLodUpdate::Recovery::kNone
                               : TLodUpdate::Recovery::kJournal);
  update_ = &update;
  try {
    change();
    // The second test catches the removal of the last record. Taking the last of 3 marks the empty
    // range 2 to 2, yet the file still holds 3 records against a count of 2, so the index has to
    // be written.
    if (first_changed_ < end_changed_ || written_count_ != Header.Count) WriteIndex();
    if (undo_ != nullptr) update.AddCompanion(undo_->Write(*this));
    // Placed before the commit, so that a backup that cannot be placed still makes the whole
    // update fail, and no change is committed without the backups that were asked for.
    PlaceBackups();
    update.Commit();
  } catch (...) {
    // A backup unpacked on a worker was taken before whatever failed since:
    // with one thread, its failure would have come first.
    const std::exception_ptr earlier = DropBackups();
    update_ = nullptr;
    // Takes back every logged change, newest first. It edits Entries directly, so nothing new
    // enters the log.
    UndoTableChanges(0);
    Header = header;
    written_count_ = header.Count;
    first_changed_ = end_changed_ = 0;
    // What was cached about the table may describe the state just undone, so it has to be worked
    // out anew.
    order_ = TableOrder::kUnknown;
    sharing_ = TableSharing::kUnknown;
    data_floor_ = 0;
    if (earlier) std::rethrow_exception(earlier);
    throw;
  }
  update_ = nullptr;
}

// Runs a part of an update that may fail on its own: the caller can catch the exception and go on,
// with the changes made before the step kept. Outside an update it opens one that holds just this
// step.
void TLOD::UpdateStep(const std::function<void()>& step) {
  if (update_ == nullptr) {
    Update([&] { UpdateStep(step); });
    return;
  }
  // The values to return to, together with the length of the change log and the update's mark; all
  // are taken before the step runs.
  const TLodHeader header = Header;
  const std::int32_t first_changed = first_changed_;
  const std::int32_t end_changed = end_changed_;
  const std::int64_t data_floor = data_floor_;
  const std::size_t mark = table_changes_.size();
  const TLodUpdate::Mark written = update_->Here();
  // While this is above 0, Backup does not hand work to other threads, so a damaged entry is
  // reported inside the step that asked for its backup.
  ++step_depth_;
  struct Depth {
    TLOD* lod;
    ~Depth() { --lod->step_depth_; }
  } depth{this};
  // Only a failure the step reports is undone here; anything else ends the
  // run, and the update's own rollback is the one to come.
  try {
    step();
  } catch (const EWriteError&) {
    throw;
  } catch (const std::exception&) {
    update_->BackTo(written);
    UndoTableChanges(mark);
    Header = header;
    first_changed_ = first_changed;
    end_changed_ = end_changed;
    data_floor_ = data_floor;
    order_ = TableOrder::kUnknown;
    sharing_ = TableSharing::kUnknown;
    throw;
  }
}

// Every edit of an existing record under an update has to come through here: the old record is
// copied into the log before the caller gets the reference. The reference holds until records are
// next inserted or erased.
TLodEntry& TLOD::ChangeEntry(std::int32_t index) {
  TLodEntry& entry = Entries[static_cast<std::size_t>(index)];
  if (update_ != nullptr) table_changes_.push_back({TableChange::Kind::kReplaced, index, entry});
  return entry;
}

void TLOD::InsertEntry(std::int32_t index) {
  Entries.insert(Entries.begin() + index, TLodEntry{});
  if (update_ != nullptr) table_changes_.push_back({TableChange::Kind::kInserted, index, {}});
}

void TLOD::EraseEntry(std::int32_t index) {
  const auto at = Entries.begin() + index;
  // Logged before the erase, while the record can still be copied.
  if (update_ != nullptr) table_changes_.push_back({TableChange::Kind::kErased, index, *at});
  Entries.erase(at);
}

// Goes from the newest change back to the mark, because each logged index is valid only for the
// table as it stood at that moment. After an insertion at 2 and a change at 3, record 3 is
// restored first and then 2 is erased; the other way round, index 3 would hit a different record.
void TLOD::UndoTableChanges(std::size_t mark) {
  for (; table_changes_.size() > mark; table_changes_.pop_back()) {
    const TableChange& change = table_changes_.back();
    const auto at = Entries.begin() + change.index;
    switch (change.kind) {
      case TableChange::Kind::kReplaced:
        *at = change.old;
        break;
      case TableChange::Kind::kInserted:
        Entries.erase(at);
        break;
      case TableChange::Kind::kErased:
        Entries.insert(at, change.old);
        break;
    }
  }
}

// Takes away only the record; the entry's stored bytes stay where they are in the file. Answers
// false, with nothing marked, when there is no such name.
bool TLOD::Remove(const std::string& name) {
  bool removed = false;
  Update([&] {
    const std::int32_t index = Find(name);
    if (index < 0) return;
    // Has to precede the erase, so that the undo log can still look at the entry.
    WillChange(name);
    EraseEntry(index);
    --Header.Count;
    // Every record from index on has moved down by one. The slot freed at the end is zeroed by
    // WriteIndex.
    MarkChanged(index, Header.Count);
    removed = true;
  });
  return removed;
}

void TLOD::WillChange(const std::string& name) {
  if (undo_ != nullptr && update_ != nullptr) undo_->Before(*this, name);
}

// Hands over a record's stored bytes, still packed, piece by piece through the update's ReadOld.
// Needs an update under way.
void TLOD::ReadFormerStored(const TLodEntry& record, const ContentsSink& take) {
  const std::int64_t length = record.StoredLength();
  std::vector<std::uint8_t> piece(static_cast<std::size_t>(std::min(length, kUnpackPiece)));
  for (std::int64_t done = 0; done < length;) {
    const std::int64_t count = std::min(length - done, kUnpackPiece);
    update_->ReadOld(record.Offset + done, piece.data(), count);
    take(piece.data(), count);
    done += count;
  }
}

// Keeps a single range, with its end not included, that covers all changes since the index was
// last written. Records 2 to 3 and then 7 to 8 give 2 to 8; the unchanged ones between are simply
// written again. An empty range is replaced, not widened, so its stale bounds do not count.
void TLOD::MarkChanged(std::int32_t first, std::int32_t end) {
  if (first_changed_ >= end_changed_) {
    first_changed_ = first;
    end_changed_ = end;
  } else {
    first_changed_ = std::min(first_changed_, first);
    end_changed_ = std::max(end_changed_, end);
  }
}

// Packs before it enters Update, so the file is not held exclusively during the compression.
// Answers what Find gave: the index of a replaced entry, or a negative number for a new one.
std::int32_t TLOD::AddData(const TByteDynArray& payload, const std::string& name,
                           std::int32_t type) {
  CheckEntryName(name);
  TLodEntry record;
  const TByteDynArray stored = PackPayload(payload, &record);
  std::int32_t found = 0;
  Update([&] { found = Store(stored, record.PackedSize != 0, record.Size, name, type); });
  return found;
}

// Copies an entry between archives without unpacking it; the lengths and the type come from the
// source's record. Short contents go through Store and may reuse the old place, long ones are
// streamed to the end of the file.
std::int32_t TLOD::AddStoredOf(TLOD& source, std::int32_t index, const std::string& name) {
  const TLodEntry record = source.Entries.at(static_cast<std::size_t>(index));
  CheckEntryName(name);
  std::int32_t found = 0;
  if (record.StoredLength() <= kHeldContents) {
    // Read straight into where the update keeps them until they are written.
    Update([&] {
      found = Store(
          record.StoredLength(),
          [&](std::uint8_t* room) { source.ReadStoredPart(index, 0, room, record.StoredLength()); },
          record.PackedSize != 0, record.Size, name, record.FileType);
    });
    return found;
  }
  Update([&] {
    WillChange(name);
    found = Find(name);
    // Comes before AppendOffset: a new record can enlarge the table and move entries to the end of
    // the file, which changes where appended bytes may begin.
    const std::int32_t at = RecordFor(found);
    const std::int64_t placement = AppendOffset();
    TUpdateAppender appended(update_, placement, FileName);
    source.ReadStoredPieces(
        index, [&](const std::uint8_t* bytes, std::int64_t count) { appended.WriteBuffer(bytes, count); });
    SetRecord(at, name, placement, record.Size, record.PackedSize, record.FileType);
  });
  return found;
}

// The adding methods call this before Update, so a refused name neither opens nor changes the
// archive.
void TLOD::CheckEntryName(const std::string& name) {
  if (static_cast<std::int64_t>(name.size()) > kMaxNameLength) {
    throw EAssertionFailed(
        AssertionMessage(messages::kNameTooLong, kUnit, messages::kNameTooLongLine));
  }
  if (name.empty()) throw ELodException(messages::kEmptyName);
}

std::int32_t TLOD::Store(const TByteDynArray& stored, bool packed, std::int64_t length,
                         const std::string& name, std::int32_t type) {
  return Store(
      static_cast<std::int64_t>(stored.size()),
      [&](std::uint8_t* room) { std::copy(stored.begin(), stored.end(), room); }, packed, length,
      name, type);
}

// The common path for contents held in memory; fill writes stored_length bytes into the room it is
// given. If anything here raises, the rollback of the step or update removes the record that
// RecordFor has already inserted.
std::int32_t TLOD::Store(std::int64_t stored_length, const TLodUpdate::RoomFill& fill, bool packed,
                         std::int64_t length, const std::string& name, std::int32_t type) {
  // First of all, so that the undo log sees the entry before its record or bytes change.
  WillChange(name);
  const std::int32_t found = Find(name);
  const std::int32_t index = RecordFor(found);
  const std::int64_t end = AppendOffset();
  // The larger of the two lengths is asked for, so the old place is judged by the unpacked length
  // where that is longer. An entry of 800 bytes packed to 300 does not simply fit a place of 500:
  // the 800 bytes from its start must be free of other entries.
  const std::int64_t placement =
      found < 0 ? end : Placement(found, std::max(length, stored_length), end);
  if (placement + stored_length > kMaxFileOffset) {
    throw ELodException(Format(messages::kArchiveTooLarge, {FileName}));
  }
  // New bytes go before the records that point at them.
  update_->WriteFrom(placement, stored_length, fill);
  SetRecord(index, name, placement, length, packed ? stored_length : 0, type);
  return found;
}

// Turns Find's answer into the index of a record that exists. A new record is blank until
// SetRecord fills it, so the two calls belong together.
std::int32_t TLOD::RecordFor(std::int32_t found) {
  if (found >= 0) return found;
  const std::int32_t index = ~found;
  // Moved entries have new offsets and may stand anywhere in the table, so all records are marked.
  if (MakeTableRoom(Header.Count + 1)) MarkChanged(0, Header.Count);
  InsertEntry(index);
  ++Header.Count;
  // The insertion moved every later record up by one, so the rest of the table has to be written.
  MarkChanged(index, Header.Count);
  return index;
}

// Called after the bytes are in the file. The callers have held placement and lengths to
// kMaxFileOffset, which the 32-bit fields depend on.
void TLOD::SetRecord(std::int32_t index, const std::string& name, std::int64_t placement,
                     std::int64_t length, std::int64_t packed_length, std::int32_t type) {
  TLodEntry& entry = ChangeEntry(index);
  entry.SetName(name);
  entry.Offset = static_cast<std::int32_t>(placement);
  entry.Size = static_cast<std::int32_t>(length);
  entry.PackedSize = static_cast<std::int32_t>(packed_length);
  entry.FileType = type;
  // Keeps data_floor_ at or below every stored offset. It may end up lower than needed when old
  // bytes are given up, which costs MakeTableRoom just one more walk.
  if (entry.StoredLength() > 0) data_floor_ = std::min(data_floor_, placement);
  if (file_names_built_) NoteFileNames(entry);
  MarkChanged(index, index + 1);
}

// Adds length bytes from a stream. Short contents are read whole and go through AddData; longer
// ones are compressed straight into the file in pieces, so that neither form is held in memory.
std::int32_t TLOD::AddFrom(TStream& source, std::int64_t length, const std::string& name) {
  CheckEntryName(name);
  const std::int64_t first_length = length <= kHeldContents ? length : kCopyBlock;
  TByteDynArray first(static_cast<std::size_t>(first_length));
  source.ReadBuffer(first.data(), first_length);
  const std::int32_t type = TypeCodeFor(name, first);
  if (length <= kHeldContents) return AddData(first, name, type);
  if (length > kMaxFileOffset) throw ELodException(Format(messages::kArchiveTooLarge, {FileName}));
  std::int32_t found = 0;
  Update([&] {
    WillChange(name);
    found = Find(name);
    const std::int32_t index = RecordFor(found);
    // Asked for after RecordFor, which may have moved entries to the end of the file. A long entry
    // is appended even when it replaces one, since its packed length is unknown until the end.
    const std::int64_t placement = AppendOffset();
    TUpdateAppender appended(update_, placement, FileName);
    TCompressionStream zip(TCompressionStream::kDefaultLevel, &appended);
    zip.WriteBuffer(first.data(), first_length);
    first = TByteDynArray();
    std::vector<std::uint8_t> piece(static_cast<std::size_t>(kCopyBlock));
    for (std::int64_t left = length - first_length; left > 0;) {
      const std::int64_t count = std::min(left, kCopyBlock);
      source.ReadBuffer(piece.data(), count);
      zip.WriteBuffer(piece.data(), count);
      left -= count;
    }
    // Sends the last compressed bytes to the appender; Written would be too small for the record
    // without it.
    zip.Finish();
    SetRecord(index, name, placement, length, appended.Written(), type);
  });
  return found;
}

// Chooses between the entry's old place and the end of the file. An entry without stored bytes has
// no place to reuse.
std::int64_t TLOD::Placement(std::int32_t index, std::int64_t needed,
                             std::int64_t append_offset) const {
  const TLodEntry& old = Entries[static_cast<std::size_t>(index)];
  const std::int64_t old_length = old.StoredLength();
  if (old_length >= needed && !SharesBytes()) return old.Offset;
  if (old_length == 0) return append_offset;
  // Writing in place is safe only where no other entry has bytes in the way:
  // past the old bytes when growing, and under them where records share
  // bytes (a foreign or damaged table).
  const std::int64_t end = old.Offset + needed;
  for (const TLodEntry& other : Entries) {
    if (&other == &old || other.StoredLength() == 0) continue;
    // Tests whether two ranges overlap, their ends not included. For an entry at 1000 that needs
    // 150 bytes, a neighbour at 1100 is in the way and one at 1150 is not.
    if (other.Offset < end && other.Offset + other.StoredLength() > old.Offset) {
      return append_offset;
    }
  }
  return old.Offset;
}

// Compares all records once and keeps the answer. Entries stored later get either free space at
// the end or a place that Placement found clear, so they add no overlap.
bool TLOD::SharesBytes() const {
  if (sharing_ == TableSharing::kUnknown) {
    sharing_ = OverlappingRecords(Entries).empty() ? TableSharing::kNone : TableSharing::kSome;
  }
  return sharing_ == TableSharing::kSome;
}

// Makes sure a table of this many records covers no stored bytes. Answers true when entries were
// moved, and the caller must then mark the whole table as changed.
bool TLOD::MakeTableRoom(std::int64_t records) {
  const std::int64_t table_end = kTableOffset + records * TLodEntry::kEncodedLength;
  if (table_end > kMaxFileOffset)
    throw ELodException(Format(messages::kArchiveTooLarge, {FileName}));
  // The quick way out once data_floor_ is known: the table still ends below the lowest stored
  // byte.
  if (table_end <= data_floor_) return false;
  // Entries whose bytes the grown table would cover move to the end of the
  // file first; their old bytes become table space.
  std::vector<std::int32_t> in_the_way;
  std::int64_t floor = kMaxFileOffset;
  for (std::size_t i = 0; i < Entries.size(); ++i) {
    const TLodEntry& entry = Entries[i];
    if (entry.StoredLength() == 0) continue;
    if (entry.Offset >= table_end) {
      floor = std::min<std::int64_t>(floor, entry.Offset);
    } else {
      in_the_way.push_back(static_cast<std::int32_t>(i));
    }
  }
  const bool moved = !in_the_way.empty();
  // The moved entries may now be the lowest ones, so their new offsets count for the floor as
  // well.
  if (moved) floor = std::min(floor, MoveToTheEnd(std::move(in_the_way), table_end));
  data_floor_ = floor;
  return moved;
}

// Moves the entries in pieces, in the order of their offsets. Entries that share bytes form one
// piece, which is copied once and keeps their overlap. Answers the lowest offset that a piece was
// moved to.
std::int64_t TLOD::MoveToTheEnd(std::vector<std::int32_t> indexes, std::int64_t table_end) {
  const auto offset_of = [&](std::int32_t i) {
    return std::int64_t{Entries[static_cast<std::size_t>(i)].Offset};
  };
  const auto end_of = [&](std::int32_t i) {
    return offset_of(i) + Entries[static_cast<std::size_t>(i)].StoredLength();
  };
  std::sort(indexes.begin(), indexes.end(),
            [&](std::int32_t a, std::int32_t b) { return offset_of(a) < offset_of(b); });
  std::int64_t lowest = kMaxFileOffset;
  for (std::size_t i = 0; i < indexes.size();) {
    // A piece runs on while the next entry begins inside it.
    const std::int64_t from = offset_of(indexes[i]);
    std::int64_t piece_end = end_of(indexes[i]);
    std::size_t j = i + 1;
    for (; j < indexes.size() && offset_of(indexes[j]) < piece_end; ++j) {
      piece_end = std::max(piece_end, end_of(indexes[j]));
    }
    // Asked for anew for each piece, since the copy before it has made the file longer. The
    // table's end keeps the copy clear of the grown table in a short file.
    const std::int64_t to = std::max(update_->Size(), table_end);
    if (to + (piece_end - from) > kMaxFileOffset) {
      throw ELodException(Format(messages::kArchiveTooLarge, {FileName}));
    }
    CopyWithin(*update_, from, to, piece_end - from);
    for (; i < j; ++i) {
      TLodEntry& entry = ChangeEntry(indexes[i]);
      // Keeps the entry's distance from the start of its piece: with a piece moved from 600 to
      // 5000, an entry at 700 goes to 5100.
      entry.Offset = static_cast<std::int32_t>(to + entry.Offset - from);
    }
    lowest = std::min(lowest, to);
  }
  return lowest;
}

// Counts the table with Header.Count records, so a new record has to be in the table before this
// is asked.
std::int64_t TLOD::AppendOffset() const {
  // A file shorter than its table (only a foreign one can be) grows past it.
  return std::max(update_->Size(), kTableOffset + Header.Count * TLodEntry::kEncodedLength);
}

void TLOD::WriteIndex() {
  std::uint8_t head[TLodHeader::kEncodedLength];
  Header.EncodeTo(head);
  update_->Write(0, head, sizeof head);
  // Records that removals pushed past the table's end become zero table space.
  const bool marked = first_changed_ < end_changed_;
  const std::int32_t first = marked ? std::min(first_changed_, Header.Count) : Header.Count;
  // The end reaches to the old count, so freed slots are covered. With 10 records in the file, 8
  // left and 3 to 9 marked, slots 3 to 9 are written: records 3 to 7 are encoded, and slots 8 and
  // 9 stay zero.
  const std::int32_t end =
      std::max({marked ? std::min(end_changed_, Header.Count) : first, written_count_, first});
  std::vector<std::uint8_t> table(static_cast<std::size_t>(end - first) *
                                  TLodEntry::kEncodedLength);
  for (std::int32_t i = first; i < std::min(end, Header.Count); ++i) {
    Entries[static_cast<std::size_t>(i)].EncodeTo(
        table.data() + static_cast<std::size_t>(i - first) * TLodEntry::kEncodedLength);
  }
  update_->Write(kTableOffset + first * TLodEntry::kEncodedLength, table.data(),
                 static_cast<std::int64_t>(table.size()));
  first_changed_ = end_changed_ = 0;
  written_count_ = Header.Count;
}

// Extracting and backing up

std::int64_t TLOD::Extract(std::int32_t index, const std::string& out_file) {
  // Size is a 32-bit number, so this limit cuts nothing off.
  const std::int64_t produced = ExtractStart(index, INT32_MAX);
  if (!out_file.empty()) SaveFileBytes(out_file, Data);
  return produced;
}

// Leaves the first count bytes of the contents in Data and answers how many came out. Unlike
// ExtractWhole, it does not raise when there are fewer than the record promises.
std::int64_t TLOD::ExtractStart(std::int32_t index, std::int64_t count) {
  if (index < 0 || index >= Header.Count) {
    throw ELodException(Format(messages::kIndexOutOfBounds, {std::to_string(index)}));
  }
  // Reading stops once count bytes have come out.
  const std::int64_t size =
      std::min<std::int64_t>(Entries[static_cast<std::size_t>(index)].Size, count);
  RequireMemoryFor(index, size);
  std::int64_t produced = 0;
  ReadThrough(index, [&](TStream& source, const TLodEntry& record) {
    // A copy with a shortened Size: for 5000 bytes and a count of 100, ReadEntry sees 100.
    // PackedSize stays, because it decides whether the bytes are inflated.
    TLodEntry entry = record;
    entry.Size = static_cast<std::int32_t>(size);
    produced = ReadEntry(source, entry);
  });
  return produced;
}

// Picks the stream that shows the archive's current state: the update under way, else the file
// held by Read, else a file opened for this one call. The entry is passed by reference, so the
// callback must not change the table.
void TLOD::ReadThrough(std::int32_t index,
                       const std::function<void(TStream&, const TLodEntry&)>& read) {
  if (index < 0 || index >= Header.Count) {
    throw ELodException(Format(messages::kIndexOutOfBounds, {std::to_string(index)}));
  }
  const TLodEntry& entry = Entries[static_cast<std::size_t>(index)];
  if (update_ != nullptr) {
    // The file is held by the update: the stored bytes come through it.
    TUpdateReader file(update_);
    read(file, entry);
  } else if (reader_ != nullptr) {
    read(*reader_, entry);
  } else {
    TFileStream file(FileName, os::Access::kRead, os::Sharing::kShared);
    read(file, entry);
  }
}

// Available only inside Read and outside an update, since the view is made on the file that Read
// holds.
TFileView TLOD::ReadingView() const {
  if (reader_ == nullptr || update_ != nullptr) {
    throw std::logic_error("TLOD::ReadingView: no Read under way");
  }
  return TFileView(*reader_);
}

void TLOD::Read(const std::function<void()>& reading) {
  TFileStream file = OpenShared();
  ReadIndex(file);
  // Points at a local variable, so it is cleared on both ways out; otherwise later reads would use
  // a closed file.
  reader_ = &file;
  read_window_.Forget();
  try {
    reading();
  } catch (...) {
    reader_ = nullptr;
    read_window_.Forget();
    throw;
  }
  reader_ = nullptr;
  read_window_.Forget();
}

// Puts the whole contents into Data and raises if they prove damaged. After a failure Data is
// empty, so partial contents are not mistaken for the entry.
void TLOD::ExtractWhole(std::int32_t index) {
  if (index < 0 || index >= Header.Count) {
    throw ELodException(Format(messages::kIndexOutOfBounds, {std::to_string(index)}));
  }
  RequireMemoryFor(index, Entries[static_cast<std::size_t>(index)].Size);
  // Gives up the former contents before the new room is reserved, so the two are not in memory
  // together.
  Data = TByteDynArray();
  Data.reserve(
      static_cast<std::size_t>(std::max(Entries[static_cast<std::size_t>(index)].Size, 0)));
  try {
    Unpack(index, [this](const std::uint8_t* bytes, std::int64_t count) {
      Data.insert(Data.end(), bytes, bytes + count);
    });
  } catch (...) {
    Data = TByteDynArray();
    throw;
  }
}

// The pieces reach take before the entry is known to be sound, as a fault is raised only after the
// last one. A receiver has to be able to discard what it got: ExtractWhole empties Data, and
// Backup writes to a temporary file.
void TLOD::Unpack(std::int32_t index, const ContentsSink& take) {
  ReadContents(index, [&](TEntryReader& reader) {
    std::vector<std::uint8_t> piece(static_cast<std::size_t>(kUnpackPiece));
    for (;;) {
      const std::int64_t got = reader.Read(piece.data(), kUnpackPiece);
      if (got == 0) break;
      take(piece.data(), got);
    }
  });
}

void TLOD::ReadContents(std::int32_t index, const std::function<void(TEntryReader&)>& read) {
  std::string fault;
  ReadThrough(index, [&](TStream& source, const TLodEntry& entry) {
    TEntryReader reader(&source, entry);
    read(reader);
    fault = reader.Finish();
  });
  // Raised only after ReadThrough has returned, when a file opened for this call is closed again.
  if (!fault.empty()) RaiseDamaged(fault);
}

std::int64_t TLOD::ReadEntry(TStream& file, const TLodEntry& entry) {
  file.SetPosition(entry.Offset);
  Data = TByteDynArray();
  // Data keeps the asked length even when fewer bytes come out; the answer tells how many were
  // read.
  Data.resize(static_cast<std::size_t>(entry.Size));
  if (entry.PackedSize == 0) return file.Read(Data.data(), entry.Size);
  TDecompressionStream unzip(&file);
  return unzip.Read(Data.data(), entry.Size);
}

std::string TLOD::BackupFolder() const { return FileName + " Backup"; }

// Keeps the folder open between calls, so that later backups go to the same folder whatever
// happens to its name. The path is compared because it follows FileName. After a failure the
// system's error code is left for HeldBackupFolder.
bool TLOD::HoldBackupFolder() {
  const std::string path = BackupFolder();
  os::Folder& held = backup_folder_.folder;
  if (held.IsOpen() && held.Path() == path + os::PathDelimiter()) return true;
  held = os::Folder::Open(path);
  return held.IsOpen();
}

// Answers nullptr only when nothing exists at the path, so that Backup may create the folder.
// Anything there that cannot be used as the folder raises.
const os::Folder* TLOD::HeldBackupFolder() {
  if (HoldBackupFolder()) return &backup_folder_.folder;
  // Taken at once, because the system calls below may replace it.
  const os::ErrorCode code = os::LastError();
  const std::string path = BackupFolder();
  // Another user may have put a link where the folder goes (in a shared
  // folder such as /tmp): backups would land in the folder it leads to.
  if (os::IsLink(path)) throw ELodException(Format(messages::kBackupFolderIsLink, {path}));
  if (!os::PathExists(path)) return nullptr;
  if (!os::DirectoryExists(path)) {
    throw ELodException(Format(messages::kBackupFolderNotAFolder, {path}));
  }
  throw ELodException(
      Format(messages::kBackupFolderUnopenable, {path, os::ErrorText(code)}));
}

// Goes by the extension alone: "a.pcx" is backed up as "a.bmp", whatever its type code says.
// ExtractedFileName goes by what the caller says of the entry instead, so the two can differ for
// the same entry.
std::string TLOD::BackupFileName(const std::string& name) {
  return SafeFileName(SameText(ExtractFileExt(name), ".pcx") ? ChangeFileExt(name, ".bmp") : name);
}

std::string TLOD::ExtractedFileName(const std::string& name, bool picture) {
  return picture ? ChangeFileExt(name, ".bmp") : name;
}

namespace {

bool IsPictureRecord(const TLodEntry& entry) {
  return entry.FileType == picture::kType8bit || entry.FileType == picture::kType24bit;
}

}  // namespace

// The number given to the name index is the name's position in file_name_owners_, so the Add has
// to come before the push_back. Names are kept and not table indexes, because insertions and
// removals shift those.
void TLOD::NoteFileNames(const TLodEntry& entry) const {
  const std::string name = entry.NameText();
  const FileKeys keys = FileKeysOf(name, IsPictureRecord(entry));
  file_names_.Add(static_cast<std::int32_t>(file_name_owners_.size()), {keys.backup, keys.extracted});
  file_name_owners_.push_back(name);
}

// Finds an entry, other than those in except, whose backup or extracted file has this key; -1 when
// there is none. The name index is built on first use.
std::int32_t TLOD::EntryWithFileKey(const std::string& key,
                                    const std::vector<std::int32_t>& except) const {
  if (!file_names_built_) {
    file_names_.Clear();
    file_name_owners_.clear();
    for (std::int32_t i = 0; i < Header.Count; ++i) NoteFileNames(Entries[static_cast<std::size_t>(i)]);
    file_names_built_ = true;
  }
  for (const std::int32_t who : file_names_.Under(key)) {
    // Names are only added to the index, so a hit may belong to an entry since removed or changed.
    // It is looked up again and its keys are worked out anew before it counts.
    const std::int32_t index = Find(file_name_owners_[static_cast<std::size_t>(who)]);
    if (index < 0 || std::find(except.begin(), except.end(), index) != except.end()) continue;
    const TLodEntry& entry = Entries[static_cast<std::size_t>(index)];
    const FileKeys now = FileKeysOf(entry.NameText(), IsPictureRecord(entry));
    if (now.backup == key || now.extracted == key) return index;
  }
  return -1;
}

// A clash of backup names is reported ahead of one of extracted names.
std::int32_t TLOD::FileNameTwin(const std::string& name, bool picture,
                                const std::vector<std::int32_t>& except) const {
  const FileKeys keys = FileKeysOf(name, picture);
  const std::int32_t twin = EntryWithFileKey(keys.backup, except);
  return twin >= 0 ? twin : EntryWithFileKey(keys.extracted, except);
}

// False when nothing has the name, true for a regular file of the same owner. Everything else
// raises, so that Backup neither replaces it nor takes it for a backup.
bool TLOD::IsOlderBackup(const os::Folder& folder, const std::string& file) const {
  const std::string path = folder.Path() + file;
  switch (folder.KindOf(file)) {
    case os::Folder::Kind::kNone:
      return false;
    case os::Folder::Kind::kLink:
      throw EBackupRefused(Format(messages::kNotABackup, {path, messages::kBackupIsLink}));
    case os::Folder::Kind::kOther:
      throw EBackupRefused(Format(messages::kNotABackup, {path, messages::kBackupNotAFile}));
    case os::Folder::Kind::kFile:
      break;
  }
  const os::File existing = folder.OpenFile(file, os::Access::kRead, os::Sharing::kNone,
                                            os::Disposition::kOpenExisting);
  if (!existing.IsOpen()) RaiseLastSystemError();
  if (!SharesOwner(existing)) {
    throw EBackupRefused(Format(messages::kNotABackup, {path, messages::kBackupOfAnotherUser}));
  }
  return true;
}

// Answers the path that the backup will have, or "" when there is no such entry or a backup
// already stands. The file gets its name only in PlaceBackups, so a failed update leaves no new
// backup.
std::string TLOD::Backup(const std::string& name, bool overwrite) {
  if (update_ == nullptr) {
    std::string written;
    Update([&] { written = Backup(name, overwrite); });
    return written;
  }
  const std::int32_t index = Find(name);
  if (index < 0) return "";
  const bool picture = SameText(ExtractFileExt(name), ".pcx");
  // A name from a crafted archive ("../../x") must not lead out of the folder.
  const std::string file = BackupFileName(name);
  // Two entries can lead to the same file name, for instance "a.pcx" and "a.bmp". The backup is
  // refused, as one would take the place of the other.
  const std::int32_t twin = EntryWithFileKey(FileKeysOf(name, picture).backup, {index});
  if (twin >= 0) {
    throw EBackupRefused(Format(messages::kBackupShared,
                                {file, Entries[static_cast<std::size_t>(twin)].NameText()}));
  }
  const os::Folder* folder = HeldBackupFolder();
  if (folder == nullptr) {
    // Made here, then held: a link put in its place meanwhile is refused.
    if (!os::CreateDirectory(BackupFolder())) RaiseLastSystemError();
    folder = HeldBackupFolder();
    if (folder == nullptr) RaiseLastSystemError();
  }
  // A file already backed up in this update is skipped even with overwrite set: the first backup
  // holds the older contents, and a later one would hold what the update itself has stored.
  if (backup_names_.count(file) != 0 || (!overwrite && IsOlderBackup(*folder, file))) return "";
  // Pictures are converted on the calling thread through Data, and a step needs its failures at
  // once, so neither is unpacked ahead.
  if (!picture && backup_workers_ > 1 && step_depth_ == 0 && UnpackBackupAhead(index, file)) {
    backup_names_.insert(file);
    return folder->Path() + file;
  }
  // The backups taken before go first, so that the files are written in
  // the order of the calls.
  WriteUnpackedBackups();
  // A backup holds the entry's contents only when they prove sound; those of
  // an entry that is no picture go to the file piece by piece as they unpack.
  try {
    if (picture) ExtractWhole(index);
    pending_backups_.push_back(WriteTemporaryIn(*folder, file, [&](TStream& backup) {
      if (picture) {
        WriteDataAsBitmap(backup, folder->Path() + file);
        return;
      }
      Unpack(index, [&](const std::uint8_t* bytes, std::int64_t count) {
        backup.WriteBuffer(bytes, count);
      });
    }));
  } catch (const EDamagedArchive& failure) {
    throw EDamagedBackup(failure.Message(), failure.Detail(), failure.At());
  } catch (const EOSError& failure) {
    if (!picture) throw;
    // For a picture, a system error while writing is raised as a failure to create the file, with
    // the full path of the final name and not the temporary one.
    throw EFCreateError(Format(messages::kCannotCreateFile,
                               {os::FullPathName(folder->Path() + file),
                                os::ErrorText(failure.ErrorCode())}));
  }
  backup_names_.insert(file);
  return folder->Path() + file;
}

// Reads the stored bytes on the calling thread, so the job needs neither the file nor the table.
// nullptr sends the entry the ordinary way; there a read error comes up again, after the backups
// queued before it have been written.
std::shared_ptr<TByteDynArray> TLOD::StoredForJob(std::int32_t index) {
  const TLodEntry& entry = Entries[static_cast<std::size_t>(index)];
  if (entry.StoredLength() > kHeldContents || entry.Size > kHeldContents) return nullptr;
  try {
    return std::make_shared<TByteDynArray>(ReadStored(index));
  } catch (const Exception&) {
    return nullptr;
  }
}

bool TLOD::UnpackBackupAhead(std::int32_t index, const std::string& file) {
  // A copy, since the job runs while the update goes on changing the table.
  const TLodEntry entry = Entries[static_cast<std::size_t>(index)];
  const std::shared_ptr<TByteDynArray> stored = StoredForJob(index);
  if (stored == nullptr) return false;
  // The calling thread is one of the workers: it unpacks too while it waits.
  if (unpacking_.pool == nullptr) {
    unpacking_.pool = std::make_unique<TWorkPool>(backup_workers_ - 1);
  }
  // Limits how many contents are in memory at a time. With 4 workers the pool has 3 threads and
  // the queue takes 8 backups; a ninth call first writes out the oldest.
  const std::size_t held = 2 * static_cast<std::size_t>(backup_workers_);
  if (unpacking_.queue.size() >= held) WriteUnpackedBackup();
  unpacking_.queue.push_back({file, unpacking_.pool->Run<UnpackedBackup>([stored, entry] {
                                UnpackedBackup unpacked;
                                unpacked.fault =
                                    UnpackStoredWhole(*stored, entry, &unpacked.contents);
                                return unpacked;
                              })});
  return true;
}

void TLOD::WriteUnpackedBackup() {
  // Taken from the front, so the files are written in the order of the calls. It leaves the queue
  // before the wait, so if it fails, only the later ones remain to be dropped.
  UnpackingBackups::Backup backup = std::move(unpacking_.queue.front());
  unpacking_.queue.pop_front();
  try {
    const UnpackedBackup unpacked = unpacking_.pool->Await(backup.unpacked);
    if (!unpacked.fault.empty()) RaiseDamagedBackup(unpacked.fault);
    pending_backups_.push_back(
        WriteTemporaryIn(backup_folder_.folder, backup.file, [&](TStream& file) {
          file.WriteBuffer(unpacked.contents.data(),
                           static_cast<std::int64_t>(unpacked.contents.size()));
        }));
    // The disk takes the bytes while the update goes on, rather than when
    // the backups are made durable together.
    const os::Folder* folder = &backup_folder_.folder;
    // The temporary name is copied into the job, because pending_backups_ may grow or be emptied
    // before the job runs.
    unpacking_.pool->RunWhenIdle([folder, temporary = pending_backups_.back().temporary] {
      folder->StartWriteback(temporary);
    });
  } catch (...) {
    // The backups queued after this one were taken after it: its failure
    // is the first.
    DropUnpackingBackups();
    throw;
  }
}

void TLOD::WriteUnpackedBackups() {
  while (!unpacking_.queue.empty()) WriteUnpackedBackup();
}

// Waits for every queued job and writes nothing. Answers the first failure in the order of the
// calls, or null, so that Update can raise it in place of a later one.
std::exception_ptr TLOD::DropUnpackingBackups() {
  std::exception_ptr first;
  for (UnpackingBackups::Backup& backup : unpacking_.queue) {
    try {
      const UnpackedBackup unpacked = unpacking_.pool->Await(backup.unpacked);
      if (!unpacked.fault.empty()) RaiseDamagedBackup(unpacked.fault);
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  unpacking_ = UnpackingBackups();
  return first;
}

// Goes through RaiseDamaged so that the message has the same wording as for any other damaged
// entry.
void TLOD::RaiseDamagedBackup(const std::string& fault) const {
  try {
    RaiseDamaged(fault);
  } catch (const EDamagedArchive& failure) {
    throw EDamagedBackup(failure.Message(), failure.Detail(), failure.At());
  }
}

void TLOD::PlaceBackups() {
  WriteUnpackedBackups();
  // Lets go of the pool before the files are placed, as its idle jobs refer to the temporary
  // names.
  unpacking_ = UnpackingBackups();
  backup_names_.clear();
  std::vector<TFileMove> backups;
  // Empties the list before the files are placed: if that fails, DropBackups finds no temporaries
  // of this batch to remove.
  backups.swap(pending_backups_);
  PlaceFilesIn(backup_folder_.folder, backups);
}

// Waits for the queued jobs first, then removes the temporary files already written. Answers the
// earliest failure among those jobs.
std::exception_ptr TLOD::DropBackups() {
  const std::exception_ptr earlier = DropUnpackingBackups();
  backup_names_.clear();
  for (const TFileMove& backup : pending_backups_) backup_folder_.folder.Remove(backup.temporary);
  pending_backups_.clear();
  return earlier;
}

}  // namespace quern
