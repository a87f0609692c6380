/*
 * Ranks candidate words by edit distance to a given word, drops those too far away and returns the
 * nearest. EditDistance is computed in full for each candidate before the sort.
 */
#include "command/NearestWords.h"

#include <algorithm>
#include <utility>

namespace quern {

namespace {

char LowerLetter(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The edits (insert, delete, replace a byte) that turn a into b, ignoring the
// case of A-Z.
std::size_t EditDistance(const std::string& a, const std::string& b) {
  // One row of the distance table is enough. After round i, row[j] holds the edits from the first
  // i bytes of a to the first j of b; at the start, j inserts.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // Saved before it is overwritten, since the next column needs it as its diagonal.
      const std::size_t above = row[j];
      const std::size_t replace =
          diagonal + (LowerLetter(a[i - 1]) == LowerLetter(b[j - 1]) ? 0 : 1);
      row[j] = std::min({above + 1, row[j - 1] + 1, replace});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

std::vector<std::string> NearestWords(const std::string& word,
                                      const std::vector<std::string>& words, std::size_t count) {
  // A 12-byte word allows 4 edits; a 3-byte word still allows 2.
  const std::size_t limit = std::max<std::size_t>(2, word.size() / 3);
  std::vector<std::pair<std::size_t, std::string>> near;
  for (const std::string& candidate : words) {
    const std::size_t distance = EditDistance(word, candidate);
    if (distance <= limit) near.emplace_back(distance, candidate);
  }
  std::sort(near.begin(), near.end());
  std::vector<std::string> nearest;
  for (std::size_t i = 0; i < near.size() && i < count; ++i) nearest.push_back(near[i].second);
  return nearest;
}

}  // namespace quern
