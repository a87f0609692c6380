// Whether a store would leave an entry as it is: the one rule by which a
// command tells a change from a store of what the archive holds already.
#pragma once

#include <cstdint>
#include <string>

#include "lod/LOD.h"
#include "lod/LodUnpack.h"
#include "support/Streams.h"

namespace quern {

// Whether archive holds an entry named name, in this letter case, of type
// code type, whose contents are the size bytes that read gives to their end.
// The contents are compared a piece at a time, neither side held whole; an
// entry whose own contents are not whole and sound holds nothing the same.
// Reads nothing of either side where the name, type or size differ. Reads
// as TLOD::Extract does (through the update under way); what read or the
// archive raise passes on.
bool HoldsSame(TLOD& archive, const std::string& name, std::int32_t type, std::int64_t size,
               const PieceReader& read);
// HoldsSame of what storing source from its position on under name would
// store (TLOD::AddFrom, whose type code comes from name and the contents'
// first bytes). source is put back at that position.
bool HoldsSame(TLOD& archive, const std::string& name, TStream& source);
// HoldsSame of payload stored as type.
bool HoldsSame(TLOD& archive, const std::string& name, std::int32_t type,
               const TByteDynArray& payload);
// HoldsSame of contents packed ahead (see PackContents).
bool HoldsSame(TLOD& archive, const std::string& name, const PackedContents& packed);
// HoldsSame of entry index of source, another archive, read as it reads;
// an entry of source that is not whole and sound is the same as none.
bool HoldsSame(TLOD& archive, const std::string& name, TLOD& source, std::int32_t index);

}  // namespace quern
