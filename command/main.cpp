#include "command/Command.h"
#include "command/ShellWildcards.h"
#include "platform/Os.h"
#include "tool/Run.h"

int main(int argc, char** argv) {
  const std::string executable = quern::os::ExecutablePath(argc > 0 ? argv[0] : nullptr);
  const std::vector<std::string> arguments = quern::os::Arguments(argc, argv);
  // The executable's name chooses the face: the command, or the tool that
  // works on the archive of its own name. The command's file and entry
  // patterns read the same on every system; the tool takes its one argument
  // as it is.
  if (quern::IsCommandName(executable)) {
    return quern::RunCommand(
        quern::ExpandWildcards(arguments, quern::os::ArgumentsToExpand(argc, argv)));
  }
  return quern::Run(executable, arguments);
}
