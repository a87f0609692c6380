#include <algorithm>
#include <cstdio>

#include "command/CommandTools.h"
#include "tool/Run.h"

namespace quern {

namespace {

// Output is gathered in blocks of this size before it is written.
constexpr std::size_t kOutputBlock = 64 * 1024;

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
  summary.free_slots =
      std::max<std::int64_t>(0, (room_end - table_end) / TLodEntry::kEncodedLength);
  std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
  for (const TLodEntry& entry : archive.Entries) {
    summary.data_bytes += entry.StoredLength();
    if (entry.StoredLength() > 0)
      ranges.emplace_back(entry.Offset, entry.Offset + entry.StoredLength());
  }
  std::sort(ranges.begin(), ranges.end());
  std::int64_t covered = 0;
  std::int64_t reached = room_end;
  for (const auto& [begin, end] : ranges) {
    covered += std::max<std::int64_t>(0, end - std::max(begin, reached));
    reached = std::max(reached, end);
  }
  summary.unused_bytes = std::max<std::int64_t>(0, archive.FileSize() - room_end - covered);
  return summary;
}

std::string Ratio(const TLodEntry& entry) {
  if (entry.Size == 0) return "-";
  char text[32];
  std::snprintf(
      text, sizeof text, "%.1f%%",
      100.0 * static_cast<double>(entry.StoredLength()) / static_cast<double>(entry.Size));
  return text;
}

void AppendLong(const TLodEntry& entry, std::string* out) {
  char line[160];
  const int n = std::snprintf(line, sizeof line, "%-15s %10d %10d %10lld %7s %10d\n",
                              Printable(entry.NameText()).c_str(), entry.FileType, entry.Size,
                              static_cast<long long>(entry.StoredLength()), Ratio(entry).c_str(),
                              entry.Offset);
  out->append(line, static_cast<std::size_t>(std::max(n, 0)));
}

std::string SummaryLine(const TLOD& archive) {
  const Summary summary = Summarise(archive);
  char line[256];
  std::snprintf(line, sizeof line,
                "%d %s, %lld free record slots, %lld bytes of data, %lld bytes no entry "
                "uses\n",
                archive.Header.Count, archive.Header.Count == 1 ? "entry" : "entries",
                static_cast<long long>(summary.free_slots),
                static_cast<long long>(summary.data_bytes),
                static_cast<long long>(summary.unused_bytes));
  return line;
}

void AppendJson(const TLodEntry& entry, bool first, std::string* out) {
  *out += first ? "\n    " : ",\n    ";
  *out += "{\"name\": " + JsonString(entry.NameText()) +
          ", \"type\": " + std::to_string(entry.FileType) +
          ", \"size\": " + std::to_string(entry.Size) +
          ", \"stored\": " + std::to_string(entry.StoredLength()) +
          ", \"packed\": " + (entry.PackedSize != 0 ? "true" : "false") +
          ", \"offset\": " + std::to_string(entry.Offset) + "}";
}

// The whole listing as one JSON document, for scripts.
void PrintJson(const TLOD& archive, const std::string& name) {
  const Summary summary = Summarise(archive);
  std::string out = "{\n  \"archive\": " + JsonString(name) + ",\n  \"entries\": [";
  bool first = true;
  for (const TLodEntry& entry : archive.Entries) {
    AppendJson(entry, first, &out);
    first = false;
    if (out.size() >= kOutputBlock) {
      Print(out);
      out.clear();
    }
  }
  out += std::string(first ? "" : "\n  ") +
         "],\n  \"free_record_slots\": " + std::to_string(summary.free_slots) +
         ",\n  \"data_bytes\": " + std::to_string(summary.data_bytes) +
         ",\n  \"unused_bytes\": " + std::to_string(summary.unused_bytes) + "\n}\n";
  Print(out);
}

}  // namespace

int ListCommand(const CommandOptions& options) {
  TLOD archive;
  UseExisting(archive, options.archive);
  archive.Open();
  if (options.json) {
    PrintJson(archive, options.archive);
    return kExitSuccess;
  }
  std::string out;
  out.reserve(kOutputBlock + 256);
  if (options.long_listing) {
    char head[160];
    std::snprintf(head, sizeof head, "%-15s %10s %10s %10s %7s %10s\n", "name", "type", "size",
                  "stored", "ratio", "offset");
    out += head;
  }
  for (const TLodEntry& entry : archive.Entries) {
    if (options.long_listing) {
      AppendLong(entry, &out);
    } else {
      out += Printable(entry.NameText());
      out += '\n';
    }
    if (out.size() >= kOutputBlock) {
      Print(out);
      out.clear();
    }
  }
  if (options.long_listing) out += SummaryLine(archive);
  Print(out);
  return kExitSuccess;
}

}  // namespace quern
