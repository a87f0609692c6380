// The quernpack command: the face of the executable for people and scripts,
// with one subcommand per job (list, extract, add, remove, check, compact,
// rename, copy, restore, diff, apply). The archive-named tool (tool/Run.h) is
// the other face.
#pragma once

#include <string>
#include <vector>

namespace quern {

// Exit status of the command: kExitSuccess and kExitFailure (Run.h), or a
// usage error.
inline constexpr int kExitUsage = 2;

// Whether the executable at path is the command: named "quernpack", in any
// letter case, with or without ".exe".
bool IsCommandName(const std::string& executable);

// The whole command; arguments exclude the program's name. Returns the exit
// status.
int RunCommand(const std::vector<std::string>& arguments);

}  // namespace quern
