#include "driver/CommandTools.h"

#include <array>
#include <cstdio>

#include "platform/Os.h"
#include "support/KvStrUtils.h"

namespace quern {

namespace {

constexpr auto kProgressDelay = std::chrono::milliseconds(500);
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

// Windows opens a device for these names whatever extension follows and
// whatever spaces end the part before it: "con .txt" is the console.
bool IsReservedDeviceName(const std::string& name) {
  static constexpr std::array<const char*, 6> kPlain = {"CON", "PRN",    "AUX",
                                                        "NUL", "CONIN$", "CONOUT$"};
  std::string base = name.substr(0, name.find('.'));
  base.erase(base.find_last_not_of(' ') + 1);
  for (const char* reserved : kPlain) {
    if (SameText(base, reserved)) return true;
  }
  if (base.size() != 4) return false;
  // Digits 1 to 9, and the superscripts 1, 2 and 3 of the Windows code page.
  const auto digit = static_cast<unsigned char>(base[3]);
  const bool numbered =
      (digit >= '1' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
  return numbered && (SameText(base.substr(0, 3), "COM") || SameText(base.substr(0, 3), "LPT"));
}

}  // namespace

void Print(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void Complain(const std::string& subject, const std::string& text) {
  std::fflush(stdout);
  os::WriteStandardError(std::string(kCommandName) + ": " + subject + ": " + text + "\n");
}

std::string Reason(const Exception& failure) {
  if (const auto* damaged = dynamic_cast<const EDamagedArchive*>(&failure)) {
    return damaged->Detail();
  }
  return failure.Message();
}

void UseExisting(TLOD& archive, const std::string& path) {
  if (!os::FileExists(path)) {
    throw Exception(os::PathExists(path) ? messages::kArchiveNotAFile : messages::kNoSuchArchive);
  }
  archive.FileName = os::FullPathName(path);
  archive.RequireSignature = true;
}

std::string Printable(const std::string& name) {
  std::string shown;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 32 && byte != 127) {
      shown += c;
      continue;
    }
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
    shown += escaped;
  }
  return shown;
}

std::string UnsafeFileNameReason(const std::string& name) {
  if (name.empty()) return "its name is empty";
  if (name == "." || name == "..") return "its name is \"" + name + "\"";
  for (const char c : name) {
    if (c == '/' || c == '\\' || c == ':') return std::string("its name holds \"") + c + "\"";
    if (static_cast<unsigned char>(c) < 32 || c == 127) return "its name holds a control byte";
  }
  if (IsReservedDeviceName(name)) return "its name is a reserved device name on Windows";
  return "";
}

Progress::Progress(std::string what)
    : what_(std::move(what)),
      terminal_(os::StandardErrorIsTerminal()),
      start_(std::chrono::steady_clock::now()),
      last_(start_) {}

Progress::~Progress() {
  if (shown_) os::WriteStandardError("\r" + std::string(what_.size() + 24, ' ') + "\r");
}

void Progress::Update(std::int64_t done, std::int64_t total) {
  if (!terminal_ || total <= 0) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - start_ < kProgressDelay || now - last_ < kProgressInterval) return;
  last_ = now;
  shown_ = true;
  const auto percent = static_cast<int>(done * 100 / total);
  os::WriteStandardError("\r" + what_ + ": " + std::to_string(percent) + "%");
}

}  // namespace quern
