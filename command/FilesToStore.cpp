#include "command/FilesToStore.h"

#include <algorithm>

#include "command/Output.h"
#include "platform/Os.h"

namespace quern {

namespace {

void AddFolder(const std::string& folder, bool recursive, bool follow_links,
               std::vector<std::string>* files) {
  std::vector<std::string> names = os::DirectoryEntries(folder);
  std::sort(names.begin(), names.end());
  std::string prefix = folder;
  if (!os::IsPathDelimiter(prefix.back())) prefix += os::PathDelimiter();
  for (const std::string& name : names) {
    const std::string path = prefix + name;
    const bool link = os::IsLink(path);
    // A link in a folder may lead anywhere (say, to a private file of the
    // user who runs the command, planted by another).
    if (link && !follow_links) {
      Complain(path, messages::kLinkLeftOut);
    } else if (!os::DirectoryExists(path)) {
      files->push_back(path);
    } else if (recursive && !link) {
      AddFolder(path, recursive, follow_links, files);
    }
  }
}

}  // namespace

std::vector<std::string> FilesToStore(const std::vector<std::string>& arguments, bool recursive,
                                      bool follow_links) {
  std::vector<std::string> files;
  for (const std::string& argument : arguments) {
    if (os::DirectoryExists(argument)) {
      AddFolder(argument, recursive, follow_links, &files);
    } else {
      files.push_back(argument);
    }
  }
  return files;
}

}  // namespace quern
