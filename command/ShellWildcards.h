// File-name patterns in arguments, expanded as a POSIX shell expands them,
// for the systems whose shell leaves that to the program.
#pragma once

#include <string>
#include <vector>

namespace quern {

// The arguments with each one that expand marks replaced by the names of the
// files its last part matches ("*" any run, "?" any one byte, A-Z matching
// a-z), in name order and with the folder part as given; names that begin
// with "." only where the pattern does. A pattern that matches nothing, or
// whose folder part holds a wildcard, stays as it is.
std::vector<std::string> ExpandWildcards(const std::vector<std::string>& arguments,
                                         const std::vector<bool>& expand);

}  // namespace quern
