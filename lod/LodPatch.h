// What a patch knows besides the stored bytes it carries: for each entry it
// touches, the entry as the archive it was made from held it and as the
// archive it was made for holds it. A patch is a LOD archive holding the new
// entries as stored and this manifest, a text entry of a reserved name.
#pragma once

#include <cstdint>
#include <string>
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
    "not a patch this version reads: its manifest does not begin \"%s\"";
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

// One entry the patch touches: new_state absent means the patch removes it,
// else the patch carries its stored bytes under name.
struct PatchChange {
  std::string name;
  EntryState old_state;
  EntryState new_state;
};

struct PatchManifest {
  std::vector<PatchChange> changes;
};

// The manifest as text: a first line that marks it, then one line per change
// ("NAME OLD NEW", the name's bytes other than printable ASCII and "%" as
// %XX, a state "-" for absent or "TYPE,SIZE,CRC" with the CRC in hexadecimal).
std::string FormatManifest(const PatchManifest& manifest);
// Reads a manifest back, every field checked: names of 1 to 15 bytes without
// NUL, each named once (A-Z folded), sizes 0 to 2^31 - 1, no change from
// absent to absent. Anything else raises EPatchError naming the line.
PatchManifest ParseManifest(const TByteDynArray& text);

}  // namespace quern
