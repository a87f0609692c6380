// An archive with a journal beside it, both from the input (seeded with
// journals that real updates left when they were cut short), opened the way
// each part of the tool opens it: a reader, an update, a check or a
// compaction. Whoever opens it must delete a torn or invalid journal and leave
// the archive as it was, or put back exactly what a whole journal holds;
// nothing of the journal may remain, and opening again changes nothing. Then,
// where the input asks, an update of the result is cut short at a step (a
// crash: nothing after that step reaches the disk; or one failing step), and
// the next open must find the old archive or the stored entry whole.
// The input may seal the journal with a valid checksum and may put a folder
// where the journal goes.
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "lod/LOD.h"
#include "lod/LodCheck.h"
#include "lod/LodJournal.h"
#include "platform/Os.h"
#include "support/Coding.h"
#include "support/KvSysUtils.h"

namespace {

namespace fs = std::filesystem;
using quern::TByteDynArray;
using quern::TLOD;

// The mode byte: bits 2 and 3 pick the opener.
constexpr std::uint8_t kSeal = 1;    // the journal's last 4 bytes: the CRC-32 of the rest
constexpr std::uint8_t kFolder = 2;  // a folder stands where the journal goes
constexpr std::uint8_t kCut = 16;    // then an update cut short at the step
constexpr std::uint8_t kCrash = 32;  // the cut is a crash rather than one failing step
enum class Opener { kReader, kUpdate, kCheck, kCompact };

template <typename Step>
bool Try(Step step) {
  try {
    step();
    return true;
  } catch (const quern::Exception&) {
    return false;
  }
}

void Require(bool holds) {
  if (!holds) __builtin_trap();
}

std::uint64_t Get(const TByteDynArray& bytes, std::size_t at, int width) {
  std::uint64_t value = 0;
  for (int i = 0; i < width; ++i) value |= std::uint64_t{bytes[at + i]} << (8 * i);
  return value;
}

void Seal(TByteDynArray* journal) {
  if (journal->size() < 4) return;
  const std::size_t body = journal->size() - 4;
  quern::EncodeFixed32(journal->data() + body,
                       static_cast<std::uint32_t>(crc32(0, journal->data(), body)));
}

// The archive as recovery must leave it, read from the journal here without
// the tool's code: "QJNL", the old length (8 bytes), the count, then per range
// its offset (8), length (4) and bytes, and the CRC-32 of all that. A whole
// journal whose ranges lie inside the old length, which the archive reaches,
// is applied; anything else leaves the archive as it is.
TByteDynArray Recovered(const TByteDynArray& archive, const TByteDynArray& journal) {
  if (journal.size() < 20 || std::memcmp(journal.data(), "QJNL", 4) != 0) return archive;
  const std::size_t body = journal.size() - 4;
  if (crc32(0, journal.data(), body) != Get(journal, body, 4)) return archive;
  const std::uint64_t old_size = Get(journal, 4, 8);
  if (old_size > archive.size()) return archive;
  TByteDynArray result(archive.begin(), archive.begin() + static_cast<std::ptrdiff_t>(old_size));
  const std::uint64_t count = Get(journal, 12, 4);
  std::size_t at = 16;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (body - at < 12) return archive;
    const std::uint64_t offset = Get(journal, at, 8);
    const std::uint64_t length = Get(journal, at + 8, 4);
    at += 12;
    if (body - at < length || offset > old_size || length > old_size - offset) return archive;
    std::copy_n(journal.begin() + static_cast<std::ptrdiff_t>(at), length,
                result.begin() + static_cast<std::ptrdiff_t>(offset));
    at += length;
  }
  return at == body ? result : archive;
}

TByteDynArray Contents(const std::string& path) {
  TByteDynArray bytes;
  Require(Try([&] { bytes = quern::LoadFileBytes(path); }));
  return bytes;
}

bool ReadsBack(const std::string& path, const std::string& name, const TByteDynArray& payload) {
  TLOD lod;
  lod.FileName = path;
  return Try([&] {
           lod.Open();
           const std::int32_t index = lod.Find(name);
           if (index < 0) throw quern::Exception("not stored");
           lod.Extract(index, "");
         }) &&
         lod.Data == payload;
}

// What the command proves before it applies a journal: a whole header that
// begins with the signature.
bool HasSignedHeader(const TByteDynArray& archive) {
  return static_cast<std::int64_t>(archive.size()) >= quern::TLodHeader::kEncodedLength &&
         std::equal(quern::kLodSignature.begin(), quern::kLodSignature.end(), archive.begin());
}

// Opens with opener; the archive must then hold what the journal restores
// (an update or compaction that goes on to change it is only checked to read
// back).
void OpenWith(Opener opener, const std::string& path, const TByteDynArray& expected,
              const TByteDynArray& payload) {
  TLOD lod;
  lod.FileName = path;
  switch (opener) {
    case Opener::kReader:
      Try([&] { lod.Open(); });
      break;
    case Opener::kUpdate:
      if (Try([&] { lod.Add(payload, "added.txt"); })) {
        Require(ReadsBack(path, "added.txt", payload));
        return;
      }
      break;
    case Opener::kCheck:
      Try([&] { quern::CheckArchive(path); });
      break;
    case Opener::kCompact:
      if (Try([&] { lod.Compact(); })) return;
      break;
  }
  Require(Contents(path) == expected);
}

// Without a journal, opening twice reads the same table and changes nothing.
void RequireStableOpen(const std::string& path) {
  const TByteDynArray before = Contents(path);
  TLOD first, second;
  first.FileName = second.FileName = path;
  const bool opened = Try([&] { first.Open(); });
  Require(Try([&] { second.Open(); }) == opened);
  Require(Contents(path) == before);
  Require(first.Header.Count == second.Header.Count &&
          first.Entries.size() == second.Entries.size());
  for (std::size_t i = 0; i < first.Entries.size(); ++i) {
    Require(first.Entries[i].NameText() == second.Entries[i].NameText());
    Require(first.Entries[i].Offset == second.Entries[i].Offset);
  }
}

// Refuses the change at one step, or every change from that step on, which
// leaves the files as a crash there would.
class Cut : public quern::os::FileWatcher {
 public:
  Cut(std::uint32_t step, bool crash) : step_(step), crash_(crash) {
    quern::os::WatchFileChanges(this);
  }
  ~Cut() override { quern::os::WatchFileChanges(nullptr); }
  Cut(const Cut&) = delete;
  Cut& operator=(const Cut&) = delete;

  bool Allow(const quern::os::FileChange&) override {
    const std::uint32_t step = steps_++;
    if (step < step_ || (step > step_ && !crash_)) return true;
    quern::os::SetLastError(crash_ ? EIO : ENOSPC);
    return false;
  }

 private:
  std::uint32_t step_;
  bool crash_;
  std::uint32_t steps_ = 0;
};

// Stores payload (over the first entry or as a new one) with the update cut
// short, then opens the archive as the next run would.
void CutUpdate(const std::string& path, std::uint32_t step, bool crash,
               const TByteDynArray& payload) {
  const TByteDynArray before = Contents(path);
  TLOD lod;
  lod.FileName = path;
  std::string name = "cut.txt";
  if ((step & 0x100) != 0 && Try([&] { lod.Open(); }) && lod.Header.Count > 0)
    name = lod.Entries.front().NameText();
  bool stored = false;
  {
    Cut cut(step & 0xFF, crash);
    stored = Try([&] { lod.Add(payload, name); });
  }
  TLOD next;
  next.FileName = path;
  Try([&] { next.Open(); });
  Require(!quern::os::PathExists(quern::JournalPath(path)));
  const TByteDynArray after = Contents(path);
  const bool untouched =
      after.size() >= before.size() && std::equal(before.begin(), before.end(), after.begin());
  // A failure rolls back; a crash leaves the old archive (perhaps with dead
  // bytes past its end) or, once the journal is gone, the new one.
  if (stored) {
    Require(ReadsBack(path, name, payload));
  } else {
    Require(untouched || (crash && ReadsBack(path, name, payload)));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const quern::fuzz::ScratchFolder& folder = quern::fuzz::ScratchFolder::Get();
  folder.Clear();
  quern::fuzz::FuzzInput in(data, size);
  const std::uint8_t mode = in.Byte();
  const TByteDynArray archive = in.Field();
  TByteDynArray journal = in.Field();
  const std::uint32_t step = in.Number32();
  const TByteDynArray payload = in.Rest();
  if ((mode & kSeal) != 0) Seal(&journal);

  const std::string path = folder.Path("h3bitmap.lod");
  const std::string journal_path = quern::JournalPath(path);
  quern::SaveFileBytes(path, archive);
  if ((mode & kFolder) != 0) {
    fs::create_directory(journal_path);
    // Nothing can be rolled back from a folder: every opener refuses, and
    // leaves both as they are.
    TLOD lod;
    lod.FileName = path;
    Require(!Try([&] { lod.Open(); }));
    Require(fs::is_directory(journal_path) && Contents(path) == archive);
    return 0;
  }
  quern::SaveFileBytes(journal_path, journal);
  const auto opener = static_cast<Opener>((mode >> 2) & 3);
  if (opener == Opener::kCheck && !HasSignedHeader(archive)) {
    // check, as every command, proves a LOD archive before it applies a
    // journal: a file that is none (or too short for a header) stays as it
    // is, and so does the journal.
    Require(!Try([&] { quern::CheckArchive(path); }));
    Require(Contents(path) == archive && quern::os::PathExists(journal_path));
    return 0;
  }
  OpenWith(opener, path, Recovered(archive, journal), payload);
  Require(!quern::os::PathExists(journal_path));
  RequireStableOpen(path);
  if ((mode & kCut) != 0) CutUpdate(path, step, (mode & kCrash) != 0, payload);
  return 0;
}
