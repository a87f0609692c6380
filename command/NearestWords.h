// Suggestions for a mistyped word: the entry names near a pattern that
// selects nothing, the command near an unknown one.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace quern {

// Up to count of words nearest to word, nearest first (equally near ones in
// byte order): those at most a third of word's length, and at least 2,
// edits away (insert, delete or replace a byte; A-Z match a-z).
std::vector<std::string> NearestWords(const std::string& word,
                                      const std::vector<std::string>& words, std::size_t count);

}  // namespace quern
