// A full reading of an archive that reports every fault it finds, for people
// who want to know whether an archive is sound (after a crash, say).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quern {

namespace messages {
inline constexpr char kCheckShortHeader[] = "the file is shorter than the 12-byte header";
inline constexpr char kCheckSignature[] = "the header does not begin with \"LOD\"";
inline constexpr char kCheckNegativeCount[] = "the header's record count %d is negative";
inline constexpr char kCheckTablePastEnd[] =
    "the table of %d records reaches past the end of the file";
inline constexpr char kCheckNoName[] = "record %d has no name";
inline constexpr char kCheckSameName[] = "entries \"%s\" and \"%s\" have the same name";
inline constexpr char kCheckOrder[] = "entry \"%s\" is out of order (after \"%s\")";
inline constexpr char kCheckPicture[] = "entry \"%s\" is not a valid picture (%s)";
}  // namespace messages

// Reads the archive at path whole: the header, the table's order and names,
// every record against the table and the file's end and against the others,
// every entry unpacking whole and sound (see UnpackEntry), and picture
// entries (types 16 and 17) decoding; entries whose stored bytes overlap are
// named, not unpacked.
// Answers one text per fault, without the archive's name; empty when the
// archive is sound. A file that is not an archive at all (see
// TLOD::RequireSignature) raises ENotAnArchive and is left as it is; else an
// update a crash left unfinished is rolled back first, as any opener does.
// Failures to read the file at all are raised, and so is an entry that this
// build cannot hold in memory to decode (EOutOfMemory).
// progress, when given, hears the entries checked so far and in all. With
// jobs above 1, entries are unpacked on that many threads, the faults
// answered the same and in the same order.
std::vector<std::string> CheckArchive(
    const std::string& path, const std::function<void(std::int64_t, std::int64_t)>& progress = {},
    int jobs = 1);

}  // namespace quern
