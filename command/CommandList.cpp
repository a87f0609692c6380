/*
 * Prints what an archive holds as bare names, as a table closed by a summary line, or as one JSON
 * document. ListCommand opens the archive first, since everything after it reads the entry table,
 * the header and the file size. Summarise works out the totals for both the table and the JSON, so
 * the two agree.
 */
#include <algorithm>
#include <cstdio>

#include "command/CommandTools.h"
#include "command/Json.h"
#include "command/Output.h"
#include "command/TargetArchive.h"
#include "tool/Run.h"

namespace quern {

namespace {

// free_slots counts whole records. Bytes that two entries share count twice in data_bytes but only
// once as covered when unused_bytes is worked out.
struct Summary {
  std::int64_t free_slots = 0;
  std::int64_t data_bytes = 0;
  std::int64_t unused_bytes = 0;
};

// The bytes no entry uses are those after the table's room that no entry's
// stored bytes cover.
Summary Summarise(const TLOD& archive) {
  Summary summary;
  const std::int64_t room_end = archive.TableRoomEnd();
  const std::int64_t table_end = kTableOffset + archive.Header.Count * TLodEntry::kEncodedLength;
  // The division drops a part record: room for two and a half more gives 2.
  summary.free_slots =
      std::max<std::int64_t>(0, (room_end - table_end) / TLodEntry::kEncodedLength);
  std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
  for (const TLodEntry& entry : archive.Entries) {
    summary.data_bytes += entry.StoredLength();
    if (entry.StoredLength() > 0)
      ranges.emplace_back(entry.Offset, entry.Offset + entry.StoredLength());
  }
  // The sweep below needs the ranges in order of their start, as it only remembers how far it has
  // got.
  std::sort(ranges.begin(), ranges.end());
  std::int64_t covered = 0;
  std::int64_t reached = room_end;
  for (const auto& [begin, end] : ranges) {
    // Counts only what lies past reached, so overlaps count once and a range inside an earlier one
    // adds 0. With room_end 1000, ranges 900-1100, 1050-1200 and 1300-1400 add 100 each; a file of
    // 1500 bytes then has 200 unused.
    covered += std::max<std::int64_t>(0, end - std::max(begin, reached));
    reached = std::max(reached, end);
  }
  // Ranges that run past the end of the file could take this below zero.
  summary.unused_bytes = std::max<std::int64_t>(0, archive.FileSize() - room_end - covered);
  return summary;
}

std::string Ratio(const TLodEntry& entry) {
  // An empty entry has no ratio, and the division below needs a size other than 0.
  if (entry.Size == 0) return "-";
  char text[32];
  std::snprintf(
      text, sizeof text, "%.1f%%",
      100.0 * static_cast<double>(entry.StoredLength()) / static_cast<double>(entry.Size));
  return text;
}

// The long listing's line of an entry: its name padded to the width it is
// shown at, where PrintLine escapes the bytes a terminal would act on.
std::string LongLine(const TLodEntry& entry) {
  std::string name = entry.NameText();
  const std::size_t shown = Printable(name).size();
  // The test guards the unsigned subtraction, which would wrap round to a huge count for a name
  // shown wider than the column.
  if (shown < TLodEntry::kNameLength - 1) name.append(TLodEntry::kNameLength - 1 - shown, ' ');
  char line[160];
  std::snprintf(line, sizeof line, "%s %10d %10d %10lld %7s %10d", name.c_str(), entry.FileType,
                entry.Size, static_cast<long long>(entry.StoredLength()), Ratio(entry).c_str(),
                entry.Offset);
  return line;
}

std::string SummaryLine(const TLOD& archive) {
  const Summary summary = Summarise(archive);
  char line[256];
  std::snprintf(line, sizeof line,
                "%d %s, %lld free record slots, %lld bytes of data, %lld bytes no entry uses",
                archive.Header.Count, archive.Header.Count == 1 ? "entry" : "entries",
                static_cast<long long>(summary.free_slots),
                static_cast<long long>(summary.data_bytes),
                static_cast<long long>(summary.unused_bytes));
  return line;
}

// Values go in as finished JSON text, so only the name needs quoting. A PackedSize of 0 means the
// entry is stored unpacked.
std::string JsonEntry(const TLodEntry& entry) {
  return JsonObject({{"name", JsonString(entry.NameText())},
                     {"type", std::to_string(entry.FileType)},
                     {"size", std::to_string(entry.Size)},
                     {"stored", std::to_string(entry.StoredLength())},
                     {"packed", entry.PackedSize != 0 ? "true" : "false"},
                     {"offset", std::to_string(entry.Offset)}});
}

// The whole listing as one JSON document, for scripts.
void PrintListJson(const TLOD& archive, const std::string& name) {
  const Summary summary = Summarise(archive);
  JsonDocument document;
  document.Field("archive", JsonString(name));
  std::vector<std::string> entries;
  for (const TLodEntry& entry : archive.Entries) entries.push_back(JsonEntry(entry));
  document.List("entries", entries);
  document.Field("free_record_slots", std::to_string(summary.free_slots));
  document.Field("data_bytes", std::to_string(summary.data_bytes));
  document.Field("unused_bytes", std::to_string(summary.unused_bytes));
  PrintJson(document.Text());
}

}  // namespace

int ListCommand(const CommandOptions& options) {
  TLOD archive;
  UseExisting(archive, options.archive);
  archive.Open();
  // Tested before the long listing, so with both options set no table line mixes with the
  // document.
  if (options.json) {
    PrintListJson(archive, options.archive);
    return kExitSuccess;
  }
  if (options.long_listing) {
    char head[160];
    // These widths repeat those in LongLine; change both together or the columns part.
    std::snprintf(head, sizeof head, "%-15s %10s %10s %10s %7s %10s", "name", "type", "size",
                  "stored", "ratio", "offset");
    PrintLine(head);
  }
  for (const TLodEntry& entry : archive.Entries) {
    PrintLine(options.long_listing ? LongLine(entry) : entry.NameText());
  }
  if (options.long_listing) PrintLine(SummaryLine(archive));
  return kExitSuccess;
}

}  // namespace quern
