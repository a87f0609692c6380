// The shared corpus's MANIFEST.tsv, and the pixel hash that its reference
// columns use.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "images/Bitmap.h"

namespace quern::testing {

// One manifest line: column name to field.
using ManifestRow = std::map<std::string, std::string>;

// Every line after the header of the tab-separated manifest at path.
std::vector<ManifestRow> ReadManifest(const std::string& path);

// SHA-256 of the bitmap's pixels as red, green, blue bytes, the top row
// first, no filler: palette formats through their colours (Colour()), the
// others after the bitmap's own conversion to 24 bits, which changes the
// bitmap.
std::string RgbSha256(TBitmap& bitmap);

}  // namespace quern::testing
