#include "tests/ToolRunner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>

extern char** environ;

namespace quern::testing {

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

}  // namespace

ToolCopy::ToolCopy(const TempDir& dir, const std::string& name)
    : folder_(dir.Path().string()), path_(dir / name) {
  std::filesystem::copy_file(QUERN_TOOL_PATH, path_,
                             std::filesystem::copy_options::overwrite_existing);
}

ToolResult RunTool(const std::string& program, const std::string& folder,
                   const std::vector<std::string>& arguments) {
  std::string error_file =
      (std::filesystem::temp_directory_path() / "quern-stderr-XXXXXX").string();
  const int error_fd = mkstemp(error_file.data());
  if (error_fd < 0) throw std::runtime_error("cannot make a file for standard error");
  std::vector<std::string> argv_texts = {program};
  argv_texts.insert(argv_texts.end(), arguments.begin(), arguments.end());
  std::vector<std::string> environment = EnvironmentWithoutDisplay();
  std::vector<char*> argv = Pointers(argv_texts);
  std::vector<char*> envp = Pointers(environment);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawn_file_actions_adddup2(&actions, error_fd, 2);
  pid_t pid;
  const int spawned =
      posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(error_fd);
  if (spawned != 0)
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(spawned));
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  ToolResult result;
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  const Bytes error = ReadFile(error_file);
  result.standard_error.assign(error.begin(), error.end());
  std::filesystem::remove(error_file);
  return result;
}

}  // namespace quern::testing
