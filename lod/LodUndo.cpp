/*
 * Remembers entries as they were before an update touches them, then writes the differences as a
 * patch archive. Before takes its state from the live table, so it must run ahead of each change;
 * Write runs after the changes and compares the two states. The old stored bytes are fetched only
 * in Write, through the archive.
 */
#include "lod/LodUndo.h"

#include "lod/LodWriter.h"
#include "support/KvStrUtils.h"

namespace quern {

void TUndoRecord::Before(TLOD& archive, const std::string& name) {
  if (!noted_.insert(FoldAsciiText(name)).second) return;
  const std::int32_t index = archive.Find(name);
  Former former{name, {}, {}};
  if (index >= 0) {
    former.record = archive.Entries[static_cast<std::size_t>(index)];
    // The archive's own spelling of the name replaces the caller's.
    former.name = former.record.NameText();
    former.state = StateOf(archive, index);
  }
  formers_.push_back(std::move(former));
}

TCompanionFile TUndoRecord::Write(TLOD& archive) {
  PatchManifest manifest;
  std::vector<const Former*> carried;
  for (const Former& former : formers_) {
    const std::int32_t index = archive.Find(former.name);
    const EntryState now = index < 0 ? EntryState{} : StateOf(archive, index);
    if (now == former.state) continue;
    // Runs backwards: from what the update left to what was there before.
    manifest.changes.push_back({former.name, now, former.state});
    if (former.state.present) carried.push_back(&former);
  }
  // One more for the manifest. Two entries replaced and one added carry two records, so the room
  // is 3.
  TLodWriter writer(path_, static_cast<std::int32_t>(carried.size()) + 1);
  for (const Former* former : carried) {
    writer.AddStoredPieces(former->record, former->name, [&](const ContentsSink& take) {
      archive.ReadFormerStored(former->record, take);
    });
  }
  const std::string text = FormatManifest(manifest);
  writer.AddPayload(TByteDynArray(text.begin(), text.end()), messages::kPatchManifestName,
                    kTypeText);
  const TCompanionFile sealed = writer.Seal();
  written_ = true;
  return sealed;
}

}  // namespace quern
