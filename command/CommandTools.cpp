#include "command/CommandTools.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>

#include "images/BmpCodec.h"
#include "images/KvJvPcx.h"
#include "images/PictureEntry.h"
#include "lod/LodJournal.h"
#include "lod/LodPictures.h"
#include "platform/Os.h"
#include "support/KvStrUtils.h"
#include "support/KvSysUtils.h"
#include "tool/StoredForm.h"

namespace quern {

namespace {

constexpr auto kProgressDelay = std::chrono::milliseconds(500);
constexpr auto kProgressInterval = std::chrono::milliseconds(100);
constexpr std::size_t kMaxSuggestions = 3;

// The progress line on the terminal now, if any: what Print and Complain
// clear before they write.
Progress* shown_progress = nullptr;

// Whether pattern selects the entry: by its name, or, for a picture, by the
// name extract gives its file (".bmp", or ".pcx" with --pcx).
bool Selects(const std::string& pattern, const TLodEntry& entry, const std::string& name) {
  if (MatchesWildcard(name, pattern)) return true;
  const std::string extension = ExtractFileExt(pattern);
  if (!IsPicture(entry) || !(SameText(extension, ".bmp") || SameText(extension, ".pcx"))) {
    return false;
  }
  return MatchesWildcard(name, ChangeFileExt(pattern, ".pcx"));
}

char LowerLetter(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The edits (insert, delete, replace a byte) that turn a into b, ignoring the
// case of A-Z.
std::size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      const std::size_t replace =
          diagonal + (LowerLetter(a[i - 1]) == LowerLetter(b[j - 1]) ? 0 : 1);
      row[j] = std::min({above + 1, row[j - 1] + 1, replace});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// Up to kMaxSuggestions entry names nearest to pattern, nearest first, as
// "a.txt, b.txt"; "" when none is near (more edits than a third of the
// pattern, and at least 2, away).
std::string NearestNames(const TLOD& archive, const std::string& pattern) {
  const std::size_t limit = std::max<std::size_t>(2, pattern.size() / 3);
  std::vector<std::pair<std::size_t, std::string>> near;
  for (const TLodEntry& entry : archive.Entries) {
    const std::string name = entry.NameText();
    const std::size_t distance = EditDistance(pattern, name);
    if (distance <= limit) near.emplace_back(distance, name);
  }
  std::sort(near.begin(), near.end());
  std::string names;
  for (std::size_t i = 0; i < near.size() && i < kMaxSuggestions; ++i) {
    names += (i > 0 ? ", " : "") + near[i].second;
  }
  return names;
}

}  // namespace

void PrintLine(const std::string& line) {
  if (shown_progress != nullptr) shown_progress->Clear();
  const std::string shown = Printable(line) + "\n";
  std::fwrite(shown.data(), 1, shown.size(), stdout);
}

void Complain(const std::string& subject, const std::string& text) {
  if (shown_progress != nullptr) shown_progress->Clear();
  std::fflush(stdout);
  os::WriteStandardError(std::string(kCommandName) + ": " + Printable(subject) + ": " +
                         Printable(text) + "\n");
}

void PrintJson(const std::string& document) {
  std::size_t start = 0;
  while (start < document.size()) {
    const std::size_t end = std::min(document.find('\n', start), document.size());
    PrintLine(document.substr(start, end - start));
    start = end + 1;
  }
}

std::string Reason(const Exception& failure) {
  if (const auto* damaged = dynamic_cast<const EDamagedArchive*>(&failure)) {
    const bool backup = dynamic_cast<const EDamagedBackup*>(&failure) != nullptr;
    return damaged->Detail() + (backup ? messages::kNoBackupOption : "");
  }
  if (dynamic_cast<const EPictureBackupError*>(&failure) != nullptr ||
      dynamic_cast<const EBackupRefused*>(&failure) != nullptr) {
    return failure.Message() + messages::kNoBackupOption;
  }
  return failure.Message();
}

std::string BackupNote(const std::string& backup, const CommandOptions& options) {
  if (!backup.empty()) return ", backup " + backup;
  return options.no_backup ? "" : std::string("; ") + messages::kNotBackedUpOlderKept;
}

void UseExisting(TLOD& archive, const std::string& path) {
  if (!os::FileExists(path)) {
    throw Exception(os::PathExists(path) ? messages::kArchiveNotAFile : messages::kNoSuchArchive);
  }
  archive.FileName = os::FullPathName(path);
  archive.RequireSignature = true;
}

TargetArchive::TargetArchive(TLOD& archive, const std::string& path)
    : archive_(archive), path_(os::FullPathName(path)) {
  if (os::PathExists(path)) {
    UseExisting(archive, path);
    archive.Open();
    return;
  }
  archive.RequireSignature = true;
  temporary_ = WriteEmptyLodBeside(path_);
  archive.FileName = temporary_;
  archive.Open();
}

TargetArchive::~TargetArchive() {
  if (temporary_.empty()) return;
  os::RemoveFile(temporary_);
  os::RemoveFile(JournalPath(temporary_));
}

void TargetArchive::Place() {
  if (temporary_.empty()) return;
  if (!os::FileExists(temporary_)) {
    // An update of another archive in the folder (where an object package
    // goes, say) sweeps the temporary file away while nothing holds it; it
    // held no entry then, unless this run stored some just now.
    if (archive_.FileName == temporary_ && archive_.Header.Count > 0) {
      throw Exception(messages::kNewArchiveLost);
    }
    temporary_ = WriteEmptyLodBeside(path_);
    return;
  }
  // Read from the file: the object may have moved on to another archive.
  TLOD built;
  built.FileName = temporary_;
  built.RequireSignature = true;
  built.Open();
  if (built.Header.Count == 0) return;
  if (!MoveToNewName(temporary_, path_)) throw Exception(messages::kNewArchiveTaken);
  if (archive_.FileName == temporary_) archive_.FileName = path_;
  temporary_.clear();
}

// Why a file could not be stored, for a person.
std::string FileReason(const std::string& file, const Exception& failure) {
  const std::string extension = ExtractFileExt(file);
  if (dynamic_cast<const EEmptyPicture*>(&failure) != nullptr) return messages::kPictureHasNoPixels;
  if (dynamic_cast<const EBmpTooShort*>(&failure) != nullptr) return messages::kBmpTooShort;
  if (dynamic_cast<const EInvalidGraphic*>(&failure) != nullptr && SameText(extension, ".bmp")) {
    return "not a BMP file (" + failure.Message() + ")";
  }
  if (dynamic_cast<const EPcxError*>(&failure) != nullptr) {
    return "not a PCX file that can be read (" + failure.Message() + ")";
  }
  return Reason(failure);
}

std::string Printable(const std::string& text) {
  std::string shown;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 32 && byte != 127 && (byte < 0x80 || byte > 0x9F)) {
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
      Complain(Printable(path), messages::kLinkLeftOut);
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

bool ReportOverlaps(const TLOD& archive, const std::vector<std::int32_t>& chosen,
                    const std::string& subject) {
  const auto overlaps = OverlappingRecords(archive.Entries);
  if (overlaps.empty()) return false;
  std::unordered_set<const TLodEntry*> wanted;
  for (const std::int32_t index : chosen) {
    wanted.insert(&archive.Entries[static_cast<std::size_t>(index)]);
  }
  bool found = false;
  for (const auto& [first, second] : overlaps) {
    if (wanted.count(first) == 0 && wanted.count(second) == 0) continue;
    Complain(subject, Format(messages::kOverlap,
                             {Printable(first->NameText()), Printable(second->NameText())}));
    found = true;
  }
  return found;
}

bool ReportOverlaps(const TLOD& archive, const std::string& subject) {
  std::vector<std::int32_t> every(static_cast<std::size_t>(archive.Header.Count));
  for (std::size_t i = 0; i < every.size(); ++i) every[i] = static_cast<std::int32_t>(i);
  return ReportOverlaps(archive, every, subject);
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

bool IsPicture(const TLodEntry& entry) { return IsPictureType(entry.FileType); }

bool IsPictureType(std::int32_t type) {
  return type == picture::kType8bit || type == picture::kType24bit;
}

std::string TwinProblem(const TLOD& archive, const std::string& name, bool picture,
                        const std::vector<std::int32_t>& except) {
  const std::int32_t twin = archive.FileNameTwin(name, picture, except);
  if (twin < 0) return "";
  return Format(messages::kTwinName,
                {Printable(archive.Entries[static_cast<std::size_t>(twin)].NameText())});
}

std::vector<std::int32_t> EarlierTwins(const std::vector<NamedEntry>& entries) {
  std::unordered_map<std::string, std::int32_t> backups;
  std::unordered_map<std::string, std::int32_t> extracted;
  std::vector<std::int32_t> twins;
  for (const NamedEntry& entry : entries) {
    const auto index = static_cast<std::int32_t>(twins.size());
    const auto backup = backups.emplace(FoldAsciiText(TLOD::BackupFileName(entry.name)), index);
    const auto file =
        extracted.emplace(FoldAsciiText(TLOD::ExtractedFileName(entry.name, entry.picture)), index);
    twins.push_back(!backup.second ? backup.first->second
                    : !file.second ? file.first->second
                                   : -1);
  }
  return twins;
}

std::vector<std::int32_t> SelectEntries(const TLOD& archive,
                                        const std::vector<std::string>& patterns,
                                        const std::string& subject, int* failures) {
  std::vector<bool> used(patterns.size(), false);
  std::vector<std::int32_t> chosen;
  for (std::int32_t i = 0; i < archive.Header.Count; ++i) {
    const TLodEntry& entry = archive.Entries[static_cast<std::size_t>(i)];
    const std::string name = entry.NameText();
    bool match = patterns.empty();
    for (std::size_t p = 0; p < patterns.size(); ++p) {
      if (Selects(patterns[p], entry, name)) match = used[p] = true;
    }
    if (match) chosen.push_back(i);
  }
  for (std::size_t p = 0; p < patterns.size(); ++p) {
    if (used[p]) continue;
    const std::string nearest = NearestNames(archive, patterns[p]);
    Complain(subject, Format(messages::kNoEntryMatches, {patterns[p]}) +
                          (nearest.empty() ? "" : Format(messages::kNearestNames, {nearest})));
    ++*failures;
  }
  return chosen;
}

std::string EntryNameProblem(const std::string& name) {
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || c == ':' || byte < 32 || byte == 127) {
      return UnsafeFileNameReason(name);
    }
  }
  if (name.empty() || name == "." || name == "..") return UnsafeFileNameReason(name);
  if (name.size() >= TLodEntry::kNameLength) {
    return Format(messages::kEntryNameTooLong, {name, std::to_string(name.size())});
  }
  return "";
}

std::string RefusedEntryName(const std::string& name) {
  const std::string problem = EntryNameProblem(name);
  return problem.empty() ? "" : Format(messages::kNameRefused, {problem});
}

std::string WindowsNameProblem(const std::string& name) {
  if (IsReservedDeviceName(name)) return "its name is a reserved device name on Windows";
  for (const char c : std::string_view("<>\"|?*")) {
    if (name.find(c) != std::string::npos) {
      return std::string("its name holds \"") + c + "\", which Windows does not allow";
    }
  }
  if (!name.empty() && (name.back() == '.' || name.back() == ' ')) {
    return "its name ends in a dot or a space, which Windows drops";
  }
  return "";
}

Progress::Progress(std::string what)
    : what_(std::move(what)),
      terminal_(os::StandardErrorIsTerminal()),
      start_(std::chrono::steady_clock::now()),
      last_(start_) {}

Progress::~Progress() { Clear(); }

void Progress::Clear() {
  if (shown_progress == this) shown_progress = nullptr;
  if (!shown_) return;
  shown_ = false;
  os::WriteStandardError("\r" + std::string(what_.size() + 24, ' ') + "\r");
}

void Progress::Update(std::int64_t done, std::int64_t total) {
  if (!terminal_ || total <= 0) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - start_ < kProgressDelay || now - last_ < kProgressInterval) return;
  last_ = now;
  shown_ = true;
  shown_progress = this;
  const auto percent = static_cast<int>(done * 100 / total);
  os::WriteStandardError("\r" + what_ + ": " + std::to_string(percent) + "%");
}

}  // namespace quern
