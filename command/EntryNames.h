// The rules an entry name keeps: what may be stored, what Windows can make a
// file of, and which names would share a backup or extracted file.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "lod/LOD.h"

namespace quern {

namespace messages {
inline constexpr char kTwinName[] =
    "the entry \"%s\" backs up or extracts to a file of the same name, and one file cannot "
    "hold both";
inline constexpr char kEntryNameTooLong[] =
    "its entry name \"%s\" is %s bytes long, and entry names hold at most 15 bytes";
inline constexpr char kNameRefused[] = "not stored: %s; rename the file";
}  // namespace messages

// Why name cannot be an entry's name ("" when it can): empty, "." or "..",
// a control byte, "/", "\\" or ":" in it, or longer than an entry name holds.
// Every name the command writes into an archive keeps to it.
std::string EntryNameProblem(const std::string& name);
// The same as the command's add reports it for a file: "not stored: ...".
std::string RefusedEntryName(const std::string& name);
// Why a file of this name cannot be written on Windows (a reserved device
// name, a character Windows does not allow, a trailing "." or space); "" when
// it can.
std::string WindowsNameProblem(const std::string& name);

// Why an entry name (of a picture or not) cannot join archive beside its
// entries, those at except aside: another entry's backup file or extracted
// file would have the same name (see TLOD::FileNameTwin). "" when it can.
std::string TwinProblem(const TLOD& archive, const std::string& name, bool picture,
                        const std::vector<std::int32_t>& except);

// An entry name to be stored, and whether it names a picture.
struct NamedEntry {
  std::string name;
  bool picture = false;
};
// For each of entries, the index of an earlier one whose backup file or
// extracted file would have the same name (A to Z folded), or -1: entries
// stored together must not share a file either.
std::vector<std::int32_t> EarlierTwins(const std::vector<NamedEntry>& entries);

// A record's name with A-Z folded and NULs after its end: what entries are
// matched by, in the order of their names.
using NameKey = std::array<std::uint8_t, TLodEntry::kNameLength>;
NameKey KeyOf(const TLodEntry& record);

// Complains about subject, in format's words ("%s" the first file, the
// second, the entry), of each file of files that would be the entry, A to Z
// folded, of one before it; entry_of answers a file's entry, "" for one left
// out. Answers whether any would.
bool RefuseSameEntries(const std::string& subject, const std::vector<std::string>& files,
                       const std::function<std::string(const std::string&)>& entry_of,
                       const char* format);

}  // namespace quern
