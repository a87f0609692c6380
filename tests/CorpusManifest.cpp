/*
 * Reads a tab-separated manifest into rows keyed by the header's column names, and hashes a
 * bitmap's pixels in a form that does not depend on how they are stored.
 */
#include "tests/CorpusManifest.h"

#include <sstream>

#include "tests/Sha256.h"
#include "tests/TestSupport.h"

namespace quern::testing {

namespace {

// getline yields no field after a final delimiter, so that one is added by hand: "a\t" gives "a"
// and "". An empty line gives no fields.
std::vector<std::string> Split(const std::string& line, char delimiter) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  for (std::string field; std::getline(in, field, delimiter);) fields.push_back(field);
  if (!line.empty() && line.back() == delimiter) fields.emplace_back();
  return fields;
}

}  // namespace

std::vector<ManifestRow> ReadManifest(const std::string& path) {
  const Bytes bytes = ReadFile(path);
  std::stringstream in(std::string(bytes.begin(), bytes.end()));
  std::string line;
  std::getline(in, line);
  const std::vector<std::string> names = Split(line, '\t');
  std::vector<ManifestRow> rows;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    const std::vector<std::string> fields = Split(line, '\t');
    ManifestRow row;
    // The header decides the columns: a short line is filled up with empty fields, and fields
    // beyond the header are dropped.
    for (std::size_t i = 0; i < names.size(); ++i)
      row[names[i]] = i < fields.size() ? fields[i] : "";
    rows.push_back(row);
  }
  return rows;
}

std::string RgbSha256(TBitmap& bitmap) {
  const bool indexed = IsPaletteFormat(bitmap.PixelFormat());
  if (!indexed) bitmap.SetPixelFormat(TPixelFormat::k24bit);
  Bytes rgb;
  for (int r = 0; r < bitmap.Height(); ++r) {
    const std::uint8_t* row = bitmap.ScanLine(r);
    for (int x = 0; x < bitmap.Width(); ++x) {
      if (indexed) {
        const TPaletteEntry colour = bitmap.Colour(PixelIndex(bitmap.PixelFormat(), row, x));
        rgb.insert(rgb.end(), {colour.red, colour.green, colour.blue});
      } else {
        // 24-bit pixels lie as blue, green, red, so pixel 1 is read from bytes 5, 4, 3.
        rgb.insert(rgb.end(), {row[3 * x + 2], row[3 * x + 1], row[3 * x]});
      }
    }
  }
  return Sha256Hex(rgb.data(), rgb.size());
}

}  // namespace quern::testing
