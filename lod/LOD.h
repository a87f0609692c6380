// The archive object: one LOD archive file, its header and entry table held
// in memory, and every operation the tool performs on it.
#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "lod/LodFileNames.h"
#include "lod/LodFormat.h"
#include "lod/LodJournal.h"
#include "lod/LodUnpack.h"
#include "support/Exceptions.h"
#include "support/KvSysUtils.h"
#include "support/ReadWindow.h"
#include "support/Streams.h"
#include "support/WorkPool.h"

namespace quern {

class TBitmap;
class TUndoRecord;

QUERN_EXCEPTION_CLASS(ELodException, Exception);

// A damaged archive: the message names the archive, Detail() only what is
// wrong with it (say, which entry).
class EDamagedArchive : public ELodException {
 public:
  EDamagedArchive(const std::string& message, std::string detail,
                  CodeAddress at = CodeAddress::Here())
      : ELodException(message, at), detail_(std::move(detail)) {}
  const std::string& Detail() const { return detail_; }

 private:
  std::string detail_;
};

// An entry whose contents are damaged, so no backup of it can be written. The
// entry is left as it was; each face adds how to replace it without a backup.
class EDamagedBackup : public EDamagedArchive {
 public:
  using EDamagedArchive::EDamagedArchive;
};

// A file that is not a LOD archive at all, refused by a TLOD that requires
// the signature before it touched the file.
class ENotAnArchive : public EDamagedArchive {
 public:
  using EDamagedArchive::EDamagedArchive;
};

// A backup that must not be written: the file in its place is no backup
// (a link, another user's, not an ordinary file), or another entry's backup
// would be the same file. The entry stays as it is.
QUERN_EXCEPTION_CLASS(EBackupRefused, ELodException);

namespace messages {
inline constexpr char kNameTooLong[] = "File name length must not exceed 15 symbols";
inline constexpr int kNameTooLongLine = 461;
inline constexpr char kEmptyName[] = "An entry name must not be empty";
inline constexpr char kIndexOutOfBounds[] = "List index out of bounds (%d)";
inline constexpr char kDamagedArchive[] = "The archive \"%s\" is damaged: %s";
inline constexpr char kNegativeField[] = "entry \"%s\" has a negative offset or size";
inline constexpr char kInsideTable[] = "entry \"%s\" lies inside the entry table";
inline constexpr char kPastEnd[] = "entry \"%s\" reaches past the end of the file";
inline constexpr char kImpossibleSize[] =
    "entry \"%s\" cannot unpack to %d bytes from %d packed bytes";
inline constexpr char kOverlap[] = "entries \"%s\" and \"%s\" overlap";
inline constexpr char kTableTooLong[] = "the table of %d records reaches past 2 GiB";
// The table as the subject of kTooLargeForBuild.
inline constexpr char kTableSubject[] = "The table of the archive \"%s\"";
inline constexpr char kBackupFolderNotAFolder[] =
    "\"%s\" is where the archive's backup folder goes, but it is not a folder, so no backup "
    "is written into or read from it; move it away";
inline constexpr char kBackupFolderUnopenable[] =
    "The backup folder \"%s\" cannot be opened (%s), so no backup is written into or read "
    "from it; give this user access to it";
inline constexpr char kBackupFolderIsLink[] =
    "The backup folder \"%s\" is a symbolic link, and no backup is written into or read from "
    "the folder a link leads to; put a folder of that name in its place";
// What stands at a backup's path and is no backup of the entry: the file,
// why it is none.
inline constexpr char kNotABackup[] =
    "\"%s\" is no backup of it (%s), so the entry is not changed without one; move that "
    "file away";
inline constexpr char kBackupIsLink[] = "it is a symbolic link";
inline constexpr char kBackupNotAFile[] = "it is not an ordinary file";
inline constexpr char kBackupOfAnotherUser[] =
    "it belongs to a user who owns neither the archive nor this run";
// Two entries of a crafted archive whose backups would be one file.
inline constexpr char kBackupShared[] =
    "its backup would be \"%s\", the file that backs up the entry \"%s\" too, so neither "
    "is changed with a backup; rename one of them";
inline constexpr char kNotCompacted[] =
    "not compacted: %s, and an archive whose entries share stored bytes cannot be compacted";
inline constexpr char kNotAnArchive[] = "%s: %s";
inline constexpr char kNoSignature[] = "not a LOD archive (it does not begin with \"LOD\\0\")";
inline constexpr char kTooShort[] = "too short to be a LOD archive (%d bytes)";
inline constexpr char kTooShortForTable[] =
    "too short to be a LOD archive (%d bytes; its table of %d records needs %d)";
inline constexpr char kNegativeCount[] = "not a LOD archive (its record count %d is negative)";
inline constexpr char kArchiveTooLarge[] = "The archive \"%s\" cannot grow to 2 GiB or more";
inline constexpr char kNoEntry[] = "no entry \"%s\"";
inline constexpr char kNameTaken[] = "an entry \"%s\" exists already";
// An entry as the subject of kTooLargeForBuild: its name, the archive.
inline constexpr char kEntrySubject[] = "The entry \"%s\" of \"%s\"";
inline constexpr char kStoredMismatch[] =
    "entry \"%s\": %d stored bytes given for a record that holds %d";
}  // namespace messages

// The largest unpacked length a zlib stream of n bytes can have (deflate
// expands at most 1032 to 1).
inline constexpr std::int64_t kMaxInflateRatio = 1032;

// The bytes an archive stores for payload, packed as every store packs them: a
// zlib stream, or the payload itself where it is too short to gain. Sets
// record's Size and PackedSize to match.
TByteDynArray PackPayload(const TByteDynArray& payload, TLodEntry* record);

// Contents of up to this many bytes are held whole while they are packed;
// longer ones are read, packed and written piece by piece (see
// TLOD::AddFrom and TLOD::AddStoredOf).
inline constexpr std::int64_t kHeldContents = std::int64_t{1} << 20;

// Contents packed ahead of their store, on any thread: the record's sizes and
// type code, and the stored bytes, as TLOD::AddStored takes them.
struct PackedContents {
  TLodEntry record;
  TByteDynArray stored;
};
// payload packed as AddData stores it with the type code type.
PackedContents PackContents(const TByteDynArray& payload, std::int32_t type);

// Writes a new, empty archive of kNewArchiveSize bytes at path. Never
// replaces a file: false, and nothing written, when one is there already.
bool WriteEmptyLod(const std::string& path);
// Writes a new, empty archive in a hidden temporary file beside path (see
// SaveTemporaryBeside) and answers its path.
std::string WriteEmptyLodBeside(const std::string& path);

class TLOD {
 public:
  // The archive file every operation opens; the driver may point it at
  // another archive between operations.
  std::string FileName;
  // The entry table, sorted by CompareNames, Header.Count records. Callers
  // read it; its names and offsets are the object's alone to change.
  std::vector<TLodEntry> Entries;
  TLodHeader Header;
  // The unpacked contents of the entry extracted last.
  TByteDynArray Data;
  // For callers that must never touch a file that is not a LOD archive: the
  // file must begin with "LOD\0", which is proved before an unfinished
  // update is rolled back or anything is written, and a file too short for
  // its header or table, or with a negative record count, is refused as not
  // an archive. Either raises ENotAnArchive and leaves the file as it is.
  // Off, any signature is taken and kept.
  bool RequireSignature = false;
  // A new archive being built under a hidden temporary name that no other
  // program opens, and that takes its name only once an update into it has
  // committed (TargetArchive). While FileName is this path, updates write no
  // journal (TLodUpdate::Recovery::kNone): a crash spoils only a file that is
  // swept away. Empty: every update has one.
  std::string UnplacedFile;

  // Reads the header and table of FileName (shared with other readers and
  // writers), replacing what the object held. An update that a crash left
  // unfinished is rolled back first (see LodJournal.h), under the exclusive
  // lock. A file too short for its header or table raises EReadError, a
  // negative Count ERangeError (both ENotAnArchive with RequireSignature),
  // a table reaching past 2 GiB or records that do not fit the file
  // EDamagedArchive, a table larger than this build holds in memory
  // EOutOfMemory; Count is then 0.
  void Open();
  // Writes a new, empty archive at FileName and opens it. Where another
  // program created the file meanwhile, that file is opened instead.
  void CreateNew();

  // The index of the record named name, or the bitwise complement of the
  // index where it would be inserted. Records that a table out of order hides
  // from the binary search are found too.
  std::int32_t Find(const std::string& name) const;
  // Negative, zero or positive as the record's name sorts before, equal to or
  // after name; A to Z fold to a to z, nothing else folds. A record name
  // without a NUL is compared within its 16 bytes.
  static int CompareNames(const std::array<std::uint8_t, TLodEntry::kNameLength>& record_name,
                          const std::string& name);

  // Runs change as one update of the file: the file is held exclusively, an
  // unfinished update a crash left is rolled back, the header and table are
  // read again (so what other programs stored meanwhile is kept), and every
  // change that the operations called inside make reaches the disk, or, when
  // change or the writing fails, none does and the object's header and table
  // are as they were. Updates nest: an inner one is part of the outer one.
  // The changed table records are written once, when change is done.
  void Update(const std::function<void()>& change);
  // Runs step as a part of the update under way (or as an update of its own)
  // that may fail alone: when it raises, the header and table in memory are
  // put back as they were before it and the failure passes on; the update
  // goes on without it: the bytes it appended are cut off again and the
  // overwrites it made are dropped. A step's failure must not come from the
  // update's own writes (EWriteError), which leave the update unusable: those
  // end it.
  void UpdateStep(const std::function<void()>& step);

  // Stores payload under name with the type code, replacing an entry of that
  // name, as one update of the file (or as part of the update under way).
  // Returns Find(name) as it was before the change.
  std::int32_t AddData(const TByteDynArray& payload, const std::string& name, std::int32_t type);
  // AddData with the type code that name's extension calls for.
  std::int32_t Add(const TByteDynArray& payload, const std::string& name);
  // The type code for contents whose first bytes are payload (a ".def"
  // entry names its own in its first four).
  static std::int32_t TypeCodeFor(const std::string& name, const TByteDynArray& payload);
  // Add of the length bytes that source gives from its position on. Contents
  // of more than a few MB are never held whole: they are read, packed and
  // written piece by piece, always at the end of the file (an old entry's
  // place becomes dead bytes, which compact reclaims); a shortfall of source
  // raises EReadError and stores nothing.
  std::int32_t AddFrom(TStream& source, std::int64_t length, const std::string& name);

  // Reads entry index into Data and, when out_file is not empty, saves Data
  // there too. An index outside the table raises ELodException; damaged zlib
  // data raises EDecompressionError; contents larger than this build holds
  // in memory raise EOutOfMemory (RequireMemory) before anything is read. A
  // zlib stream that ends early leaves the rest of Data zero; Extract answers
  // how many bytes it did produce. Inside an update it reads through the
  // update, as the file will be.
  std::int64_t Extract(std::int32_t index, const std::string& out_file);
  // As Extract without a file, but Data holds at most the first count bytes
  // of the contents: nothing after them is read or unpacked.
  std::int64_t ExtractStart(std::int32_t index, std::int64_t count);
  // Runs reading with the file open for reading (shared) the whole time, so
  // that the Extract calls inside open it no more. Reads the header and table
  // again first, as Open does.
  void Read(const std::function<void()>& reading);
  // Extract into Data alone, where contents that are not whole and sound
  // (see UnpackEntry) raise EDamagedArchive naming the entry and the fault;
  // Data is empty then.
  void ExtractWhole(std::int32_t index);
  // Hands the contents of entry index to take in pieces (see UnpackEntry),
  // holding no more than a piece of them; contents that are not whole and
  // sound raise EDamagedArchive naming the entry once take has had what came
  // out before the fault. Reads as Extract does.
  void Unpack(std::int32_t index, const ContentsSink& take);
  // Raises EDamagedArchive naming this archive and, as Detail(), detail: the
  // failure of every reading that finds an entry's contents damaged.
  [[noreturn]] void RaiseDamaged(const std::string& detail) const;
  // Runs read with a reader of entry index's contents, piece by piece; when
  // read returns, what it left is read too and contents that are not whole
  // and sound raise EDamagedArchive naming the entry. Reads as Extract does.
  void ReadContents(std::int32_t index, const std::function<void(TEntryReader&)>& read);
  // Runs read over a stream that holds the archive's bytes as the file (or
  // the update under way) holds them, with entry index's record, which says
  // where its stored bytes lie. An index outside the table raises
  // ELodException.
  void ReadThrough(std::int32_t index, const std::function<void(TStream&, const TLodEntry&)>& read);
  // A view of the file that the Read under way holds (see TFileView), for
  // reading entries' stored bytes where their records say, on any thread,
  // while the Read runs and nothing else reads the file. Outside a Read, or
  // inside an update, raises std::logic_error.
  TFileView ReadingView() const;

  // Stores stored, the bytes of a record as an archive holds them (a zlib
  // stream or the payload itself), under name with record's sizes and type,
  // replacing an entry of that name, without unpacking or packing anything.
  // One update of the file, or part of the update under way. Returns
  // Find(name) as it was before the change.
  std::int32_t AddStored(const TByteDynArray& stored, const TLodEntry& record,
                         const std::string& name);
  // AddStored of the record and stored bytes of entry index of source. Stored
  // bytes of more than a few MB are never held whole: they are read and
  // written piece by piece, always at the end of the file, as AddFrom
  // stores.
  std::int32_t AddStoredOf(TLOD& source, std::int32_t index, const std::string& name);
  // The stored bytes of entry index, as the file (or the update under way)
  // holds them; more than this build holds in memory raise EOutOfMemory
  // (RequireMemory).
  TByteDynArray ReadStored(std::int32_t index);
  // The stored bytes of entry index, read now for a job on another thread to
  // unpack; nullptr where the entry had better be unpacked here, a piece at a
  // time: contents or stored bytes of more than kHeldContents bytes, or
  // stored bytes that cannot be read (which the unpacking here meets again
  // and reports).
  std::shared_ptr<TByteDynArray> StoredForJob(std::int32_t index);
  // Hands the stored bytes of entry index to take in pieces of at most
  // kUnpackPiece bytes, read as ReadStored reads them.
  void ReadStoredPieces(std::int32_t index, const ContentsSink& take);
  // Reads count of the stored bytes of entry index, from its byte from on,
  // into buffer, as ReadStored does, without holding the rest. A piece that
  // is not inside the entry's stored bytes raises ELodException.
  void ReadStoredPart(std::int32_t index, std::int64_t from, std::uint8_t* buffer,
                      std::int64_t count);
  // Gives the record named old_name (any letter case) the name new_name,
  // keeping its stored bytes, type and sizes; the table stays in name order.
  // One update of the file, or part of the update under way. A missing
  // old_name, or another record named new_name, raises ELodException.
  void Rename(const std::string& old_name, const std::string& new_name);
  // Raises the failure AddData raises for a name no record may have: empty,
  // or longer than 15 bytes.
  static void CheckEntryName(const std::string& name);

  // Removes the record named name as one update of the file (or as part of
  // the update under way). Its stored bytes stay as dead space; its record's
  // place at the table's end becomes zero table space. False when no record
  // has the name.
  bool Remove(const std::string& name);

  // Whether file belongs to the running user or to the owner of the archive
  // that the update under way holds; false outside an update. What another
  // user put beside a shared archive is not to be read into it.
  bool SharesOwner(const os::File& file) const;

  // The file's length when the table was last read.
  std::int64_t FileSize() const { return file_size_; }
  // Where the table's room ends: the lowest offset of any entry's stored
  // bytes or, in an archive without any, the end of the file (at most the
  // room of a new archive).
  std::int64_t TableRoomEnd() const;

  // Rewrites the archive without the bytes no entry uses: header, table and
  // table room as they were, then every entry's stored bytes, in file order,
  // back to back. An archive whose entries' stored bytes overlap is refused
  // (EDamagedArchive) and left as it is. Written to a temporary file beside
  // the archive that then replaces it while the archive is held exclusively,
  // so a failure leaves the old archive; an archive reached through a
  // symbolic link is replaced where the link leads. Not inside an update. The object describes the
  // new file afterwards. Answers the bytes reclaimed. progress, when given, hears the stored bytes
  // copied so far and in all.
  std::int64_t Compact(const std::function<void(std::int64_t, std::int64_t)>& progress = {});

  // Saves the current contents of entry name into the backup folder beside
  // the archive (see HeldBackupFolder, which it makes where it is missing)
  // under BackupFileName(name). An existing backup stays unless overwrite is
  // set, and only an ordinary file of the running user's or of the
  // archive's owner counts as one: anything else at that name (a link,
  // another user's file, a folder) raises EBackupRefused unless overwrite
  // replaces it, and so does another entry with the same backup file. A
  // missing entry is no failure and writes nothing. Answers the path of the
  // backup written, or "" when an older backup is kept (one that this update
  // wrote too). Contents that are not whole and sound raise EDamagedBackup,
  // and nothing is written. The backup takes its name, with every other
  // backup of the update under way, when that update commits, and before the
  // archive's change does; outside an update, it is an update of its own.
  std::string Backup(const std::string& name, bool overwrite);
  std::string BackupFolder() const;
  // From now on, a Backup outside any UpdateStep has workers threads (the
  // calling one among them, while it waits) unpack the entry, one that is no
  // picture, of at most kHeldContents bytes stored and unpacked: its stored
  // bytes are read as Backup is called, its file written later in the
  // update, here and in the order of the calls, with at most twice workers
  // entries held meanwhile. Contents that are not whole and sound then raise
  // EDamagedBackup from a later call of the update or as it commits, and take
  // the place of any failure that comes after the call: a failing update
  // reports what it reports with one thread. For a batch whose every failure
  // ends its update (apply); 1 or less: every backup is written as Backup is
  // called.
  void UnpackBackupsOn(int workers) { backup_workers_ = workers; }
  // From now on, every update notes in record each entry before it first
  // changes it, and writes record's patch (the update's undo) as it commits:
  // the archive's change and the patch's file come to be both or neither.
  // nullptr stops it. record must outlive the updates.
  void RecordUndo(TUndoRecord* record) { undo_ = record; }
  // The stored bytes that record pointed at when the update under way
  // began, in pieces: those of an entry it has replaced or removed since.
  void ReadFormerStored(const TLodEntry& record, const ContentsSink& take);
  // The backup folder, held open (os::Folder) from the first time it is
  // looked at on: every backup is written into, and restore reads from, the
  // folder that was at BackupFolder() then, whatever another program puts at
  // that path later. nullptr where nothing is there; a link or anything but
  // a folder there raises ELodException (kBackupFolderIsLink).
  const os::Folder* HeldBackupFolder();
  // The file name in the backup folder for entry name: pictures (".pcx") as
  // ".bmp", through SafeFileName.
  static std::string BackupFileName(const std::string& name);
  // The file name extract writes for entry name: a picture's as ".bmp".
  static std::string ExtractedFileName(const std::string& name, bool picture);
  // An entry other than those at except whose backup file, or the file
  // extract writes for it, would have the name that an entry name (a
  // picture or not) would have, A to Z folded: one file cannot hold both.
  // Its index, or -1.
  std::int32_t FileNameTwin(const std::string& name, bool picture,
                            const std::vector<std::int32_t>& except) const;

  // Picture entries: stores the bitmap as a picture entry (converting it to
  // 24 bits unless it has 8), and writes Data, a picture payload, as a BMP
  // file into file, whose path names it in a failure (EPictureBackupError).
  std::int32_t AddBitmap(TBitmap& bitmap, const std::string& name);
  void WriteDataAsBitmap(TStream& file, const std::string& path) const;

 private:
  void ReadIndex(TStream& file);
  // Rolls back an update that a crash left unfinished, under the exclusive
  // lock.
  void RecoverUnfinishedUpdate();
  // Opens FileName for reading and writing under the exclusive lock. Where
  // another program put a new file in its place while this one waited for
  // the lock (compact does), the new file is opened instead: changes to the
  // old one would be lost.
  TFileStream OpenExclusive() const;
  // The archive held shared, with any unfinished update rolled back first.
  TFileStream OpenShared();
  std::int32_t Store(const TByteDynArray& stored, bool packed, std::int64_t length,
                     const std::string& name, std::int32_t type);
  // Store of stored_length bytes that fill puts where they wait (see
  // TLodUpdate::WriteFrom) once their place is known.
  std::int32_t Store(std::int64_t stored_length, const TLodUpdate::RoomFill& fill, bool packed,
                     std::int64_t length, const std::string& name, std::int32_t type);
  // The index of the record for contents under a name that Find answered
  // found for: that record, or one inserted in its place in the table.
  std::int32_t RecordFor(std::int32_t found);
  // Points record index, named name, at stored bytes at placement
  // (packed_length of them, or none packed: 0) that unpack to length bytes.
  void SetRecord(std::int32_t index, const std::string& name, std::int64_t placement,
                 std::int64_t length, std::int64_t packed_length, std::int32_t type);
  // Raises ELodException for a record of the table just read whose stored
  // bytes do not fit in a file of file_size bytes beside that table.
  void CheckRecords(std::int64_t file_size) const;
  std::int64_t Placement(std::int32_t index, std::int64_t needed, std::int64_t append_offset) const;
  // True when the stored bytes of two entries overlap (see sharing_).
  bool SharesBytes() const;
  // Moves entry data out of the way of a table of records; true when any
  // entry moved.
  bool MakeTableRoom(std::int64_t records);
  // Copies the stored bytes of the entries at the indexes to the end of the
  // file, entries that share bytes as one piece, and points their records
  // there. Answers the lowest offset they moved to.
  std::int64_t MoveToTheEnd(std::vector<std::int32_t> indexes, std::int64_t table_end);
  // Where bytes appended to the file go: its end, or the end of the table
  // where the file is shorter.
  std::int64_t AppendOffset() const;
  // Marks the table records first .. end - 1 as changed.
  void MarkChanged(std::int32_t first, std::int32_t end);
  // Every change to the table's records goes through these three, which keep
  // what a step needs to undo it.
  TLodEntry& ChangeEntry(std::int32_t index);
  void InsertEntry(std::int32_t index);
  void EraseEntry(std::int32_t index);
  // Undoes the table changes of the update under way after the first mark.
  void UndoTableChanges(std::size_t mark);
  // True when the table is in name order, so that a search that misses has
  // not missed a record; worked out once after each read of the table.
  bool InNameOrder() const;
  // Writes the header and the records marked changed, and zeros for records
  // that removals moved past the table's end.
  void WriteIndex();
  std::int64_t ReadEntry(TStream& file, const TLodEntry& entry);
  // Compact's work on the old file, held: writes the new archive beside
  // target, the old file's own path, and moves it into place.
  void RewriteInto(TStream& old, const std::string& target,
                   const std::function<void(std::int64_t, std::int64_t)>& progress);
  // Raises EDamagedArchive where the stored bytes of two entries overlap:
  // compacting would write shared bytes once per entry.
  void RefuseOverlaps() const;
  // Refuses size bytes of entry index that this build cannot hold in memory.
  void RequireMemoryFor(std::int32_t index, std::int64_t size) const;
  [[noreturn]] void RaiseNotAnArchive(const std::string& detail) const;
  // Refuses a file that does not begin with the signature, where one is
  // required (see RequireSignature).
  void ProveSignature(TStream& file) const;

  // Holds the backup folder where a folder (not a link) is at its path;
  // false where none is held.
  bool HoldBackupFolder();
  // Raises EBackupRefused where what is at file in the backup folder is no
  // backup of entry name; true where it is an older backup.
  bool IsOlderBackup(const os::Folder& folder, const std::string& file) const;

  // The backup folder as held (see HeldBackupFolder), or not open. A copy
  // of the object holds none until it looks for the folder itself.
  struct HeldFolder {
    os::Folder folder;
    HeldFolder() = default;
    HeldFolder(const HeldFolder&) {}
    HeldFolder& operator=(const HeldFolder&) {
      folder = os::Folder();
      return *this;
    }
  };
  HeldFolder backup_folder_;
  // The file keys (see LodFileNames.h) of every name the table had since it
  // was last read, for FileNameTwin: built at its first look, added to as
  // records get names, never taken from (a name gone is found gone then).
  // A number under a key is a place in file_name_owners_, which holds the
  // name.
  mutable TFileNameClashes file_names_;
  mutable std::vector<std::string> file_name_owners_;
  mutable bool file_names_built_ = false;
  void NoteFileNames(const TLodEntry& entry) const;
  // An entry, not one at except, of which one file has key; -1 when none.
  std::int32_t EntryWithFileKey(const std::string& key,
                                const std::vector<std::int32_t>& except) const;
  // The backups the update under way wrote, each in a temporary file in the
  // backup folder until the update commits: then all of them become durable
  // together and take their names, before the archive's change does.
  std::vector<TFileMove> pending_backups_;
  // The backup file names the update under way took (pending or unpacking).
  std::unordered_set<std::string> backup_names_;
  // The backups whose contents workers unpack (see UnpackBackupsOn), oldest
  // first, each with the file it goes to. A copy of the object has none.
  struct UnpackedBackup {
    TByteDynArray contents;
    std::string fault;
  };
  struct UnpackingBackups {
    struct Backup {
      std::string file;
      std::future<UnpackedBackup> unpacked;
    };
    std::deque<Backup> queue;
    std::unique_ptr<TWorkPool> pool;
    UnpackingBackups() = default;
    UnpackingBackups(const UnpackingBackups&) {}
    UnpackingBackups& operator=(const UnpackingBackups&) {
      queue.clear();
      pool.reset();
      return *this;
    }
  };
  UnpackingBackups unpacking_;
  int backup_workers_ = 1;
  // Hands the backup of entry index, into file of the held backup folder,
  // to a worker; false, and nothing begun, where StoredForJob has nothing.
  bool UnpackBackupAhead(std::int32_t index, const std::string& file);
  // Writes the oldest unpacking backup's temporary file, or all of them.
  void WriteUnpackedBackup();
  void WriteUnpackedBackups();
  // Lets every unpacking backup go, once its worker is done; answers the
  // failure that the first of them to fail raises (nullptr where none does).
  std::exception_ptr DropUnpackingBackups();
  [[noreturn]] void RaiseDamagedBackup(const std::string& fault) const;
  // Moves the pending backups into place (see PlaceFilesIn), or removes them
  // and lets the unpacking ones go, answering what DropUnpackingBackups
  // answers.
  void PlaceBackups();
  std::exception_ptr DropBackups();
  // The update under way, or nullptr.
  TLodUpdate* update_ = nullptr;
  // Where each update notes what it changes, or nullptr (RecordUndo).
  TUndoRecord* undo_ = nullptr;
  // Tells undo_ that the entry under name is about to change.
  void WillChange(const std::string& name);
  // The file open for a Read, or nullptr.
  TFileStream* reader_ = nullptr;
  // Its stored bytes read ahead, for entries read one after another
  // (ReadStoredPart); let go when the Read ends.
  TReadWindow read_window_;
  std::int64_t file_size_ = 0;
  // The records first_changed_ .. end_changed_ - 1 differ from the file's;
  // the file's table holds written_count_ records.
  std::int32_t first_changed_ = 0;
  std::int32_t end_changed_ = 0;
  std::int32_t written_count_ = 0;

  // A change to the table that a failing step or update undoes: the record
  // at index replaced (old holds what it was), inserted, or erased (old
  // holds it).
  struct TableChange {
    enum class Kind { kReplaced, kInserted, kErased };
    Kind kind;
    std::int32_t index;
    TLodEntry old;
  };
  // The table changes of the update under way, oldest first: a failing step
  // undoes those since it began, a failing update all of them, without a
  // copy of the whole table. step_depth_: how deep steps nest now.
  std::vector<TableChange> table_changes_;
  int step_depth_ = 0;
  enum class TableOrder { kUnknown, kSorted, kUnsorted };
  mutable TableOrder order_ = TableOrder::kUnknown;
  // Whether any two entries' stored bytes overlap, worked out once after each
  // read of the table (an update never makes them overlap).
  enum class TableSharing { kUnknown, kNone, kSome };
  mutable TableSharing sharing_ = TableSharing::kUnknown;
  // No entry's stored bytes begin below this offset: a table that ends there
  // covers none, and growing it needs no look at every record. Exact after
  // MakeTableRoom looked; 0 after a read of the table.
  std::int64_t data_floor_ = 0;
};

}  // namespace quern
