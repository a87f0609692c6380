#include "support/KvStrUtils.h"

#include "platform/Os.h"

namespace quern {

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(static_cast<unsigned char>(a[i])) != FoldAscii(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

namespace {

// The position of the extension's ".", or npos.
std::size_t ExtensionStart(const std::string& path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    if (path[i - 1] == '.') return i - 1;
    if (os::IsPathDelimiter(path[i - 1])) break;
  }
  return std::string::npos;
}

}  // namespace

std::string ExtractFileExt(const std::string& path) {
  const std::size_t dot = ExtensionStart(path);
  return dot == std::string::npos ? "" : path.substr(dot);
}

std::string ChangeFileExt(const std::string& path, const std::string& extension) {
  return path.substr(0, ExtensionStart(path)) + extension;
}

}  // namespace quern
