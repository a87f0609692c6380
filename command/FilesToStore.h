// The files add stores for its arguments.
#pragma once

#include <string>
#include <vector>

namespace quern {

namespace messages {
inline constexpr char kLinkLeftOut[] =
    "left out: it is a symbolic link (--follow-links reads what it leads to)";
}  // namespace messages

// The files that add stores for its arguments, in order: a file as it is, a
// folder as the files in it in name order (and, when recursive, those of its
// subfolders, but not of folders reached through a link); anything else as
// it is, for add to report. A symbolic link inside a folder is left out,
// with a line on standard error, unless follow_links is set; one given as an
// argument is read.
std::vector<std::string> FilesToStore(const std::vector<std::string>& arguments, bool recursive,
                                      bool follow_links);

}  // namespace quern
