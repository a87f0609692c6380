#include "driver/Run.h"
#include "platform/Os.h"

int main(int argc, char** argv) {
  return quern::Run(quern::os::ExecutablePath(argc > 0 ? argv[0] : nullptr),
                    quern::os::Arguments(argc, argv));
}
