// Runs the built tool as a user would: a copy under a chosen name in a
// scratch folder, started there with the given arguments.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "tests/TestSupport.h"

namespace quern::testing {

struct ToolResult {
  int exit_code = -1;
  // Lines end in "\n" (on Windows the CR of each CR LF taken out).
  std::string standard_error;
  std::string standard_output;
  // As the tool wrote them, line ends included.
  std::string raw_standard_error;
  std::string raw_standard_output;
};

// Runs program with folder as working directory, no display (so failures go
// to standard error where no message box can be shown) and standard output
// and error captured. Safe to call from several threads at once.
ToolResult RunTool(const std::string& program, const std::string& folder,
                   const std::vector<std::string>& arguments);
#ifdef _WIN32
// Runs program as RunTool does, with tail as the command line after the
// program's name, as a person would type it.
ToolResult RunToolWithCommandLine(const std::string& program, const std::string& folder,
                                  const std::string& tail);
#else
// The command line that starts the tool at program: under the emulator that
// runs the tests' programs where there is one (a 32-bit build on a 64-bit
// system), else the program alone.
std::vector<std::string> ToolCommand(const std::string& program);
// Runs command[0], a program of this system, with the rest of command as its
// arguments, as RunTool runs the tool.
ToolResult RunCommand(const std::vector<std::string>& command, const std::string& folder);
// Runs program as RunTool does, but kills it outright (SIGKILL, as a crash
// would end it) once kill_after has passed, where it is still running.
ToolResult RunToolKilled(const std::string& program, const std::string& folder,
                         const std::vector<std::string>& arguments,
                         std::chrono::microseconds kill_after);
#endif

#ifndef _WIN32
// Runs run, and where it has not returned within a few seconds, opens the
// pipe at fifo for writing, which lets a run that waits to read it go on:
// a test of a run that must never wait fails instead of hanging.
ToolResult RunReleasingPipe(const std::string& fifo, const std::function<ToolResult()>& run);
#endif

class ToolCopy {
 public:
  // Copies the built tool to dir/name (say "h3bitmap"; on Windows
  // "h3bitmap.exe").
  ToolCopy(const TempDir& dir, const std::string& name);

  const std::string& Path() const { return path_; }
  // The archive beside the copy, "<name>.lod".
  const std::string& Archive() const { return archive_; }
  // Runs the copy in the scratch folder.
  ToolResult Run(const std::vector<std::string>& arguments) const {
    return RunTool(path_, folder_, arguments);
  }
#ifndef _WIN32
  ToolResult RunKilled(const std::vector<std::string>& arguments,
                       std::chrono::microseconds kill_after) const {
    return RunToolKilled(path_, folder_, arguments, kill_after);
  }
#endif

 private:
  std::string folder_;
  std::string path_;
  std::string archive_;
};

// What an executable's name ends with: ".exe" on Windows, nothing elsewhere.
extern const char* const kExecutableSuffix;

}  // namespace quern::testing
