// How the quernpack command speaks: every line it prints, every complaint and
// the progress line go through here, and every name and path in them is shown
// as Printable shows it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace quern {

inline constexpr char kCommandName[] = "quernpack";

// The text as it may be shown on a terminal: control bytes, C0 (line ends
// too), DEL and C1 (0x80-0x9F, which a terminal may act on too), as \xNN.
// PrintLine and Complain show everything through it.
std::string Printable(const std::string& text);

// Everything the command says goes through these two, which show every name
// and path in it as Printable does: callers pass names as they are.
// Writes line (without its line end) and a line end to standard output.
void PrintLine(const std::string& line);
// "quernpack: SUBJECT: TEXT" on standard error, as one line.
void Complain(const std::string& subject, const std::string& text);
// What Complain has said in this run, as "SUBJECT: TEXT" lines, unescaped:
// what the JSON document of a command that failed holds.
std::string ComplaintsSoFar();

// A progress line on standard error, shown only when that is a terminal and
// the work has taken half a second; cleared when the object goes, and
// before anything else the command prints (Print, Complain) meanwhile.
class Progress {
 public:
  explicit Progress(std::string what);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  void Update(std::int64_t done, std::int64_t total);
  // Takes the line off the terminal; the next Update shows it again.
  void Clear();

 private:
  std::string what_;
  bool terminal_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace quern
