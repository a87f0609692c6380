/*
 * Computes the state of an archive entry (type, size and CRC-32 of its contents) and converts a
 * patch's list of changes to manifest text and back. States come from contents in memory, from a
 * piecewise reader, or from a job that unpacks stored bytes later. FormatManifest writes a rename
 * as two lines, and ParseManifest checks each line alone before FoldRenames joins such pairs
 * again, so the two sides must change together. Malformed text raises EPatchError, with the line
 * number for anything after the first line.
 */
#include "lod/LodPatch.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <map>
#include <memory>
#include <set>

#include "support/KvStrUtils.h"

namespace quern {

namespace {

// A manifest without renames is written as version 1, which every reader
// takes; one with a rename as version 2, which readers before renames refuse
// by its first line instead of misreading a line.
constexpr char kFirstLine[] = "quernpack patch 1";
constexpr char kFirstLineWithRenames[] = "quernpack patch 2";
// Names may start with this character too, as EscapeName leaves it alone: the source "<a" is
// written "<<a", and the parser strips just the first one.
constexpr char kSourceMark = '<';
constexpr char kHexDigits[] = "0123456789ABCDEF";

// Keeps the bytes 33 to 126 except '%' and writes the others as %XX, so "a b" becomes "a%20b". An
// escaped name thus holds no space or line end, on which the parser splits the text.
std::string EscapeName(const std::string& name) {
  std::string out;
  for (const char c : name) {
    // Without the unsigned cast, a byte above 127 could be negative where char is signed, and the
    // shift below would index before the digit table.
    const auto byte = static_cast<unsigned char>(c);
    if (byte > 32 && byte < 127 && byte != '%') {
      out += c;
    } else {
      out += '%';
      out += kHexDigits[byte >> 4];
      out += kHexDigits[byte & 15];
    }
  }
  return out;
}

std::string FormatState(const EntryState& state) {
  if (!state.present) return "-";
  char crc[9];
  // Takes the highest four bits first and keeps leading zeros, since State insists on eight
  // digits: 0x1A2B gives "00001A2B".
  for (int i = 0; i < 8; ++i) crc[i] = kHexDigits[(state.crc >> (28 - 4 * i)) & 15];
  crc[8] = 0;
  return std::to_string(state.type) + "," + std::to_string(state.size) + "," + crc;
}

// Reads one line's fields; each failure names the line.
class LineParser {
 public:
  explicit LineParser(int line) : line_(line) {}

  [[noreturn]] void Fail(const std::string& what) const {
    throw EPatchError(Format(messages::kPatchManifestLine, {std::to_string(line_), what}));
  }

  std::string Name(const std::string& field) const {
    std::string name;
    for (std::size_t i = 0; i < field.size(); ++i) {
      if (field[i] != '%') {
        name += field[i];
        continue;
      }
      // Both digits must lie within the field: "%2" has size 2 and fails at i = 0, while "%20" has
      // size 3 and passes.
      if (i + 2 >= field.size()) Fail("a name's %XX is cut short");
      const int high = HexValue(field[i + 1]);
      const int low = HexValue(field[i + 2]);
      if (high < 0 || low < 0) Fail("a name's %XX is not hexadecimal");
      name += static_cast<char>(high * 16 + low);
      i += 2;
    }
    // The length is checked after decoding, so an escape counts as one byte: "a%20b" has three.
    if (name.empty() || name.size() > TLodEntry::kNameLength - 1) {
      Fail("a name must have 1 to 15 bytes");
    }
    if (name.find('\0') != std::string::npos) Fail("a name holds a NUL");
    return name;
  }

  EntryState State(const std::string& field) const {
    EntryState state;
    if (field == "-") return state;
    const std::size_t first = field.find(',');
    // When there is no first comma, npos is carried over, so one test covers both missing commas.
    // A third comma ends up in the CRC text and fails its length check.
    const std::size_t second = first == std::string::npos ? first : field.find(',', first + 1);
    if (second == std::string::npos) Fail("a state is \"-\" or TYPE,SIZE,CRC");
    state.present = true;
    state.type = static_cast<std::int32_t>(Decimal(field.substr(0, first), INT32_MIN, INT32_MAX));
    state.size = static_cast<std::int32_t>(
        Decimal(field.substr(first + 1, second - first - 1), 0, INT32_MAX));
    const std::string crc = field.substr(second + 1);
    if (crc.size() != 8) Fail("a CRC has 8 hexadecimal digits");
    for (const char c : crc) {
      const int digit = HexValue(c);
      if (digit < 0) Fail("a CRC has 8 hexadecimal digits");
      state.crc = state.crc << 4 | static_cast<std::uint32_t>(digit);
    }
    return state;
  }

 private:
  // Takes capital digits only, as the writer makes them; "%2f" is refused.
  static int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  std::int64_t Decimal(const std::string& text, std::int64_t low, std::int64_t high) const {
    const bool negative = !text.empty() && text[0] == '-';
    const std::size_t start = negative ? 1 : 0;
    // Ten digits hold both ends of the 32-bit range, and even 9999999999 fits the 64-bit value, so
    // the loop can't overflow before the range check.
    if (text.size() == start || text.size() - start > 10) Fail("a number is out of range");
    std::int64_t value = 0;
    for (std::size_t i = start; i < text.size(); ++i) {
      if (text[i] < '0' || text[i] > '9') Fail("a number has other characters than digits");
      value = value * 10 + (text[i] - '0');
    }
    if (negative) value = -value;
    if (value < low || value > high) Fail("a number is out of range");
    return value;
  }

  int line_;
};

// Splits at every single space and keeps empty fields, so "a  b" gives three fields and the empty
// one then fails to parse as a state. An empty line gives one empty field.
std::vector<std::string> SplitFields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t space = line.find(' ', start);
    // At the last field space is npos; the count is then larger than what is left, and substr
    // stops at the end of the line.
    fields.push_back(line.substr(start, space - start));
    if (space == std::string::npos) return fields;
    start = space + 1;
  }
}

}  // namespace

EntryState PresentState(std::int32_t type, const TByteDynArray& contents) {
  EntryState state;
  state.present = true;
  state.type = type;
  state.size = static_cast<std::int32_t>(contents.size());
  uLong crc = crc32(0, Z_NULL, 0);
  for (std::size_t done = 0; done < contents.size();) {
    // zlib takes the length as uInt, which can be narrower than size_t, so larger contents go in
    // several calls that carry the CRC on. Empty contents skip the loop and keep zlib's initial
    // value, 0.
    const auto n = static_cast<uInt>(std::min<std::size_t>(contents.size() - done, UINT_MAX));
    crc = crc32(crc, contents.data() + done, n);
    done += n;
  }
  state.crc = static_cast<std::uint32_t>(crc);
  return state;
}

// Gives the same state as the overload for whole contents, but holds one piece at a time. How the
// reader cuts the contents doesn't matter, as the CRC carries on from call to call.
EntryState PresentState(std::int32_t type, const PieceReader& read) {
  EntryState state;
  state.present = true;
  state.type = type;
  uLong crc = crc32(0, Z_NULL, 0);
  std::vector<std::uint8_t> piece(static_cast<std::size_t>(kUnpackPiece));
  std::int64_t size = 0;
  for (;;) {
    const std::int64_t got = read(piece.data(), kUnpackPiece);
    if (got <= 0) break;
    crc = crc32(crc, piece.data(), static_cast<uInt>(got));
    size += got;
  }
  state.size = static_cast<std::int32_t>(size);
  state.crc = static_cast<std::uint32_t>(crc);
  return state;
}

EntryState StateOf(TLOD& archive, std::int32_t index) {
  EntryState state;
  archive.ReadContents(index, [&](TEntryReader& reader) {
    state = PresentState(
        archive.Entries[static_cast<std::size_t>(index)].FileType,
        [&](std::uint8_t* buffer, std::int64_t count) { return reader.Read(buffer, count); });
  });
  return state;
}

// The stored bytes are fetched here, while the returned job holds them and a copy of the entry and
// doesn't use the archive. The job yields an empty optional when there are no stored bytes or
// UnpackStoredWhole returns a non-empty result.
std::function<std::optional<EntryState>()> StateJob(TLOD& archive, std::int32_t index) {
  const std::shared_ptr<TByteDynArray> stored = archive.StoredForJob(index);
  if (stored == nullptr) return [] { return std::optional<EntryState>(); };
  return [stored, entry = archive.Entries[static_cast<std::size_t>(index)]] {
    TByteDynArray contents;
    if (!UnpackStoredWhole(*stored, entry, &contents).empty()) return std::optional<EntryState>();
    return std::optional<EntryState>(PresentState(entry.FileType, contents));
  };
}

std::string FormatManifest(const PatchManifest& manifest) {
  const bool renames = std::any_of(manifest.changes.begin(), manifest.changes.end(),
                                   [](const PatchChange& change) { return change.IsRename(); });
  std::string text = std::string(renames ? kFirstLineWithRenames : kFirstLine) + "\n";
  for (const PatchChange& change : manifest.changes) {
    text += EscapeName(change.name) + " " + FormatState(change.old_state) + " " +
            FormatState(change.new_state);
    if (!change.IsRename()) {
      text += "\n";
      continue;
    }
    text += " " + std::string(1, kSourceMark) + EscapeName(change.source) + "\n";
    // The source's removal carries the rename's new state as its old one, which FoldRenames
    // demands. A rename of A to B reads "B - 1,5,0000ABCD <A", then "A 1,5,0000ABCD -".
    text += EscapeName(change.source) + " " + FormatState(change.new_state) + " -\n";
  }
  return text;
}

namespace {

// A change as read, with the number of its line.
struct ReadChange {
  PatchChange change;
  int line = 0;
};

// Folds each rename's source removal into the rename, refusing a rename whose
// source the manifest does not remove, or removes in another state, and a
// source renamed twice.
std::vector<PatchChange> FoldRenames(std::vector<ReadChange> read) {
  // Relies on ParseManifest having refused names that differ only in ASCII case; otherwise a later
  // line would replace an earlier one here. The whole manifest is indexed first, so a removal may
  // stand before or after its rename.
  std::map<std::string, std::size_t> by_name;
  for (std::size_t i = 0; i < read.size(); ++i) by_name[FoldAsciiText(read[i].change.name)] = i;
  std::vector<bool> folded(read.size(), false);
  for (const ReadChange& rename : read) {
    if (!rename.change.IsRename()) continue;
    const LineParser parser(rename.line);
    const auto found = by_name.find(FoldAsciiText(rename.change.source));
    // A source that still exists afterwards is refused, which also rules out chains: with A to B
    // and B to C, the line for B has a new state.
    if (found == by_name.end() || read[found->second].change.new_state.present) {
      parser.Fail("the entry renamed is not removed by the same patch");
    }
    if (read[found->second].change.old_state != rename.change.new_state) {
      parser.Fail("the entry renamed is removed in another state than the rename gives");
    }
    if (folded[found->second]) parser.Fail("an entry renamed twice");
    folded[found->second] = true;
  }
  std::vector<PatchChange> changes;
  // Entries are moved out only now, since the checks above look up other lines in read. The
  // remaining changes keep their order.
  for (std::size_t i = 0; i < read.size(); ++i) {
    if (!folded[i]) changes.push_back(std::move(read[i].change));
  }
  return changes;
}

}  // namespace

PatchManifest ParseManifest(const TByteDynArray& bytes) {
  const std::string text(bytes.begin(), bytes.end());
  const std::size_t first_end = text.find('\n');
  // Without a line end the first line counts as empty and is refused, so first_end + 1 below can't
  // wrap round from npos.
  const std::string first = first_end == std::string::npos ? "" : text.substr(0, first_end);
  const bool renames = first == kFirstLineWithRenames;
  if (first != kFirstLine && !renames) {
    throw EPatchError(Format(messages::kPatchManifestHeader, {kFirstLine, kFirstLineWithRenames}));
  }
  std::vector<ReadChange> read;
  std::set<std::string> seen;
  int line_number = 1;
  for (std::size_t start = first_end + 1; start < text.size();) {
    ++line_number;
    const LineParser parser(line_number);
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) parser.Fail("the last line has no line end");
    const std::vector<std::string> fields = SplitFields(text.substr(start, end - start));
    start = end + 1;
    // Under the version 1 first line, four fields are an error. Version 2 still takes three-field
    // lines, which the removals of renamed sources need.
    const bool rename = renames && fields.size() == 4;
    if (fields.size() != 3 && !rename) {
      parser.Fail(renames ? "a line holds NAME OLD NEW or NAME - NEW <SOURCE"
                          : "a line holds NAME OLD NEW");
    }
    PatchChange change{parser.Name(fields[0]), parser.State(fields[1]), parser.State(fields[2])};
    if (!change.old_state.present && !change.new_state.present) {
      parser.Fail("an entry absent before and after");
    }
    if (rename) {
      if (fields[3].empty() || fields[3][0] != kSourceMark) {
        parser.Fail("a rename's last field is <SOURCE");
      }
      change.source = parser.Name(fields[3].substr(1));
      if (change.old_state.present) parser.Fail("a rename to a name that exists before it");
    }
    // Names are compared with ASCII case folded, so "Map" and "MAP" clash. Only the line's own
    // name counts, as a rename's source has a line of its own.
    if (!seen.insert(FoldAsciiText(change.name)).second) parser.Fail("a name given twice");
    read.push_back({std::move(change), line_number});
  }
  PatchManifest manifest;
  manifest.changes = FoldRenames(std::move(read));
  return manifest;
}

}  // namespace quern
