#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>

#include "command/Command.h"
#include "command/CommandDiffApply.h"
#include "command/CommandTools.h"
#include "command/EntryNames.h"
#include "command/FilesToStore.h"
#include "command/Json.h"
#include "command/Output.h"
#include "command/TargetArchive.h"
#include "lod/LodPatch.h"
#include "lod/LodUnpack.h"
#include "lod/LodWriter.h"
#include "platform/Os.h"
#include "support/KvStrUtils.h"
#include "support/KvSysUtils.h"
#include "support/ReadWindow.h"
#include "support/WorkPool.h"
#include "tool/Run.h"
#include "tool/StoredForm.h"

namespace quern {

namespace {

struct SideEntry {
  // In an archive the record as it is; from a folder the name, type and size
  // the file's entry would have.
  TLodEntry record;
  NameKey key;
  std::int32_t index = -1;  // in the archive's table
  std::string file;         // in the folder

  std::string Name() const { return record.NameText(); }
};

// One thread's reading of an archive's stored bytes: a view of the file of
// its own, read ahead through a window, a piece of contents to compare, and
// the path that names the archive in a failure. Stays where it was made:
// the window knows its view by address.
struct StoredReading {
  StoredReading(const std::string& archive, TFileView view)
      : path(archive),
        file(view),
        piece(std::make_unique_for_overwrite<std::uint8_t[]>(kUnpackPiece)) {}
  StoredReading(const StoredReading&) = delete;
  StoredReading& operator=(const StoredReading&) = delete;

  const std::string& path;
  TFileView file;
  TReadWindow window;
  std::unique_ptr<std::uint8_t[]> piece;
};

// One side of a comparison: an archive, held open for reading while the
// comparison runs, or a folder's files as add would store them (the files
// add takes for the folder, with recursive those of subfolders too; object
// packages left out).
class DiffSide {
 public:
  DiffSide(std::string path, const CommandOptions& options)
      : path_(std::move(path)),
        archive_(!os::DirectoryExists(path_)),
        recursive_(options.recursive),
        follow_links_(options.follow_links),
        flatten_(options.flatten) {}

  bool IsArchive() const { return archive_; }
  const std::string& Path() const { return path_; }
  const std::vector<SideEntry>& Entries() const { return entries_; }

  // Lists the side's entries and runs work while it can be read.
  void Hold(const std::function<void()>& work) {
    if (!IsArchive()) {
      ListFolder();
      work();
      return;
    }
    bool listed = false;
    try {
      UseExisting(lod_, path_);
      lod_.Read([&] {
        ListArchive();
        listed = true;
        work();
      });
    } catch (const ESubjectError&) {
      throw;
    } catch (const Exception& failure) {
      if (listed) throw;
      throw ESubjectError(path_, Reason(failure));
    }
  }

  // A folder's file as add would store it, held whole.
  TByteDynArray Payload(const SideEntry& entry) {
    return About(entry.file, [&] { return StoredFormOf(entry.file, flatten_).payload; });
  }

  // Runs use with a reader of the entry's contents: an archive's are unpacked
  // piece by piece (and proved sound once use returns), a folder's file is
  // held as add would store it.
  void WithContents(const SideEntry& entry, const std::function<void(const PieceReader&)>& use) {
    if (!IsArchive()) {
      const TByteDynArray payload = Payload(entry);
      std::size_t at = 0;
      use([&](std::uint8_t* buffer, std::int64_t count) {
        const auto n = std::min(static_cast<std::size_t>(count), payload.size() - at);
        std::copy_n(payload.begin() + static_cast<std::ptrdiff_t>(at), n, buffer);
        at += n;
        return static_cast<std::int64_t>(n);
      });
      return;
    }
    About(path_, [&] {
      lod_.ReadContents(entry.index, [&](TEntryReader& reader) {
        use([&](std::uint8_t* buffer, std::int64_t count) { return reader.Read(buffer, count); });
      });
    });
  }

  EntryState State(const SideEntry& entry) {
    EntryState state;
    WithContents(
        entry, [&](const PieceReader& read) { state = PresentState(entry.record.FileType, read); });
    return state;
  }

  // The archive's stored bytes as one thread reads them, while the side is
  // held; any thread may ask.
  StoredReading Reading() const { return {path_, lod_.ReadingView()}; }

  // Refuses the archive for its entry's damaged contents, as reading them
  // here would.
  void RaiseDamaged(const std::string& fault) {
    About(path_, [&] { lod_.RaiseDamaged(fault); });
  }

  // Appends the entry's stored bytes to the patch at path, read in pieces;
  // a failure is the archive's where reading failed, the patch's otherwise.
  void CopyStored(const SideEntry& entry, TLodWriter& writer, const std::string& path) {
    About(path, [&] {
      writer.AddStoredPieces(entry.record, entry.Name(), [&](const ContentsSink& take) {
        About(path_, [&] {
          lod_.ReadStoredPieces(entry.index, [&](const std::uint8_t* bytes, std::int64_t count) {
            About(path, [&] { take(bytes, count); });
          });
        });
      });
    });
  }

 private:
  void ListArchive() {
    if (ReportOverlaps(lod_, path_)) throw ESubjectError(path_, messages::kDiffOverlap);
    entries_.reserve(static_cast<std::size_t>(lod_.Header.Count));
    for (std::int32_t i = 0; i < lod_.Header.Count; ++i) {
      const TLodEntry& record = lod_.Entries[static_cast<std::size_t>(i)];
      entries_.push_back({record, KeyOf(record), i, {}});
    }
    Sort();
  }

  void ListFolder() {
    for (const std::string& file : FilesToStore({path_}, recursive_, follow_links_)) {
      if (!os::FileExists(file)) continue;
      if (SameText(ExtractFileExt(file), ".obj")) {
        Complain(file, messages::kDiffObjectLeftOut);
        continue;
      }
      const StoredForm form = About(file, [&] { return StoredFormOf(file, flatten_); });
      if (form.name.size() >= TLodEntry::kNameLength) {
        throw ESubjectError(file, Format(messages::kDiffNameTooLong, {form.name}));
      }
      SideEntry entry{{}, {}, -1, file};
      entry.record.SetName(form.name);
      entry.record.FileType = form.type;
      entry.record.Size = static_cast<std::int32_t>(form.payload.size());
      entry.key = KeyOf(entry.record);
      entries_.push_back(std::move(entry));
    }
    Sort();
  }

  // Name order, where two of one name are trouble: nothing could tell which
  // of them the other side's entry is to be compared with.
  // An archive's table mostly is in that order already: then nothing moves.
  void Sort() {
    const auto by_key = [](const SideEntry& a, const SideEntry& b) { return a.key < b.key; };
    if (!std::is_sorted(entries_.begin(), entries_.end(), by_key)) {
      std::stable_sort(entries_.begin(), entries_.end(), by_key);
    }
    for (std::size_t i = 1; i < entries_.size(); ++i) {
      if (entries_[i].key != entries_[i - 1].key) continue;
      const bool folder = !IsArchive();
      throw ESubjectError(path_, Format(messages::kDiffSameName,
                                        {folder ? entries_[i - 1].file : entries_[i - 1].Name(),
                                         folder ? entries_[i].file : entries_[i].Name()}));
    }
  }

  std::string path_;
  bool archive_;
  bool recursive_;
  bool follow_links_;
  bool flatten_;
  TLOD lod_;
  std::vector<SideEntry> entries_;
};

// One difference: an entry only in OLD, only in NEW, in both but unlike, or
// renamed: one only in OLD and one only in NEW that hold the same.
struct Difference {
  Difference(const SideEntry* before, const SideEntry* after)
      : old_entry(before), new_entry(after) {}

  const SideEntry* old_entry = nullptr;
  const SideEntry* new_entry = nullptr;
  bool renamed = false;
  // A renamed entry's state, on both sides.
  EntryState state;
};

// How much of two entries' stored bytes is compared at a time: what a
// window holds.
constexpr std::int64_t kComparePiece = TReadWindow::kSize;

// Whether two entries' stored bytes are alike, compared a piece at a time.
bool SameStored(StoredReading& old_reading, const TLodEntry& a, StoredReading& new_reading,
                const TLodEntry& b) {
  const std::int64_t length = a.StoredLength();
  if (length != b.StoredLength()) return false;
  for (std::int64_t done = 0; done < length;) {
    const std::int64_t n = std::min(length - done, kComparePiece);
    const std::uint8_t* mine = About(old_reading.path, [&] {
      return old_reading.window.Bytes(old_reading.file, a.Offset + done, n);
    });
    const std::uint8_t* theirs = About(new_reading.path, [&] {
      return new_reading.window.Bytes(new_reading.file, b.Offset + done, n);
    });
    if (std::memcmp(mine, theirs, static_cast<std::size_t>(n)) != 0) return false;
    done += n;
  }
  return true;
}

// Whether a pair holds the same contents, and each side's damage.
struct Verdict {
  bool same = false;
  std::string old_fault;
  std::string new_fault;
  // What reading raised, raised again where the verdict is taken.
  std::exception_ptr failure;
};

// Whether archive entries a and b hold the same contents: stored bytes alike
// are contents alike; others are unpacked a piece at a time, both to their
// end, so that a damaged one is refused rather than called changed. Nothing
// is read where type or size differ. Any thread may run it.
Verdict CompareStored(StoredReading& old_reading, const TLodEntry& a, StoredReading& new_reading,
                      const TLodEntry& b) {
  Verdict verdict;
  if (a.FileType != b.FileType || a.Size != b.Size) return verdict;
  try {
    if (a.PackedSize == b.PackedSize && SameStored(old_reading, a, new_reading, b)) {
      verdict.same = true;
      return verdict;
    }
    TEntryReader old_contents(&old_reading.file, a);
    TEntryReader new_contents(&new_reading.file, b);
    verdict.same = SameBytes(
        [&](std::uint8_t* buffer, std::int64_t count) { return old_contents.Read(buffer, count); },
        [&](std::uint8_t* buffer, std::int64_t count) { return new_contents.Read(buffer, count); },
        old_reading.piece.get(), new_reading.piece.get());
    verdict.new_fault = new_contents.Finish();
    verdict.old_fault = old_contents.Finish();
  } catch (...) {
    verdict.failure = std::current_exception();
  }
  return verdict;
}

// Takes a verdict: raises what its reading raised, or the damage it found,
// the new side's first, as reading both here would.
bool Take(DiffSide& old_side, DiffSide& new_side, const Verdict& verdict) {
  if (verdict.failure) std::rethrow_exception(verdict.failure);
  if (!verdict.new_fault.empty()) new_side.RaiseDamaged(verdict.new_fault);
  if (!verdict.old_fault.empty()) old_side.RaiseDamaged(verdict.old_fault);
  return verdict.same;
}

// Compares entries a piece at a time, whatever their size; both are read to
// their end, so that a damaged one is refused rather than called changed.
bool SameEntry(DiffSide& old_side, const SideEntry& a, DiffSide& new_side, const SideEntry& b) {
  if (old_side.IsArchive() && new_side.IsArchive()) {
    StoredReading old_reading = old_side.Reading();
    StoredReading new_reading = new_side.Reading();
    return Take(old_side, new_side, CompareStored(old_reading, a.record, new_reading, b.record));
  }
  if (a.record.FileType != b.record.FileType || a.record.Size != b.record.Size) return false;
  bool same = false;
  old_side.WithContents(a, [&](const PieceReader& read_a) {
    new_side.WithContents(b, [&](const PieceReader& read_b) { same = SameBytes(read_a, read_b); });
  });
  return same;
}

// Readings of both archives for the jobs of a comparison: each job borrows
// a pair and gives it back as it ends, so that windows and pieces are made
// once for each worker, not once for every job.
class ReadingShelf {
 public:
  struct Readings {
    StoredReading old_reading;
    StoredReading new_reading;
  };

  ReadingShelf(const DiffSide& old_side, const DiffSide& new_side)
      : old_side_(old_side), new_side_(new_side) {}

  // Runs use with readings that no other job holds meanwhile; any thread may
  // call it.
  std::vector<Verdict> Lend(const std::function<std::vector<Verdict>(Readings&)>& use) {
    std::unique_ptr<Readings> readings;
    {
      const std::lock_guard<std::mutex> hold(mutex_);
      if (!spare_.empty()) {
        readings = std::move(spare_.back());
        spare_.pop_back();
      }
    }
    if (!readings) readings.reset(new Readings{old_side_.Reading(), new_side_.Reading()});
    std::vector<Verdict> verdicts = use(*readings);
    const std::lock_guard<std::mutex> hold(mutex_);
    spare_.push_back(std::move(readings));
    return verdicts;
  }

 private:
  const DiffSide& old_side_;
  const DiffSide& new_side_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Readings>> spare_;
};

// The stored bytes, on both sides together, of the pairs one job compares:
// jobs enough to keep every worker busy to the end, each long enough that
// handing it over costs next to nothing.
constexpr std::int64_t kJobBytes = std::int64_t{4} << 20;

// Compares the pairs of two archives' entries at in_both in differences,
// a run of them to each job, every job with readings of its own; the
// verdicts are taken in order, so that what is refused is what one thread
// comparing them in turn would refuse first. Marks in *alike those found
// alike.
void CompareArchives(DiffSide& old_side, DiffSide& new_side,
                     const std::vector<Difference>& differences,
                     const std::vector<std::size_t>& in_both, int jobs, std::vector<bool>* alike) {
  // Where each job's run of pairs begins in in_both, and where the last ends.
  std::vector<std::size_t> starts;
  std::int64_t bytes = kJobBytes;
  for (std::size_t k = 0; k < in_both.size(); ++k) {
    if (bytes >= kJobBytes) {
      starts.push_back(k);
      bytes = 0;
    }
    const Difference& d = differences[in_both[k]];
    bytes += d.old_entry->record.StoredLength() + d.new_entry->record.StoredLength();
  }
  starts.push_back(in_both.size());
  ReadingShelf shelf(old_side, new_side);
  InOrder<std::vector<Verdict>>(
      jobs, starts.size() - 1,
      [&](std::size_t job) -> std::function<std::vector<Verdict>()> {
        return [&, first = starts[job], end = starts[job + 1]] {
          return shelf.Lend([&](ReadingShelf::Readings& readings) {
            std::vector<Verdict> verdicts;
            verdicts.reserve(end - first);
            for (std::size_t k = first; k < end; ++k) {
              const Difference& d = differences[in_both[k]];
              verdicts.push_back(CompareStored(readings.old_reading, d.old_entry->record,
                                               readings.new_reading, d.new_entry->record));
            }
            return verdicts;
          });
        };
      },
      [&](std::size_t job, std::vector<Verdict> verdicts) {
        for (std::size_t i = 0; i < verdicts.size(); ++i) {
          (*alike)[in_both[starts[job] + i]] = Take(old_side, new_side, verdicts[i]);
        }
      });
}

std::vector<Difference> Compare(DiffSide& old_side, DiffSide& new_side, int jobs) {
  std::vector<Difference> differences;
  // The entries in both, at their place in differences until found alike.
  std::vector<std::size_t> in_both;
  const std::vector<SideEntry>& a = old_side.Entries();
  const std::vector<SideEntry>& b = new_side.Entries();
  differences.reserve(std::max(a.size(), b.size()));
  in_both.reserve(std::min(a.size(), b.size()));
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() || j < b.size()) {
    if (j == b.size() || (i < a.size() && a[i].key < b[j].key)) {
      differences.push_back({&a[i++], nullptr});
    } else if (i == a.size() || b[j].key < a[i].key) {
      differences.push_back({nullptr, &b[j++]});
    } else {
      in_both.push_back(differences.size());
      differences.push_back({&a[i++], &b[j++]});
    }
  }
  std::vector<bool> alike(differences.size(), false);
  if (old_side.IsArchive() && new_side.IsArchive()) {
    CompareArchives(old_side, new_side, differences, in_both, jobs, &alike);
  } else {
    for (const std::size_t at : in_both) {
      const Difference& d = differences[at];
      alike[at] = SameEntry(old_side, *d.old_entry, new_side, *d.new_entry);
    }
  }
  std::vector<Difference> kept;
  for (std::size_t k = 0; k < differences.size(); ++k) {
    if (!alike[k]) kept.push_back(differences[k]);
  }
  return kept;
}

// Takes each entry only in OLD, in table order, for renamed to the first
// entry only in NEW, in table order, not taken yet, of the same type and
// contents: the same size and CRC-32 first, then compared a piece at a time.
// The pair becomes one difference in place of the removal.
void FindRenames(DiffSide& old_side, DiffSide& new_side, std::vector<Difference>* differences) {
  // The entries only in NEW by type and size, each with its state once read
  // (only where an entry only in OLD has that type and size).
  struct Candidate {
    std::size_t at;  // in *differences
    std::optional<EntryState> state;
    bool taken = false;
  };
  std::map<std::pair<std::int32_t, std::int32_t>, std::vector<Candidate>> added;
  for (std::size_t i = 0; i < differences->size(); ++i) {
    const Difference& d = (*differences)[i];
    if (d.old_entry != nullptr) continue;
    added[{d.new_entry->record.FileType, d.new_entry->record.Size}].push_back({i, {}});
  }
  std::vector<bool> taken(differences->size(), false);
  for (Difference& d : *differences) {
    if (d.old_entry == nullptr || d.new_entry != nullptr) continue;
    const SideEntry& a = *d.old_entry;
    const auto alike = added.find({a.record.FileType, a.record.Size});
    if (alike == added.end()) continue;
    const EntryState state = old_side.State(a);
    for (Candidate& candidate : alike->second) {
      if (candidate.taken) continue;
      const SideEntry& b = *(*differences)[candidate.at].new_entry;
      if (!candidate.state) candidate.state = new_side.State(b);
      if (state != *candidate.state || !SameEntry(old_side, a, new_side, b)) continue;
      candidate.taken = true;
      taken[candidate.at] = true;
      d.new_entry = &b;
      d.renamed = true;
      d.state = state;
      break;
    }
  }
  std::vector<Difference> kept;
  for (std::size_t i = 0; i < differences->size(); ++i) {
    if (!taken[i]) kept.push_back((*differences)[i]);
  }
  *differences = std::move(kept);
}

std::string Sizes(const TLodEntry& record) { return SizeAndType(record.Size, record.FileType); }

std::string TextLine(const Difference& d) {
  if (d.old_entry == nullptr) {
    return Format(messages::kDiffAdded, {d.new_entry->Name(), Sizes(d.new_entry->record)});
  }
  if (d.new_entry == nullptr) {
    return Format(messages::kDiffRemoved, {d.old_entry->Name(), Sizes(d.old_entry->record)});
  }
  if (d.renamed) {
    return Format(messages::kDiffRenamed,
                  {d.old_entry->Name(), d.new_entry->Name(), Sizes(d.new_entry->record)});
  }
  const TLodEntry& before = d.old_entry->record;
  const TLodEntry& after = d.new_entry->record;
  if (before.FileType == after.FileType && before.Size == after.Size) {
    return Format(messages::kDiffContentsDiffer, {d.new_entry->Name()});
  }
  return Format(messages::kDiffChanged, {d.new_entry->Name(), Sizes(before), Sizes(after)});
}

std::string JsonEntry(const SideEntry& entry) {
  return JsonObject({{"name", JsonString(entry.Name())},
                     {"type", std::to_string(entry.record.FileType)},
                     {"size", std::to_string(entry.record.Size)}});
}

std::string JsonDifferences(const CommandOptions& options,
                            const std::vector<Difference>& differences) {
  std::vector<std::string> added;
  std::vector<std::string> removed;
  std::vector<std::string> changed;
  std::vector<std::string> renamed;
  for (const Difference& d : differences) {
    if (d.old_entry == nullptr) {
      added.push_back(JsonEntry(*d.new_entry));
    } else if (d.new_entry == nullptr) {
      removed.push_back(JsonEntry(*d.old_entry));
    } else {
      (d.renamed ? renamed : changed)
          .push_back(JsonObject({{"name", JsonString(d.new_entry->Name())},
                                 {"old", JsonEntry(*d.old_entry)},
                                 {"new", JsonEntry(*d.new_entry)}}));
    }
  }
  JsonDocument document;
  document.Field("old", JsonString(options.archive));
  document.Field("new", JsonString(options.other));
  document.Field("same", differences.empty() ? "true" : "false");
  document.List("added", added);
  document.List("removed", removed);
  document.List("changed", changed);
  document.List("renamed", renamed);
  document.Field("patch", options.patch.empty() ? "null" : JsonString(options.patch));
  return document.Text();
}

// Refuses a NEW that holds two entries whose backup or extracted files would
// be one file: the archive the patch leaves would hold both.
void RefuseTwins(const DiffSide& side) {
  std::vector<NamedEntry> names;
  for (const SideEntry& entry : side.Entries())
    names.push_back({entry.Name(), IsPicture(entry.record)});
  const std::vector<std::int32_t> earlier = EarlierTwins(names);
  for (std::size_t i = 0; i < earlier.size(); ++i) {
    if (earlier[i] < 0) continue;
    const SideEntry& first = side.Entries()[static_cast<std::size_t>(earlier[i])];
    const SideEntry& second = side.Entries()[i];
    const bool folder = !side.IsArchive();
    throw ESubjectError(side.Path(),
                        Format(messages::kDiffTwinNames, {folder ? first.file : first.Name(),
                                                          folder ? second.file : second.Name()}));
  }
}

// Writes the patch that turns OLD into NEW; answers the text saying so.
std::string WritePatch(const CommandOptions& options, DiffSide& old_side, DiffSide& new_side,
                       const std::vector<Difference>& differences) {
  for (const SideEntry& entry : new_side.Entries()) {
    if (SameText(entry.Name(), messages::kPatchManifestName)) {
      throw ESubjectError(new_side.Path(), Format(messages::kDiffReservedName, {entry.Name()}));
    }
  }
  RefuseTwins(new_side);
  std::int32_t stores = 0;
  std::int32_t renames = 0;
  for (const Difference& d : differences) {
    if (d.renamed) {
      ++renames;
    } else if (d.new_entry != nullptr) {
      ++stores;
    }
  }
  PatchManifest manifest;
  const std::string& path = options.patch;
  TLodWriter writer = About(path, [&] { return TLodWriter(path, stores + 1); });
  for (const Difference& d : differences) {
    PatchChange change;
    change.name = d.new_entry != nullptr ? d.new_entry->Name() : d.old_entry->Name();
    if (d.renamed) {
      // The archive's own entry takes the new name: no bytes to carry.
      change.new_state = d.state;
      change.source = d.old_entry->Name();
      manifest.changes.push_back(std::move(change));
      continue;
    }
    if (d.old_entry != nullptr) change.old_state = old_side.State(*d.old_entry);
    if (d.new_entry != nullptr) {
      const SideEntry& entry = *d.new_entry;
      if (new_side.IsArchive()) {
        change.new_state = new_side.State(entry);
        new_side.CopyStored(entry, writer, path);
      } else {
        const TByteDynArray contents = new_side.Payload(entry);
        change.new_state = PresentState(entry.record.FileType, contents);
        About(path, [&] { writer.AddPayload(contents, entry.Name(), entry.record.FileType); });
      }
    }
    manifest.changes.push_back(std::move(change));
  }
  const std::string text = FormatManifest(manifest);
  About(path, [&] {
    writer.AddPayload(TByteDynArray(text.begin(), text.end()), messages::kPatchManifestName,
                      kTypeText);
    if (!writer.Finish(options.force)) throw Exception(messages::kDiffPatchExists);
  });
  const auto removes = static_cast<std::int32_t>(differences.size()) - stores - renames;
  return Format(messages::kDiffPatchWritten,
                {path, std::to_string(stores), std::to_string(renames), std::to_string(removes)});
}

int Diff(const CommandOptions& options) {
  for (const std::string* side : {&options.archive, &options.other}) {
    if (!options.patch.empty() && os::IsSameFile(options.patch, *side)) {
      throw ESubjectError(options.patch, Format(messages::kDiffPatchIsSide, {*side}));
    }
  }
  if (!options.patch.empty() && !options.force && os::PathExists(options.patch)) {
    throw ESubjectError(options.patch, messages::kDiffPatchExists);
  }
  DiffSide old_side(options.archive, options);
  DiffSide new_side(options.other, options);
  std::vector<Difference> differences;
  std::string patch_line;
  old_side.Hold([&] {
    new_side.Hold([&] {
      differences = Compare(old_side, new_side, BatchJobs(options));
      FindRenames(old_side, new_side, &differences);
      if (!options.patch.empty()) {
        patch_line = WritePatch(options, old_side, new_side, differences);
      }
    });
  });
  if (options.json) {
    PrintJson(JsonDifferences(options, differences));
  } else if (!options.quiet) {
    for (const Difference& d : differences) PrintLine(TextLine(d));
    if (differences.empty()) PrintLine(messages::kDiffNone);
    if (!patch_line.empty()) PrintLine(patch_line);
  }
  // A patch written is the work done: a script that wrote one goes on.
  if (!options.patch.empty()) return kExitSuccess;
  return differences.empty() ? kExitSuccess : kExitFailure;
}

}  // namespace

std::string SizeAndType(std::int32_t size, std::int32_t type) {
  return std::to_string(size) + " bytes, type " + std::to_string(type);
}

int DiffCommand(const CommandOptions& options) {
  try {
    return Diff(options);
  } catch (const ESubjectError& failure) {
    Complain(failure.Subject(), failure.Message());
  } catch (const Exception& failure) {
    Complain(options.archive, Reason(failure));
  } catch (const std::bad_alloc&) {
    Complain(options.archive, messages::kOutOfMemory);
  }
  return kExitTrouble;
}

}  // namespace quern
