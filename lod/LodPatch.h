// What a patch knows besides the stored bytes it carries: for each entry it
// touches, the entry as the archive it was made from held it and as the
// archive it was made for holds it. A patch is a LOD archive holding the new
// entries as stored and this manifest, a text entry of a reserved name.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lod/LOD.h"
#include "lod/LodFormat.h"
#include "lod/LodUnpack.h"
#include "support/Exceptions.h"
#include "support/Streams.h"

namespace quern {

QUERN_EXCEPTION_CLASS(EPatchError, Exception);

namespace messages {
inline constexpr char kPatchManifestName[] = "quernpatch.txt";
inline constexpr char kPatchManifestLine[] = "its manifest is damaged at line %d: %s";
inline constexpr char kPatchManifestHeader[] =
    "not a patch this version reads: its manifest begins neither \"%s\" nor \"%s\"";
inline constexpr char kPatchManifestTooLarge[] =
    "its manifest of %d bytes is larger than any patch writes";
}  // namespace messages

// Manifests above this length are refused before they are read.
inline constexpr std::int64_t kMaxManifestLength = 64 * 1024 * 1024;

// An entry as a patch records it: absent, or its type code, unpacked size and
// the CRC-32 of its unpacked contents.
struct EntryState {
  bool present = false;
  std::int32_t type = 0;
  std::int32_t size = 0;
  std::uint32_t crc = 0;

  bool operator==(const EntryState& other) const = default;
};

EntryState PresentState(std::int32_t type, const TByteDynArray& contents);
// The state of contents given piece by piece through read, none of them held.
EntryState PresentState(std::int32_t type, const PieceReader& read);
// The state of entry index of archive, unpacked in pieces; contents that are
// not whole and sound raise EDamagedArchive (TLOD::ReadContents).
EntryState StateOf(TLOD& archive, std::int32_t index);
// StateOf entry index of archive as a job that any thread may run: its
// stored bytes are read now, here (TLOD::StoredForJob). The job answers
// nothing where the state is better had from StateOf here: where
// StoredForJob has nothing, or the contents are not whole and sound (StateOf
// then meets the fault again and raises it).
std::function<std::optional<EntryState>()> StateJob(TLOD& archive, std::int32_t index);

// One entry the patch touches: new_state absent means the patch removes it;
// else, with source empty, the patch carries its stored bytes under name;
// with source given, the change is a rename: the archive's own entry under
// source, as new_state says, takes name (absent before), and source is gone
// after. A rename carries no stored bytes.
struct PatchChange {
  PatchChange() = default;
  PatchChange(std::string name, EntryState old_state, EntryState new_state, std::string source = "")
      : name(std::move(name)),
        old_state(old_state),
        new_state(new_state),
        source(std::move(source)) {}

  std::string name;
  EntryState old_state;
  EntryState new_state;
  std::string source;

  bool IsRename() const { return !source.empty(); }
};

struct PatchManifest {
  std::vector<PatchChange> changes;
};

// The manifest as text: a first line that marks it, then one line per change
// ("NAME OLD NEW", the name's bytes other than printable ASCII and "%" as
// %XX, a state "-" for absent or "TYPE,SIZE,CRC" with the CRC in hexadecimal).
// A rename is two lines, "NAME - NEW <SOURCE" and SOURCE's removal
// "SOURCE NEW -". A manifest holding a rename begins "quernpack patch 2",
// which readers before renames refuse whole; any other begins "quernpack
// patch 1", as every manifest did before.
std::string FormatManifest(const PatchManifest& manifest);
// Reads a manifest of either version back, every field checked: names of 1
// to 15 bytes without NUL, each named once (A-Z folded), sizes 0 to 2^31 - 1,
// no change from absent to absent; a rename (version 2 alone) only to a name
// absent before, of a source that the same manifest removes in the state the
// rename gives the name, each source renamed once. The source's removal line
// is folded into its rename. Anything else raises EPatchError naming the line.
PatchManifest ParseManifest(const TByteDynArray& text);

}  // namespace quern
