/*
 * Checks names before they go into an archive or become files, and finds names that would collide.
 * The checks on a single name answer a reason as text, with "" meaning that the name passes, so
 * callers can test and print the same value. Collisions are looked for against an archive's
 * entries (TwinProblem), within a batch of entries (EarlierTwins) and within a list of files
 * (RefuseSameEntries).
 */
#include "command/EntryNames.h"

#include <map>
#include <string_view>

#include "command/Output.h"
#include "lod/LodFileNames.h"
#include "support/KvStrUtils.h"
#include "support/SafeFileNames.h"

namespace quern {

std::string EntryNameProblem(const std::string& name) {
  for (const char c : name) {
    // Where char is signed, bytes from 128 up would be negative and pass for control bytes without
    // this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || c == ':' || byte < 32 || byte == 127) {
      return UnsafeFileNameReason(name);
    }
  }
  if (name.empty() || name == "." || name == "..") return UnsafeFileNameReason(name);
  // The limit leaves room for an ending NUL: 15 bytes pass, 16 are refused.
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
  // The empty test must come first, as back() on an empty string is undefined.
  if (!name.empty() && (name.back() == '.' || name.back() == ' ')) {
    return "its name ends in a dot or a space, which Windows drops";
  }
  return "";
}

std::string TwinProblem(const TLOD& archive, const std::string& name, bool picture,
                        const std::vector<std::int32_t>& except) {
  const std::int32_t twin = archive.FileNameTwin(name, picture, except);
  if (twin < 0) return "";
  return Format(messages::kTwinName,
                {Printable(archive.Entries[static_cast<std::size_t>(twin)].NameText())});
}

std::vector<std::int32_t> EarlierTwins(const std::vector<NamedEntry>& entries) {
  TFileNameClashes clashes;
  std::vector<std::int32_t> twins;
  for (const NamedEntry& entry : entries) {
    const FileKeys keys = FileKeysOf(entry.name, entry.picture);
    // The size before the push is this entry's own index, so answers line up with entries: two
    // that share a file name give -1, 0.
    twins.push_back(
        clashes.Add(static_cast<std::int32_t>(twins.size()), {keys.backup, keys.extracted}));
  }
  return twins;
}

NameKey KeyOf(const TLodEntry& record) {
  // Starts as all zeros and copying stops at the first NUL, so leftover bytes behind a name never
  // make equal names differ.
  NameKey key{};
  for (std::size_t i = 0; i < key.size() && record.Name[i] != 0; ++i) {
    key[i] = FoldAscii(record.Name[i]);
  }
  return key;
}

bool RefuseSameEntries(const std::string& subject, const std::vector<std::string>& files,
                       const std::function<std::string(const std::string&)>& entry_of,
                       const char* format) {
  std::map<std::string, std::string> seen;
  bool refused = false;
  for (const std::string& file : files) {
    const std::string entry = entry_of(file);
    if (entry.empty()) continue;
    // emplace keeps the file already there, so three files for one entry give two complaints, both
    // naming the first.
    const auto [first, fresh] = seen.emplace(FoldAsciiText(entry), file);
    if (fresh) continue;
    Complain(subject, Format(format, {first->second, file, entry}));
    refused = true;
  }
  return refused;
}

}  // namespace quern
