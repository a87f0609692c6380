#include "command/EntrySelection.h"

#include <algorithm>

#include "command/CommandTools.h"
#include "command/Output.h"
#include "support/KvStrUtils.h"
#include "support/KvSysUtils.h"

namespace quern {

namespace {

constexpr std::size_t kMaxSuggestions = 3;

// Whether pattern selects the entry: by its name, or, for a picture, by the
// name extract gives its file (".bmp", or ".pcx" with --pcx).
bool Selects(const std::string& pattern, const TLodEntry& entry, const std::string& name) {
  if (MatchesWildcard(name, pattern)) return true;
  const std::string extension = ExtractFileExt(pattern);
  if (!IsPicture(entry) || !(SameText(extension, ".bmp") || SameText(extension, ".pcx"))) {
    return false;
  }
  return MatchesWildcard(name, ChangeFileExt(pattern, ".pcx"));
}

char LowerLetter(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The edits (insert, delete, replace a byte) that turn a into b, ignoring the
// case of A-Z.
std::size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      const std::size_t replace =
          diagonal + (LowerLetter(a[i - 1]) == LowerLetter(b[j - 1]) ? 0 : 1);
      row[j] = std::min({above + 1, row[j - 1] + 1, replace});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// Up to kMaxSuggestions entry names nearest to pattern, nearest first, as
// "a.txt, b.txt"; "" when none is near (more edits than a third of the
// pattern, and at least 2, away).
std::string NearestNames(const TLOD& archive, const std::string& pattern) {
  const std::size_t limit = std::max<std::size_t>(2, pattern.size() / 3);
  std::vector<std::pair<std::size_t, std::string>> near;
  for (const TLodEntry& entry : archive.Entries) {
    const std::string name = entry.NameText();
    const std::size_t distance = EditDistance(pattern, name);
    if (distance <= limit) near.emplace_back(distance, name);
  }
  std::sort(near.begin(), near.end());
  std::string names;
  for (std::size_t i = 0; i < near.size() && i < kMaxSuggestions; ++i) {
    names += (i > 0 ? ", " : "") + near[i].second;
  }
  return names;
}

}  // namespace

std::vector<std::int32_t> SelectEntries(const TLOD& archive,
                                        const std::vector<std::string>& patterns,
                                        const std::string& subject, int* failures) {
  std::vector<bool> used(patterns.size(), false);
  std::vector<std::int32_t> chosen;
  for (std::int32_t i = 0; i < archive.Header.Count; ++i) {
    const TLodEntry& entry = archive.Entries[static_cast<std::size_t>(i)];
    const std::string name = entry.NameText();
    bool match = patterns.empty();
    for (std::size_t p = 0; p < patterns.size(); ++p) {
      if (Selects(patterns[p], entry, name)) match = used[p] = true;
    }
    if (match) chosen.push_back(i);
  }
  for (std::size_t p = 0; p < patterns.size(); ++p) {
    if (used[p]) continue;
    const std::string nearest = NearestNames(archive, patterns[p]);
    Complain(subject, Format(messages::kNoEntryMatches, {patterns[p]}) +
                          (nearest.empty() ? "" : Format(messages::kNearestNames, {nearest})));
    ++*failures;
  }
  return chosen;
}

}  // namespace quern
