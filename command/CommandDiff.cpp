#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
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
  std::string name;
  // The name with A-Z folded: what entries are matched by.
  std::string key;
  // In an archive the record as it is; from a folder the type and size the
  // file's entry would have.
  TLodEntry record;
  std::int32_t index = -1;  // in the archive's table
  std::string file;         // in the folder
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

  // Runs use over the archive's bytes, where the entry's stored bytes lie as
  // its record says.
  TReadWindow& Window() { return window_; }

  // The entry's stored bytes, held whole.
  TByteDynArray Stored(const SideEntry& entry) {
    return About(path_, [&] { return lod_.ReadStored(entry.index); });
  }

  // Refuses the archive for its entry's damaged contents, as reading them
  // here would.
  void RaiseDamaged(const std::string& fault) {
    About(path_, [&] { lod_.RaiseDamaged(fault); });
  }

  void WithStored(const SideEntry& entry,
                  const std::function<void(TStream&, const TLodEntry&)>& use) {
    About(path_, [&] { lod_.ReadThrough(entry.index, use); });
  }

  // Appends the entry's stored bytes to the patch at path, read in pieces;
  // a failure is the archive's where reading failed, the patch's otherwise.
  void CopyStored(const SideEntry& entry, TLodWriter& writer, const std::string& path) {
    About(path, [&] {
      writer.AddStoredPieces(entry.record, entry.name, [&](const ContentsSink& take) {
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
      entries_.push_back({record.NameText(), FoldAsciiText(record.NameText()), record, i, ""});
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
      SideEntry entry{form.name, FoldAsciiText(form.name), {}, -1, file};
      entry.record.SetName(form.name);
      entry.record.FileType = form.type;
      entry.record.Size = static_cast<std::int32_t>(form.payload.size());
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
                                        {folder ? entries_[i - 1].file : entries_[i - 1].name,
                                         folder ? entries_[i].file : entries_[i].name}));
    }
  }

  std::string path_;
  bool archive_;
  bool recursive_;
  bool follow_links_;
  bool flatten_;
  TLOD lod_;
  // The archive's bytes read ahead, for comparing one entry after another.
  TReadWindow window_;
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
bool SameStored(DiffSide& old_side, const SideEntry& a, DiffSide& new_side, const SideEntry& b) {
  bool same = true;
  old_side.WithStored(a, [&](TStream& old_file, const TLodEntry& old_record) {
    new_side.WithStored(b, [&](TStream& new_file, const TLodEntry& new_record) {
      const std::int64_t length = old_record.StoredLength();
      same = length == new_record.StoredLength();
      for (std::int64_t done = 0; same && done < length;) {
        const std::int64_t n = std::min(length - done, kComparePiece);
        const std::uint8_t* mine = old_side.Window().Bytes(old_file, old_record.Offset + done, n);
        const std::uint8_t* theirs =
            new_side.Window().Bytes(new_file, new_record.Offset + done, n);
        same = std::memcmp(mine, theirs, static_cast<std::size_t>(n)) == 0;
        done += n;
      }
    });
  });
  return same;
}

// Compares entries a piece at a time, whatever their size; both are read to
// their end, so that a damaged one is refused rather than called changed.
bool SameEntry(DiffSide& old_side, const SideEntry& a, DiffSide& new_side, const SideEntry& b) {
  if (a.record.FileType != b.record.FileType || a.record.Size != b.record.Size) return false;
  // Stored bytes alike are contents alike; only others are unpacked.
  if (old_side.IsArchive() && new_side.IsArchive() && a.record.PackedSize == b.record.PackedSize &&
      SameStored(old_side, a, new_side, b)) {
    return true;
  }
  bool same = false;
  old_side.WithContents(a, [&](const PieceReader& read_a) {
    new_side.WithContents(b, [&](const PieceReader& read_b) { same = SameBytes(read_a, read_b); });
  });
  return same;
}

// Archive entries up to this size whose stored bytes differ are unpacked
// whole on the workers, both sides at once; larger ones, and a folder's
// files, are compared here a piece at a time.
constexpr std::int32_t kUnpackedOnWorkers = 1 << 20;

// Whether a pair holds the same contents, and each side's damage.
struct Verdict {
  bool same = false;
  std::string old_fault;
  std::string new_fault;
};

// Whether a and b go to the workers to be unpacked and compared: archive
// entries alike in type and size, not too large, whose stored bytes differ.
bool UnpackOnWorkers(DiffSide& old_side, const SideEntry& a, DiffSide& new_side,
                     const SideEntry& b, int jobs) {
  return jobs > 1 && old_side.IsArchive() && new_side.IsArchive() &&
         a.record.FileType == b.record.FileType && a.record.Size == b.record.Size &&
         a.record.Size <= kUnpackedOnWorkers &&
         !(a.record.PackedSize == b.record.PackedSize && SameStored(old_side, a, new_side, b));
}

// The job that unpacks a and b from their stored bytes and compares them.
std::function<Verdict()> SameContentsJob(DiffSide& old_side, const SideEntry& a,
                                         DiffSide& new_side, const SideEntry& b) {
  auto old_stored = std::make_shared<TByteDynArray>(old_side.Stored(a));
  auto new_stored = std::make_shared<TByteDynArray>(new_side.Stored(b));
  return [old_stored, new_stored, old_record = a.record, new_record = b.record] {
    Verdict verdict;
    TByteDynArray old_contents;
    TByteDynArray new_contents;
    verdict.old_fault = UnpackStoredWhole(*old_stored, old_record, &old_contents);
    verdict.new_fault = UnpackStoredWhole(*new_stored, new_record, &new_contents);
    verdict.same = old_contents == new_contents;
    return verdict;
  };
}

std::vector<Difference> Compare(DiffSide& old_side, DiffSide& new_side, int jobs) {
  std::vector<Difference> differences;
  // The entries in both, at their place in differences until found alike.
  std::vector<std::size_t> in_both;
  const std::vector<SideEntry>& a = old_side.Entries();
  const std::vector<SideEntry>& b = new_side.Entries();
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
  // Entries whose stored bytes are alike are alike; the others are
  // unpacked, those that may be on the workers there.
  std::vector<bool> alike(differences.size(), false);
  std::vector<std::size_t> unpacked;
  for (const std::size_t at : in_both) {
    const Difference& d = differences[at];
    if (UnpackOnWorkers(old_side, *d.old_entry, new_side, *d.new_entry, jobs)) {
      unpacked.push_back(at);
    } else {
      alike[at] = SameEntry(old_side, *d.old_entry, new_side, *d.new_entry);
    }
  }
  InOrder<Verdict>(
      jobs, unpacked.size(),
      [&](std::size_t k) {
        const Difference& d = differences[unpacked[k]];
        return SameContentsJob(old_side, *d.old_entry, new_side, *d.new_entry);
      },
      [&](std::size_t k, Verdict verdict) {
        // As a comparison here would: the new side's damage is found first.
        if (!verdict.new_fault.empty()) new_side.RaiseDamaged(verdict.new_fault);
        if (!verdict.old_fault.empty()) old_side.RaiseDamaged(verdict.old_fault);
        alike[unpacked[k]] = verdict.same;
      });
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
    return Format(messages::kDiffAdded, {d.new_entry->name, Sizes(d.new_entry->record)});
  }
  if (d.new_entry == nullptr) {
    return Format(messages::kDiffRemoved, {d.old_entry->name, Sizes(d.old_entry->record)});
  }
  if (d.renamed) {
    return Format(messages::kDiffRenamed,
                  {d.old_entry->name, d.new_entry->name, Sizes(d.new_entry->record)});
  }
  const TLodEntry& before = d.old_entry->record;
  const TLodEntry& after = d.new_entry->record;
  if (before.FileType == after.FileType && before.Size == after.Size) {
    return Format(messages::kDiffContentsDiffer, {d.new_entry->name});
  }
  return Format(messages::kDiffChanged, {d.new_entry->name, Sizes(before), Sizes(after)});
}

std::string JsonEntry(const SideEntry& entry) {
  return JsonObject({{"name", JsonString(entry.name)},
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
          .push_back(JsonObject({{"name", JsonString(d.new_entry->name)},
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
  for (const SideEntry& entry : side.Entries()) names.push_back({entry.name, IsPicture(entry.record)});
  const std::vector<std::int32_t> earlier = EarlierTwins(names);
  for (std::size_t i = 0; i < earlier.size(); ++i) {
    if (earlier[i] < 0) continue;
    const SideEntry& first = side.Entries()[static_cast<std::size_t>(earlier[i])];
    const SideEntry& second = side.Entries()[i];
    const bool folder = !side.IsArchive();
    throw ESubjectError(side.Path(), Format(messages::kDiffTwinNames,
                                            {folder ? first.file : first.name,
                                             folder ? second.file : second.name}));
  }
}

// Writes the patch that turns OLD into NEW; answers the text saying so.
std::string WritePatch(const CommandOptions& options, DiffSide& old_side, DiffSide& new_side,
                       const std::vector<Difference>& differences) {
  for (const SideEntry& entry : new_side.Entries()) {
    if (SameText(entry.name, messages::kPatchManifestName)) {
      throw ESubjectError(new_side.Path(), Format(messages::kDiffReservedName, {entry.name}));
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
    change.name = d.new_entry != nullptr ? d.new_entry->name : d.old_entry->name;
    if (d.renamed) {
      // The archive's own entry takes the new name: no bytes to carry.
      change.new_state = d.state;
      change.source = d.old_entry->name;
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
        About(path, [&] { writer.AddPayload(contents, entry.name, entry.record.FileType); });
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
