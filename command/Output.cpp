/*
 * Escapes text for the terminal and writes it out, lines to standard output and complaints to
 * standard error. A Progress registers itself in shown_progress when it draws, so that PrintLine
 * and Complain can wipe its line first. Complaints are also kept, unescaped, for ComplaintsSoFar.
 */
#include "command/Output.h"

#include <cstdio>

#include "platform/Os.h"

namespace quern {

namespace {

constexpr auto kProgressDelay = std::chrono::milliseconds(500);
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

// The progress line on the terminal now, if any: what Print and Complain
// clear before they write.
Progress* shown_progress = nullptr;

// Everything Complain has said, a line each.
std::string complaints;

}  // namespace

std::string Printable(const std::string& text) {
  std::string shown;
  shown.reserve(text.size());
  // Bytes that are shown as they are go in runs.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 32 && byte != 127 && (byte < 0x80 || byte > 0x9F)) continue;
    // For "a\nb" this appends "a" at i = 1, then \x0A follows and run becomes 2; the "b" is left
    // to the append after the loop.
    shown.append(text, run, i - run);
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
    shown += escaped;
    run = i + 1;
  }
  shown.append(text, run);
  return shown;
}

void PrintLine(const std::string& line) {
  if (shown_progress != nullptr) shown_progress->Clear();
  std::string shown = Printable(line);
  shown += '\n';
  std::fwrite(shown.data(), 1, shown.size(), stdout);
}

void Complain(const std::string& subject, const std::string& text) {
  if (shown_progress != nullptr) shown_progress->Clear();
  // Lines still buffered for standard output must come out before the complaint where both streams
  // share a terminal.
  std::fflush(stdout);
  complaints += (complaints.empty() ? "" : "\n") + subject + ": " + text;
  os::WriteStandardError(std::string(kCommandName) + ": " + Printable(subject) + ": " +
                         Printable(text) + "\n");
}

std::string ComplaintsSoFar() { return complaints; }

Progress::Progress(std::string what)
    : what_(std::move(what)),
      terminal_(os::StandardErrorIsTerminal()),
      start_(std::chrono::steady_clock::now()),
      last_(start_) {}

// Clearing here also keeps shown_progress from pointing at a destroyed object.
Progress::~Progress() { Clear(); }

void Progress::Clear() {
  if (shown_progress == this) shown_progress = nullptr;
  if (!shown_) return;
  shown_ = false;
  // The blanks must cover the longest text drawn: "checking: 100%" takes 14 columns, and 8 + 24 =
  // 32 are wiped.
  os::WriteStandardError("\r" + std::string(what_.size() + 24, ' ') + "\r");
}

void Progress::Update(std::int64_t done, std::int64_t total) {
  if (!terminal_ || total <= 0) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - start_ < kProgressDelay || now - last_ < kProgressInterval) return;
  last_ = now;
  shown_ = true;
  shown_progress = this;
  // Multiplying first keeps the fraction: 1 of 3 gives 33, not 0.
  const auto percent = static_cast<int>(done * 100 / total);
  os::WriteStandardError("\r" + what_ + ": " + std::to_string(percent) + "%");
}

}  // namespace quern
