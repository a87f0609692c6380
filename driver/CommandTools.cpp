/*
 * Helpers between the command line and the archive: they check the archive's path, turn arguments
 * and patterns into files or entry indexes, and write text for people or for JSON. UseExisting
 * only prepares the archive object, so it has to be opened before SelectEntries can read its
 * header and entries. A pattern that matches nothing is reported and counted through a pointer
 * while the work goes on; a bad archive path raises instead.
 */
#include "driver/CommandTools.h"

#include <algorithm>
#include <cstdio>

#include "lod/LodPictures.h"
#include "platform/Os.h"
#include "support/KvStrUtils.h"

namespace quern {

namespace {

// Work done within the delay draws nothing; after it, the interval holds redraws to about ten a
// second.
constexpr auto kProgressDelay = std::chrono::milliseconds(500);
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

}  // namespace

void Print(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void Complain(const std::string& subject, const std::string& text) {
  // Text still buffered for standard output goes first, so the message follows it where both
  // streams share a terminal.
  std::fflush(stdout);
  os::WriteStandardError(std::string(kCommandName) + ": " + subject + ": " + text + "\n");
}

// The casts look at the dynamic type, so pass the exception as caught by reference; a copy made as
// Exception would lose the special texts.
std::string Reason(const Exception& failure) {
  if (const auto* damaged = dynamic_cast<const EDamagedArchive*>(&failure)) {
    return damaged->Detail();
  }
  if (dynamic_cast<const EPictureBackupError*>(&failure) != nullptr) {
    return failure.Message() + messages::kNoBackupOption;
  }
  return failure.Message();
}

void UseExisting(TLOD& archive, const std::string& path) {
  if (!os::FileExists(path)) {
    // Something that exists but is no file, such as a folder, gets its own message.
    throw Exception(os::PathExists(path) ? messages::kArchiveNotAFile : messages::kNoSuchArchive);
  }
  archive.FileName = os::FullPathName(path);
  archive.RequireSignature = true;
}

std::string Printable(const std::string& name) {
  std::string shown;
  for (const char c : name) {
    // Where char is signed, bytes from 128 would be negative and be escaped as well; unsigned,
    // they pass through unchanged. A tab becomes \x09.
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

namespace {

void AddFolder(const std::string& folder, bool recursive, std::vector<std::string>* files) {
  std::vector<std::string> names = os::DirectoryEntries(folder);
  // Sorting makes the order independent of how the system lists the folder.
  std::sort(names.begin(), names.end());
  std::string prefix = folder;
  if (!os::IsPathDelimiter(prefix.back())) prefix += os::PathDelimiter();
  for (const std::string& name : names) {
    const std::string path = prefix + name;
    // A link to a folder is neither listed nor followed, so one that points to a parent cannot
    // make the recursion endless.
    if (!os::DirectoryExists(path)) {
      files->push_back(path);
    } else if (recursive && !os::IsLink(path)) {
      AddFolder(path, recursive, files);
    }
  }
}

}  // namespace

std::vector<std::string> FilesToStore(const std::vector<std::string>& arguments, bool recursive) {
  std::vector<std::string> files;
  for (const std::string& argument : arguments) {
    if (os::DirectoryExists(argument)) {
      AddFolder(argument, recursive, &files);
    } else {
      files.push_back(argument);
    }
  }
  return files;
}

std::string JsonString(const std::string& text) {
  std::string json = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      json += '\\';
      json += c;
    } else if (byte >= 32 && byte < 127) {
      json += c;
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04X", byte);
      json += escaped;
    }
  }
  return json + "\"";
}

std::string UnstorableNameReason(const std::string& name) {
  if (name.empty()) return "an entry name must not be empty";
  if (name.size() >= TLodEntry::kNameLength) return "entry names hold at most 15 bytes";
  for (const char c : name) {
    if (c == '/' || c == '\\' || c == ':') {
      return std::string("an entry name must not hold \"") + c + "\"";
    }
    if (static_cast<unsigned char>(c) < 32 || c == 127) {
      return "an entry name must not hold a control byte";
    }
  }
  return "";
}

// Indexes come back in archive order, once each however many patterns match; without patterns
// every entry is chosen.
std::vector<std::int32_t> SelectEntries(const TLOD& archive,
                                        const std::vector<std::string>& patterns,
                                        const std::string& subject, int* failures) {
  std::vector<bool> used(patterns.size(), false);
  std::vector<std::int32_t> chosen;
  for (std::int32_t i = 0; i < archive.Header.Count; ++i) {
    const std::string name = archive.Entries[static_cast<std::size_t>(i)].NameText();
    bool match = patterns.empty();
    for (std::size_t p = 0; p < patterns.size(); ++p) {
      // No early exit on a match: with "a*" and "*.def", the entry a.def must mark both as used,
      // or the second could be reported as matching nothing.
      if (MatchesWildcard(name, patterns[p])) match = used[p] = true;
    }
    if (match) chosen.push_back(i);
  }
  for (std::size_t p = 0; p < patterns.size(); ++p) {
    if (used[p]) continue;
    Complain(subject, "no entry matches \"" + Printable(patterns[p]) + "\"");
    ++*failures;
  }
  return chosen;
}

Progress::Progress(std::string what)
    : what_(std::move(what)),
      terminal_(os::StandardErrorIsTerminal()),
      start_(std::chrono::steady_clock::now()),
      last_(start_) {}

Progress::~Progress() {
  // The blanks outlast the longest line: "checking: 100%" takes 14 columns, and 8 + 24 = 32 are
  // cleared.
  if (shown_) os::WriteStandardError("\r" + std::string(what_.size() + 24, ' ') + "\r");
}

void Progress::Update(std::int64_t done, std::int64_t total) {
  if (!terminal_ || total <= 0) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - start_ < kProgressDelay || now - last_ < kProgressInterval) return;
  last_ = now;
  shown_ = true;
  // Multiplying first keeps the fraction: 1 of 3 gives 33, where dividing first would give 0.
  const auto percent = static_cast<int>(done * 100 / total);
  os::WriteStandardError("\r" + what_ + ": " + std::to_string(percent) + "%");
}

}  // namespace quern
