// The exception classes of the class library that the system raises, and the
// code address every failure carries for the report.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>

namespace quern {

// Where in the code a failure was raised. Taken with Here() in a default
// argument, so it is evaluated in the function that raises.
class CodeAddress {
 public:
  // The address inside the calling function, just after the call.
  [[gnu::noinline]] static CodeAddress Here();

  constexpr CodeAddress() = default;
  constexpr explicit CodeAddress(const void* pc) : pc_(pc) {}

  // The offset inside the executable image, stable from run to run: what
  // addr2line takes. 0 when the address is unknown.
  std::uintptr_t ImageOffset() const;

 private:
  const void* pc_ = nullptr;
};

// The common base: a message and the address at which it was raised.
class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message, CodeAddress at = CodeAddress::Here())
      : std::runtime_error(message), at_(at) {}

  std::string Message() const { return what(); }
  CodeAddress At() const { return at_; }

 private:
  CodeAddress at_;
};

// Declares an exception class that only names a kind of failure.
#define QUERN_EXCEPTION_CLASS(Name, Base)                                           \
  class Name : public Base {                                                        \
   public:                                                                          \
    explicit Name(const std::string& message, CodeAddress at = CodeAddress::Here()) \
        : Base(message, at) {}                                                      \
  }

QUERN_EXCEPTION_CLASS(EStreamError, Exception);
QUERN_EXCEPTION_CLASS(EReadError, EStreamError);
QUERN_EXCEPTION_CLASS(EWriteError, EStreamError);
QUERN_EXCEPTION_CLASS(EFOpenError, EStreamError);
QUERN_EXCEPTION_CLASS(EFCreateError, EStreamError);
QUERN_EXCEPTION_CLASS(ERangeError, Exception);
QUERN_EXCEPTION_CLASS(EOutOfMemory, Exception);
QUERN_EXCEPTION_CLASS(EConvertError, Exception);
QUERN_EXCEPTION_CLASS(EInvalidGraphic, Exception);
QUERN_EXCEPTION_CLASS(EInvalidGraphicOperation, Exception);
QUERN_EXCEPTION_CLASS(EAssertionFailed, Exception);

// A failed system call: the system's error code (0 when it reported none).
class EOSError : public Exception {
 public:
  EOSError(const std::string& message, std::uint32_t error_code,
           CodeAddress at = CodeAddress::Here())
      : Exception(message, at), error_code_(error_code) {}

  std::uint32_t ErrorCode() const { return error_code_; }

 private:
  std::uint32_t error_code_;
};

namespace messages {
inline constexpr char kStreamRead[] = "Stream read error";
inline constexpr char kStreamWrite[] = "Stream write error";
inline constexpr char kRangeCheck[] = "Range check error";
inline constexpr char kOutOfMemory[] = "Out of memory";
inline constexpr char kAssertionFailure[] = "Assertion failure";
}  // namespace messages

// Fills a message pattern's "%s" and "%d" places, in order, with the texts
// given (numbers already written out).
std::string Format(const char* pattern, std::initializer_list<std::string> texts);

// "%s (%s, line %d)": an assertion's text, the unit that checks it and the
// line the unit names for it.
std::string AssertionMessage(const std::string& text, const char* unit, int line);

// Raises EAssertionFailed with AssertionMessage(text, unit, line) unless
// condition holds. The address is the caller's.
[[gnu::noinline]] void Assert(bool condition, const char* text, const char* unit, int line);

}  // namespace quern
