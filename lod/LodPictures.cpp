#include "lod/LOD.h"

namespace quern {

std::int32_t TLOD::AddBitmap(TBitmap&, const std::string&) {
  throw ELodException("Pictures cannot be stored yet");
}

void TLOD::SaveDataAsBitmap(const std::string&) const {
  throw ELodException("Pictures cannot be backed up yet");
}

}  // namespace quern
