/*
 * Compares and matches names, cuts file extensions, converts whole texts to 32-bit integers and
 * splits text at separators. Conversion takes sign, base prefix and digits in that order and
 * raises at the first thing that does not fit. Splitting copies nothing: it records pairs of
 * pointers, from which the piece readers later build strings.
 */
#include "support/KvStrUtils.h"

#include <algorithm>
#include <limits>

#include "platform/Os.h"
#include "support/Exceptions.h"

namespace quern {

bool MatchesWildcard(std::string_view text, std::string_view pattern) {
  // Greedy walk that goes back to the last "*" on a mismatch: linear in
  // practice, never exponential.
  std::size_t t = 0, p = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      // The star first stands for nothing; resume marks where its run ends so far.
      star = p++;
      resume = t;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || FoldAscii(static_cast<unsigned char>(pattern[p])) ==
                                         FoldAscii(static_cast<unsigned char>(text[t])))) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // The last star takes one more byte and the rest is tried again. For "aab" against "*ab",
      // the second "a" fails against "b", so the star takes the first "a" and "ab" then matches.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Pattern left over after the stars needs bytes the text no longer has: an empty text matches
  // "*" but not "?".
  return p == pattern.size();
}

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(static_cast<unsigned char>(a[i])) !=
        FoldAscii(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

namespace {

// The position of the extension's ".", or npos.
std::size_t ExtensionStart(const std::string& path) {
  // i stays one past the byte looked at, because an unsigned index cannot drop below zero to end
  // the loop.
  for (std::size_t i = path.size(); i > 0; --i) {
    if (path[i - 1] == '.') return i - 1;
    // A dot further left belongs to a folder's name.
    if (os::EndsFolderPart(path[i - 1])) break;
  }
  return std::string::npos;
}

}  // namespace

std::string ExtractFileExt(const std::string& path) {
  const std::size_t dot = ExtensionStart(path);
  return dot == std::string::npos ? "" : path.substr(dot);
}

std::string ChangeFileExt(const std::string& path, const std::string& extension) {
  // Without a dot the length is npos, which keeps the whole path. The new extension brings its own
  // dot: "a.txt" with ".bin" gives "a.bin".
  return path.substr(0, ExtensionStart(path)) + extension;
}

// Integers

namespace {

[[noreturn]] void RaiseNotAnInteger(const std::string& text) {
  throw EConvertError(Format(messages::kNotAnInteger, {QuotedPiece(text)}));
}

// The value of c as a digit of base, or -1.
int DigitValue(char c, unsigned base) {
  if (c >= '0' && c <= '9') return c - '0';
  const unsigned char folded = FoldAscii(static_cast<unsigned char>(c));
  if (base == 16 && folded >= 'a' && folded <= 'f') return folded - 'a' + 10;
  return -1;
}

// Moves *i past a hexadecimal prefix ("$", "x", "0x", x in either case) and
// answers the base that follows.
unsigned TakeBase(const std::string& text, std::size_t* i) {
  auto is_x = [&](std::size_t at) {
    return at < text.size() && FoldAscii(static_cast<unsigned char>(text[at])) == 'x';
  };
  if (*i < text.size() && (text[*i] == '$' || is_x(*i))) {
    *i += 1;
    return 16;
  }
  // A zero without an x after it is left in place as a decimal digit, so "0" and "07" still
  // convert.
  if (*i < text.size() && text[*i] == '0' && is_x(*i + 1)) {
    *i += 2;
    return 16;
  }
  return 10;
}

}  // namespace

// Hexadecimal digits are the value's 32 bits; decimal ones its magnitude.
std::string QuotedPiece(const std::string& text) {
  constexpr std::size_t kLongest = 64;
  if (text.size() <= kLongest) return text;
  return text.substr(0, kLongest - 3) + "...";
}

std::int32_t StrToInt(const std::string& text) {
  std::size_t i = text.find_first_not_of(' ');
  if (i == std::string::npos) RaiseNotAnInteger(text);
  const bool negative = text[i] == '-';
  if (negative || text[i] == '+') ++i;
  const unsigned base = TakeBase(text, &i);
  // A negative decimal may be one larger in magnitude, which lets "-2147483648" through while
  // "2147483648" raises.
  const std::uint64_t limit = base == 16 ? std::numeric_limits<std::uint32_t>::max()
                              : negative ? std::uint64_t{1} << 31
                                         : std::numeric_limits<std::int32_t>::max();
  // Catches a sign or prefix with no digits after it, such as "-" or "0x".
  if (i == text.size()) RaiseNotAnInteger(text);
  std::uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const int digit = DigitValue(text[i], base);
    if (digit < 0) RaiseNotAnInteger(text);
    magnitude = magnitude * base + static_cast<unsigned>(digit);
    // Checked after every digit, so magnitude is below 2^32 before each multiplication and the
    // 64-bit value cannot wrap, however long the text.
    if (magnitude > limit) RaiseNotAnInteger(text);
  }
  const auto bits = static_cast<std::uint32_t>(magnitude);
  // Negating unsigned avoids signed overflow: "-2147483648" keeps the bits 80000000, and
  // "-$FFFFFFFF" gives 1.
  return static_cast<std::int32_t>(negative ? 0u - bits : bits);
}

// Splitting

bool StartsWithSeparator(std::string_view text, std::size_t position, std::string_view separator) {
  // The position is tested before it is subtracted, since the unsigned difference would otherwise
  // wrap.
  if (separator.empty() || position > text.size() || separator.size() > text.size() - position) {
    return false;
  }
  if (separator.size() == 1) return text[position] == separator[0];
  return text.compare(position, separator.size(), separator) == 0;
}

TKvParsedString ParseString(const std::string& text,
                            const std::vector<std::string_view>& separators, std::int32_t start) {
  if (start < 1 || static_cast<std::size_t>(start) > text.size() + 1) {
    throw ERangeError(messages::kRangeCheck);
  }
  TKvParsedString parsed;
  const char* const base = text.data();
  std::size_t position = static_cast<std::size_t>(start) - 1;
  // Splitting "a,b" at "," records offsets 0, 1, 2 and 3, which is two pieces.
  parsed.positions.push_back(base + position);
  while (position < text.size()) {
    const auto found = std::find_if(separators.begin(), separators.end(), [&](std::string_view s) {
      return StartsWithSeparator(text, position, s);
    });
    if (found == separators.end()) {
      ++position;
      continue;
    }
    parsed.positions.push_back(base + position);
    // An empty separator never matches, so this always advances and the loop ends.
    position += found->size();
    parsed.positions.push_back(base + position);
  }
  parsed.positions.push_back(base + text.size());
  return parsed;
}

std::string ParsedItem(const TKvParsedString& parsed, std::int32_t index) {
  if (index < 0 || index >= parsed.Count()) throw ERangeError(messages::kRangeCheck);
  const auto i = static_cast<std::size_t>(index);
  return std::string(parsed.positions[2 * i], parsed.positions[2 * i + 1]);
}

std::string ParsedRange(const TKvParsedString& parsed, std::int32_t first, std::int32_t end) {
  // Tested before the sign, so -1 to -1 gives "" and does not raise.
  if (first >= end || first >= parsed.Count()) return "";
  if (first < 0) throw ERangeError(messages::kRangeCheck);
  const auto from = static_cast<std::size_t>(first);
  // At least one piece is left here, so subtracting 1 cannot wrap. For "a,b", 0 to 9 is cut to 0
  // to 2 and returns "a,b".
  const auto last = static_cast<std::size_t>(std::min(end, parsed.Count())) - 1;
  return std::string(parsed.positions[2 * from], parsed.positions[2 * last + 1]);
}

}  // namespace quern
