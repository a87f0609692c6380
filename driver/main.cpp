#include <string>
#include <vector>

#include "driver/Run.h"
#include "platform/Os.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  return quern::Run(quern::os::ExecutablePath(argc > 0 ? argv[0] : nullptr), arguments);
}
