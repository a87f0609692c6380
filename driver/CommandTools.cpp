#include "driver/CommandTools.h"

#include <cstdio>

#include "platform/Os.h"

namespace quern {

namespace {

constexpr auto kProgressDelay = std::chrono::milliseconds(500);
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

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
    throw Exception(os::PathExists(path) ? "not a file" : "no such archive");
  }
  archive.FileName = os::FullPathName(path);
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
