// Which entries a command's NAME arguments select.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lod/LOD.h"

namespace quern {

namespace messages {
inline constexpr char kNoEntryMatches[] = "no entry matches \"%s\"";
inline constexpr char kNearestNames[] = "; the nearest names are %s";
}  // namespace messages

// The entries that the patterns select, in table order; all without
// patterns. A pattern is a name with "*" and "?" as wildcards, ignoring the
// case of A-Z; a pattern with the extension ".bmp", ".pcx" or ".png" also
// selects the picture entries whose name it gives with ".pcx" (the names
// extract gives pictures). Each pattern that selects nothing is reported under subject,
// with the nearest entry names, and counted in *failures.
std::vector<std::int32_t> SelectEntries(const TLOD& archive,
                                        const std::vector<std::string>& patterns,
                                        const std::string& subject, int* failures);

}  // namespace quern
