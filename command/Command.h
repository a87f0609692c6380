// The quernpack command: the face of the executable for people and scripts,
// with one subcommand per job (list, extract, add, remove, check, compact,
// rename, copy, restore, diff, apply, show). The archive-named tool (tool/Run.h) is
// the other face.
#pragma once

#include <string>
#include <vector>

namespace quern {

// Exit status of the command, for every command alike: kExitSuccess (Run.h)
// when it did what was asked (nothing to do is done), kExitFailure (Run.h)
// when a file or entry could not be handled, kExitTrouble for a usage error
// or trouble that ends the whole command (a missing, unreadable or damaged
// archive, say). diff alone answers kExitFailure for "they differ".
inline constexpr int kExitTrouble = 2;

// Whether the executable at path is the command: named "quernpack", in any
// letter case, with or without ".exe".
bool IsCommandName(const std::string& executable);

// The whole command; arguments exclude the program's name. Returns the exit
// status.
int RunCommand(const std::vector<std::string>& arguments);

}  // namespace quern
