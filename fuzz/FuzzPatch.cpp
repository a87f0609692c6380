// Patches from the input applied by "quernpack apply" to a small archive
// (fuzz/FuzzSupport.h, kPatchBase). The input is a manifest and the entries
// a patch carries, made into a patch archive with real zlib streams, or,
// where it asks, the patch file's bytes as they are. A manifest that parses
// must read back the same once written again. A patch that apply refuses,
// and a dry run, leave the archive byte for byte; one it applies leaves a
// sound archive whose entries are as the manifest says they are afterwards.
#include <cstdint>
#include <string>
#include <vector>

#include "command/Command.h"
#include "fuzz/FuzzSupport.h"
#include "lod/LOD.h"
#include "lod/LodCheck.h"
#include "lod/LodPatch.h"
#include "lod/LodWriter.h"
#include "support/KvSysUtils.h"
#include "tool/Run.h"

namespace {

using quern::TByteDynArray;

constexpr std::uint8_t kDryRun = 1;
constexpr std::uint8_t kForce = 2;
constexpr std::uint8_t kNoBackup = 4;
constexpr std::uint8_t kRawPatch = 8;
constexpr int kMaxEntries = 8;

struct Carried {
  std::string name;
  std::int32_t type;
  TByteDynArray payload;
};

void WritePatch(const std::string& path, const std::string& manifest,
                const std::vector<Carried>& entries) {
  quern::TLodWriter writer(path, static_cast<std::int32_t>(entries.size()) + 1);
  for (const Carried& entry : entries) writer.AddPayload(entry.payload, entry.name, entry.type);
  writer.AddPayload(TByteDynArray(manifest.begin(), manifest.end()),
                    quern::messages::kPatchManifestName, quern::kTypeText);
  writer.Finish(true);
}

// The manifest, when it parses; it must then read back the same when written again.
bool Parse(const std::string& text, quern::PatchManifest* manifest) {
  try {
    *manifest = quern::ParseManifest(TByteDynArray(text.begin(), text.end()));
  } catch (const quern::EPatchError&) {
    return false;
  }
  const std::string again = quern::FormatManifest(*manifest);
  const quern::PatchManifest reread =
      quern::ParseManifest(TByteDynArray(again.begin(), again.end()));
  if (reread.changes.size() != manifest->changes.size()) __builtin_trap();
  for (std::size_t i = 0; i < reread.changes.size(); ++i) {
    const quern::PatchChange& a = reread.changes[i];
    const quern::PatchChange& b = manifest->changes[i];
    if (a.name != b.name || !(a.old_state == b.old_state) || !(a.new_state == b.new_state) ||
        a.source != b.source) {
      __builtin_trap();
    }
  }
  return true;
}

// Every entry the manifest changes is as it says afterwards; a renamed one is
// gone from its former name.
void CheckApplied(const std::string& archive, const quern::PatchManifest& manifest) {
  if (!quern::CheckArchive(archive).empty()) __builtin_trap();
  quern::TLOD lod;
  lod.FileName = archive;
  lod.Open();
  for (const quern::PatchChange& change : manifest.changes) {
    const std::int32_t index = lod.Find(change.name);
    quern::EntryState found;
    if (index >= 0) {
      lod.ExtractWhole(index);
      found = quern::PresentState(lod.Entries[static_cast<std::size_t>(index)].FileType, lod.Data);
    }
    if (!(found == change.new_state)) __builtin_trap();
    if (change.IsRename() && lod.Find(change.source) >= 0) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const quern::fuzz::ScratchFolder& folder = quern::fuzz::ScratchFolder::Get();
  folder.Clear();
  quern::fuzz::FuzzInput in(data, size);
  const std::uint8_t switches = in.Byte();
  const std::string archive = folder.Path("x.lod");
  const std::string patch = folder.Path("p.lod");
  quern::fuzz::WritePatchBase(archive);

  quern::PatchManifest manifest;
  bool parsed = false;
  if (switches & kRawPatch) {
    quern::SaveFileBytes(patch, in.Rest());
  } else {
    const std::string text = in.Text();
    parsed = Parse(text, &manifest);
    std::vector<Carried> entries;
    for (int i = 0; i < kMaxEntries; ++i) {
      std::string name = in.Text();
      const auto type = static_cast<std::int32_t>(in.Number32());
      TByteDynArray payload = in.Field();
      if (name.empty()) break;
      if (name.size() >= quern::TLodEntry::kNameLength || name.find('\0') != std::string::npos) {
        continue;
      }
      entries.push_back({std::move(name), type, std::move(payload)});
    }
    WritePatch(patch, text, entries);
  }

  const TByteDynArray before = quern::LoadFileBytes(archive);
  std::vector<std::string> arguments = {"apply", archive, patch};
  if (switches & kDryRun) arguments.push_back("--dry-run");
  if (switches & kForce) arguments.push_back("--force");
  if (switches & kNoBackup) arguments.push_back("--no-backup");
  const int exit_code = quern::RunCommand(arguments);
  if (exit_code != quern::kExitSuccess || (switches & kDryRun)) {
    if (quern::LoadFileBytes(archive) != before) __builtin_trap();
  } else if (parsed) {
    CheckApplied(archive, manifest);
  }
  return 0;
}
