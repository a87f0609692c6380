// What the subcommands of the quernpack command share: their options, the
// way they speak to people, and the progress line.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "lod/LOD.h"
#include "support/Exceptions.h"

namespace quern {

inline constexpr char kCommandName[] = "quernpack";

struct CommandOptions {
  std::string archive;
  // Entry names or patterns (extract, remove), or files (add).
  std::vector<std::string> names;
  bool long_listing = false;
  std::string directory = ".";
  bool pcx = false;
  bool raw = false;
  bool force = false;
  bool no_backup = false;
  bool overwrite_backup = false;
  bool quiet = false;
  // diff: NEW; apply: none.
  std::string other;
  // diff: the patch to write ("" for none); apply: the patch to apply.
  std::string patch;
  bool json = false;
  bool dry_run = false;
};

// Each subcommand answers the exit status. Failures that end the whole
// command are raised; RunCommand reports them under the archive's name.
int ListCommand(const CommandOptions& options);
int ExtractCommand(const CommandOptions& options);
int AddCommand(const CommandOptions& options);
int RemoveCommand(const CommandOptions& options);
int CheckCommand(const CommandOptions& options);
int CompactCommand(const CommandOptions& options);
// diff answers 0 for the same contents, 1 for differences, 2 for trouble.
int DiffCommand(const CommandOptions& options);
int ApplyCommand(const CommandOptions& options);

// Writes text to standard output as it is.
void Print(const std::string& text);
// "quernpack: SUBJECT: TEXT" on standard error.
void Complain(const std::string& subject, const std::string& text);
// What a failure says to a person: what is wrong with a damaged archive,
// else the failure's message.
std::string Reason(const Exception& failure);

// Points archive at the existing archive file at path, which is not opened
// yet; a missing one (the command never creates one but to add to it)
// raises Exception "no such archive".
void UseExisting(TLOD& archive, const std::string& path);

// The name as it may be shown on a terminal: control bytes as \xNN.
std::string Printable(const std::string& name);

// Why name must not become a file name in a folder ("" when it may): ".",
// "..", "/", "\", ":", control bytes, and the reserved device names of
// Windows (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM1-9, LPT1-9, with any
// extension, spaces before it and in any letter case).
std::string UnsafeFileNameReason(const std::string& name);

// A progress line on standard error, shown only when that is a terminal and
// the work has taken half a second; cleared when the object goes.
class Progress {
 public:
  explicit Progress(std::string what);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  void Update(std::int64_t done, std::int64_t total);

 private:
  std::string what_;
  bool terminal_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace quern
