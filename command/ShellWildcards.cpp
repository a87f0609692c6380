/*
 * Replaces marked arguments that hold wildcards with the sorted paths they match. ExpandWildcards
 * decides per argument, and Matches reads the one folder the argument names; an empty result from
 * it means that the argument is kept unchanged.
 */
#include "command/ShellWildcards.h"

#include <algorithm>

#include "platform/Os.h"
#include "support/KvStrUtils.h"
#include "support/KvSysUtils.h"

namespace quern {

namespace {

bool HoldsWildcard(const std::string& text) {
  return text.find_first_of("*?") != std::string::npos;
}

std::vector<std::string> Matches(const std::string& argument) {
  const std::string folder = ExtractFilePath(argument);
  const std::string pattern = ExtractFileName(argument);
  std::vector<std::string> found;
  if (HoldsWildcard(folder) || pattern.empty()) return found;
  for (const std::string& name : os::DirectoryEntries(folder)) {
    if (name[0] == '.' && pattern[0] != '.') continue;
    if (MatchesWildcard(name, pattern)) found.push_back(folder + name);
  }
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace

std::vector<std::string> ExpandWildcards(const std::vector<std::string>& arguments,
                                         const std::vector<bool>& expand) {
  std::vector<std::string> expanded;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::vector<std::string> found;
    // Arguments beyond the end of expand count as unmarked.
    if (i < expand.size() && expand[i] && HoldsWildcard(arguments[i]))
      found = Matches(arguments[i]);
    if (found.empty()) {
      expanded.push_back(arguments[i]);
    } else {
      expanded.insert(expanded.end(), found.begin(), found.end());
    }
  }
  return expanded;
}

}  // namespace quern
