#include "tests/ToolRunner.h"

#include <filesystem>
#include <stdexcept>

#include "support/KvStrUtils.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <mutex>
#include <thread>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <thread>

extern char** environ;
#endif

namespace quern::testing {

namespace {

// The name with the system's executable suffix, unless it has one already.
std::string ExecutableName(const std::string& name) {
  const std::string suffix = kExecutableSuffix;
  const bool has_suffix =
      name.size() >= suffix.size() && SameText(name.substr(name.size() - suffix.size()), suffix);
  return has_suffix ? name : name + suffix;
}

}  // namespace

ToolCopy::ToolCopy(const TempDir& dir, const std::string& name)
    : folder_(dir.Path().string()),
      path_(dir / ExecutableName(name)),
      archive_(dir / (name + ".lod")) {
  std::filesystem::copy_file(QUERN_TOOL_PATH, path_,
                             std::filesystem::copy_options::overwrite_existing);
}

#ifdef _WIN32

const char* const kExecutableSuffix = ".exe";

namespace {

// One argument as the system's command-line splitting reads it back, and as
// the command takes it literally: quoted where it holds blanks, quotes or
// wildcards, with the backslashes before a quote doubled.
std::string Quote(const std::string& argument) {
  if (!argument.empty() && argument.find_first_of(" \t\"*?") == std::string::npos) {
    return argument;
  }
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  return quoted.append(2 * backslashes, '\\') + "\"";
}

// Every line of the tool's output ends in CR LF; the tests compare lines.
std::string WithoutCarriageReturns(const std::string& text) {
  std::string lines;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) lines += text[i];
  }
  return lines;
}

// Only one child at a time may be started while inheritable handles are
// open, or another child would inherit them too.
std::mutex start_mutex;

// A new file in the temporary folder, for one of a run's output streams.
std::string OutputFile() {
  char folder[MAX_PATH];
  char path[MAX_PATH];
  if (GetTempPathA(MAX_PATH, folder) == 0 || GetTempFileNameA(folder, "qso", 0, path) == 0) {
    throw std::runtime_error("cannot make files for the output");
  }
  return path;
}

HANDLE InheritableWriter(const std::string& path) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

struct OutputFiles {
  std::string error = OutputFile();
  std::string output = OutputFile();
};

// Starts program with the command line after its name as it is, and with
// standard error and output going to the files.
PROCESS_INFORMATION StartTool(const std::string& program, const std::string& folder,
                              const std::string& tail, const OutputFiles& files) {
  std::string command_line = Quote(program) + " " + tail;
  std::lock_guard<std::mutex> lock(start_mutex);
  const HANDLE error = InheritableWriter(files.error);
  const HANDLE output = InheritableWriter(files.output);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = output;
  startup.hStdError = error;
  PROCESS_INFORMATION process{};
  // wine, busy, now and then fails a start that the next attempt makes: a
  // start is tried three times before the test fails on it.
  DWORD failure = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (CreateProcessA(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                       folder.c_str(), &startup, &process)) {
      failure = 0;
      break;
    }
    failure = GetLastError();
    Sleep(100);
  }
  CloseHandle(error);
  CloseHandle(output);
  if (failure != 0) {
    throw std::runtime_error("cannot start " + program + ": error " + std::to_string(failure));
  }
  return process;
}

ToolResult FinishTool(const PROCESS_INFORMATION& process, const OutputFiles& files) {
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exit_code = 0;
  GetExitCodeProcess(process.hProcess, &exit_code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  ToolResult result;
  result.exit_code = static_cast<int>(exit_code);
  const Bytes error = ReadFile(files.error);
  const Bytes output = ReadFile(files.output);
  result.raw_standard_error.assign(error.begin(), error.end());
  result.raw_standard_output.assign(output.begin(), output.end());
  result.standard_error = WithoutCarriageReturns(result.raw_standard_error);
  result.standard_output = WithoutCarriageReturns(result.raw_standard_output);
  DeleteFileA(files.error.c_str());
  DeleteFileA(files.output.c_str());
  return result;
}

std::string CommandLineTail(const std::vector<std::string>& arguments) {
  std::string tail;
  for (const std::string& argument : arguments) tail += (tail.empty() ? "" : " ") + Quote(argument);
  return tail;
}

}  // namespace

ToolResult RunTool(const std::string& program, const std::string& folder,
                   const std::vector<std::string>& arguments) {
  return RunToolWithCommandLine(program, folder, CommandLineTail(arguments));
}

ToolResult RunToolWithCommandLine(const std::string& program, const std::string& folder,
                                  const std::string& tail) {
  OutputFiles files;
  return FinishTool(StartTool(program, folder, tail, files), files);
}

ToolResult RunToolKilled(const std::string& program, const std::string& folder,
                         const std::vector<std::string>& arguments,
                         std::chrono::microseconds kill_after) {
  OutputFiles files;
  const PROCESS_INFORMATION process = StartTool(program, folder, CommandLineTail(arguments), files);
  std::this_thread::sleep_for(kill_after);
  TerminateProcess(process.hProcess, 137);  // as a crash would end it
  return FinishTool(process, files);
}

#else

const char* const kExecutableSuffix = "";

namespace {

std::vector<std::string> EnvironmentWithoutDisplay() {
  std::vector<std::string> result;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string entry = *variable;
    if (entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("WAYLAND_DISPLAY=", 0) == 0) continue;
    result.push_back(entry);
  }
  return result;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (std::string& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// The files that take a run's standard error and output.
struct OutputFiles {
  std::string error = (std::filesystem::temp_directory_path() / "quern-stderr-XXXXXX").string();
  std::string output = (std::filesystem::temp_directory_path() / "quern-stdout-XXXXXX").string();
};

// Starts command[0] with the rest of command as its arguments, and with
// standard error and output going to new files, whose paths go to *files.
pid_t StartCommand(std::vector<std::string> command, const std::string& folder,
                   OutputFiles* files) {
  const int error_fd = mkstemp(files->error.data());
  const int output_fd = mkstemp(files->output.data());
  if (error_fd < 0 || output_fd < 0) throw std::runtime_error("cannot make files for the output");
  std::vector<std::string> environment = EnvironmentWithoutDisplay();
  std::vector<char*> argv = Pointers(command);
  std::vector<char*> envp = Pointers(environment);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawn_file_actions_adddup2(&actions, error_fd, 2);
  posix_spawn_file_actions_adddup2(&actions, output_fd, 1);
  pid_t pid;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(error_fd);
  close(output_fd);
  if (spawned != 0)
    throw std::runtime_error("cannot start " + command[0] + ": " + std::strerror(spawned));
  return pid;
}

// The tool at program started with the arguments.
std::vector<std::string> ToolCommandWith(const std::string& program,
                                         const std::vector<std::string>& arguments) {
  std::vector<std::string> command = ToolCommand(program);
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}

ToolResult FinishTool(pid_t pid, const OutputFiles& files) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  ToolResult result;
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  const Bytes error = ReadFile(files.error);
  result.standard_error.assign(error.begin(), error.end());
  const Bytes output = ReadFile(files.output);
  result.standard_output.assign(output.begin(), output.end());
  result.raw_standard_error = result.standard_error;
  result.raw_standard_output = result.standard_output;
  std::filesystem::remove(files.error);
  std::filesystem::remove(files.output);
  return result;
}

}  // namespace

std::vector<std::string> ToolCommand(const std::string& program) {
#ifdef QUERN_TOOL_EMULATOR
  // Built for another processor: the tool runs under the tests' emulator.
  return {QUERN_TOOL_EMULATOR, program};
#else
  return {program};
#endif
}

ToolResult RunCommand(const std::vector<std::string>& command, const std::string& folder) {
  OutputFiles files;
  const pid_t pid = StartCommand(command, folder, &files);
  return FinishTool(pid, files);
}

ToolResult RunTool(const std::string& program, const std::string& folder,
                   const std::vector<std::string>& arguments) {
  return RunCommand(ToolCommandWith(program, arguments), folder);
}

ToolResult RunToolKilled(const std::string& program, const std::string& folder,
                         const std::vector<std::string>& arguments,
                         std::chrono::microseconds kill_after) {
  OutputFiles files;
  const pid_t pid = StartCommand(ToolCommandWith(program, arguments), folder, &files);
  std::this_thread::sleep_for(kill_after);
  kill(pid, SIGKILL);  // a child that is gone already is a zombie still: no one else's pid
  return FinishTool(pid, files);
}

ToolResult RunReleasingPipe(const std::string& fifo, const std::function<ToolResult()>& run) {
  std::future<ToolResult> result = std::async(std::launch::async, run);
  if (result.wait_for(std::chrono::seconds(5)) == std::future_status::timeout) {
    const int fd = open(fifo.c_str(), O_WRONLY);
    if (fd >= 0) close(fd);
  }
  return result.get();
}

#endif

}  // namespace quern::testing
