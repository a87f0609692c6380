#include "driver/Command.h"
#include "driver/Run.h"
#include "platform/Os.h"

int main(int argc, char** argv) {
  const std::string executable = quern::os::ExecutablePath(argc > 0 ? argv[0] : nullptr);
  const std::vector<std::string> arguments = quern::os::Arguments(argc, argv);
  // The executable's name chooses the face: the command, or the tool that
  // works on the archive of its own name.
  if (quern::IsCommandName(executable)) return quern::RunCommand(arguments);
  return quern::Run(executable, arguments);
}
