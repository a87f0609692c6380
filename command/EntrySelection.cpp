#include "command/EntrySelection.h"

#include "command/CommandTools.h"
#include "command/NearestWords.h"
#include "command/Output.h"
#include "support/KvStrUtils.h"
#include "support/KvSysUtils.h"

namespace quern {

namespace {

constexpr std::size_t kMaxSuggestions = 3;

// Whether pattern selects the entry: by its name, or, for a picture, by the
// name extract gives its file (".bmp", ".pcx" with --pcx, ".png" with --png).
bool Selects(const std::string& pattern, const TLodEntry& entry, const std::string& name) {
  if (MatchesWildcard(name, pattern)) return true;
  const std::string extension = ExtractFileExt(pattern);
  if (!IsPicture(entry) || !(SameText(extension, ".bmp") || SameText(extension, ".pcx") ||
                             SameText(extension, ".png"))) {
    return false;
  }
  return MatchesWildcard(name, ChangeFileExt(pattern, ".pcx"));
}

// Up to kMaxSuggestions entry names nearest to pattern, nearest first, as
// "a.txt, b.txt"; "" when none is near.
std::string NearestNames(const TLOD& archive, const std::string& pattern) {
  std::vector<std::string> names;
  for (const TLodEntry& entry : archive.Entries) names.push_back(entry.NameText());
  std::string shown;
  for (const std::string& name : NearestWords(pattern, names, kMaxSuggestions)) {
    shown += (shown.empty() ? "" : ", ") + name;
  }
  return shown;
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
