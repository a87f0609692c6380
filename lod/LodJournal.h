// Crash-safe changes of an archive file through a rollback journal.
//
// An update writes bytes that lie past the file's old end at once, and holds
// back bytes that would overwrite old contents until Commit. Commit saves the
// old contents of those ranges and the file's old length to the journal beside
// the archive ("<archive>-journal"), with a checksum, and makes the journal
// durable; only then does it write the ranges, make the archive durable, and
// delete the journal. A crash at any point leaves either no journal (the old
// contents untouched; at most dead bytes past the old end), a torn journal
// (the archive not touched yet), or a complete one that puts the old contents
// back: RecoverJournal, which every opener runs under the archive's exclusive
// lock before it reads anything.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/Streams.h"

namespace quern {

namespace messages {
inline constexpr char kJournalUnusable[] =
    "\"%s\" cannot be the journal of the archive \"%s\" (%s), so the archive cannot be "
    "checked for an unfinished update and was not changed; move it away and try again";
inline constexpr char kJournalOfAnotherUser[] =
    "\"%s\" belongs to a user who owns neither the archive \"%s\" nor this run, so it is "
    "not applied (someone else may have put it there) and the archive was not changed; have it "
    "removed, or keep the archive in a folder of its own, and try again";
inline constexpr char kJournalInTheWay[] =
    "\"%s\" is in the way of the journal of the archive \"%s\" (%s), so the archive was not "
    "changed; move it away and try again";
inline constexpr char kCompanionExists[] =
    "\"%s\" was made by another program meanwhile, so it was not replaced and the archive "
    "\"%s\" was not changed; give another file name and try again";
}  // namespace messages

// The journal of the archive at archive_path.
std::string JournalPath(const std::string& archive_path);

// A file that comes into being with an update and goes with its rollback
// (the undo patch of a change). Written whole and made durable under its
// temporary name, it takes its own name, never replacing a file, only once
// the journal names it: a crash then leaves both the change and the file,
// or neither. A rollback, now or at the next open, removes it where its
// bytes are still the ones written (size and CRC-32), and nothing else.
struct TCompanionFile {
  std::string temporary;  // full paths
  std::string path;
  std::int64_t size = 0;
  std::uint32_t crc = 0;
};

class TLodUpdate {
 public:
  // What puts a crash right: the journal, or nothing, for a new archive under
  // a temporary name that no other program opens and that never takes its
  // name unless its update commits (see TLOD::UnplacedFile): a crash spoils
  // only a file that is swept away. A failure is rolled back either way, and
  // an update with a companion file always keeps a journal.
  enum class Recovery { kJournal, kNone };

  // archive: open for reading and writing and held exclusively; it must
  // outlive the update. Its length now is the old length.
  explicit TLodUpdate(TFileStream* archive, Recovery recovery = Recovery::kJournal);
  // An update that was neither committed nor rolled back is rolled back; a
  // failure then leaves the journal for the next run.
  ~TLodUpdate();
  TLodUpdate(const TLodUpdate&) = delete;
  TLodUpdate& operator=(const TLodUpdate&) = delete;

  // The file's length when the update began, and as the update has it now.
  // The archive the update holds.
  const TFileStream& Archive() const { return *archive_; }
  std::int64_t OldSize() const { return old_size_; }
  std::int64_t Size() const { return size_; }
  // Writes count bytes at offset: at once where they lie past the old end,
  // at Commit where they overwrite old contents. Failures raise EWriteError.
  void Write(std::int64_t offset, const void* bytes, std::int64_t count);
  // Write of the count bytes that fill puts into the room it is given, which
  // is where appended bytes wait to be written where it can be: bytes read
  // from another file go there without a copy of their own. fill must not use
  // this update; when it raises, nothing is written.
  using RoomFill = std::function<void(std::uint8_t* room)>;
  void WriteFrom(std::int64_t offset, std::int64_t count, const RoomFill& fill);
  // Reads count bytes at offset as the file will be after Commit; a shortfall
  // raises EReadError.
  void Read(std::int64_t offset, void* bytes, std::int64_t count);
  // Reads count bytes at offset as the file was when the update began: they
  // must lie within the old length. A shortfall raises EReadError.
  void ReadOld(std::int64_t offset, void* bytes, std::int64_t count);
  // How far the update's writes have gone, for a part of it that may be
  // undone.
  struct Mark {
    std::int64_t size;
    std::size_t overwrites;
  };
  Mark Here() const { return {size_, pending_.size()}; }
  // Undoes the writes made since mark: the file is cut back to the length it
  // had then (only bytes past the old end go, which nothing refers to) and
  // the overwrites held back since are dropped. A failure raises EWriteError.
  void BackTo(const Mark& mark);
  // The companion that comes and goes with this update; at most one.
  void AddCompanion(TCompanionFile companion);
  // Makes every write reach the disk as described above, and moves the
  // companion to its name. Any failure rolls the file back, and takes the
  // companion away, before it passes on.
  void Commit();
  // Puts the file back as it was when the update began and deletes the
  // journal. A failure passes on and leaves the journal for the next run.
  void RollBack();

 private:
  struct Range {
    std::int64_t offset;
    TByteDynArray bytes;
  };
  void SaveOldContents();
  void WriteJournal();
  void PlaceCompanion();
  void RemoveJournal();

  TFileStream* archive_;
  Recovery recovery_;
  std::string journal_path_;
  std::int64_t old_size_;
  // The file's length now: only this update's writes change it, so it is
  // kept here instead of asked of the system at every store.
  std::int64_t size_;
  std::vector<Range> pending_;  // overwrites of old contents, in order
  // Bytes appended past the old end that wait, from staged_offset_ on, to be
  // written in one piece: many small entries then cost few writes. Written
  // before any read that reaches them, and before Commit writes anything
  // else. The buffer is
  // made once, left uninitialised, and holds staged_count_ bytes.
  std::unique_ptr<std::uint8_t[]> staged_;
  std::int64_t staged_count_ = 0;
  std::int64_t staged_offset_ = 0;
  // Room for count bytes that go at offset, past the old end, right after
  // the bytes staged (those written first where they are not just before
  // offset or leave too little room); nullptr for more than the buffer holds.
  std::uint8_t* StagingRoom(std::int64_t offset, std::int64_t count);
  void Stage(std::int64_t offset, const std::uint8_t* bytes, std::int64_t count);
  void WriteStaged();
  std::vector<Range> saved_;    // the old contents under them
  bool journal_started_ = false;
  bool overwriting_ = false;  // Commit has begun to write the ranges
  bool finished_ = false;
  std::vector<TCompanionFile> companion_;  // none or one
};

// Rolls archive back with the complete journal beside it, or deletes a torn
// journal, which means the archive was not touched yet, and one that cannot
// belong to it (its old length past the archive's end, a range past the old
// length). archive must be open for reading and writing and held
// exclusively. The companion the journal names goes too, where it is the
// file written. True when there was a journal; failures raise EOSError or
// EStreamError and leave it in place. The journal is read only from an
// ordinary file, not through a link, that belongs to the archive's owner or
// to the user running; anything else at its path (a folder, a link, a pipe,
// another user's file) raises Exception naming it, and the archive is left
// as it is.
bool RecoverJournal(TFileStream& archive);

}  // namespace quern
