#include "support/Exceptions.h"

#include "platform/Os.h"

namespace quern {

CodeAddress CodeAddress::Here() { return CodeAddress(__builtin_return_address(0)); }

// A return address points after the call; the call itself is one byte back,
// which keeps a call that never returns inside its own function.
std::uintptr_t CodeAddress::ImageOffset() const {
  return pc_ == nullptr ? 0 : os::ImageOffset(static_cast<const char*>(pc_) - 1);
}

std::string Format(const char* pattern, std::initializer_list<std::string> texts) {
  std::string result;
  auto next = texts.begin();
  for (const char* p = pattern; *p != '\0'; ++p) {
    if (p[0] == '%' && (p[1] == 's' || p[1] == 'd') && next != texts.end()) {
      result += *next++;
      ++p;
    } else {
      result += *p;
    }
  }
  return result;
}

std::string AssertionMessage(const std::string& text, const char* unit, int line) {
  return Format("%s (%s, line %d)", {text, unit, std::to_string(line)});
}

void Assert(bool condition, const char* text, const char* unit, int line) {
  if (!condition) {
    throw EAssertionFailed(AssertionMessage(text, unit, line),
                           CodeAddress(__builtin_return_address(0)));
  }
}

}  // namespace quern
