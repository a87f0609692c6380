// Text helpers: name comparison that folds only the ASCII letters, file-name
// parts, whole-integer conversion, and splitting a text at separators.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quern {

// The byte with the letters A to Z taken as a to z; every other byte stays.
inline unsigned char FoldAscii(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c;
}
// The text with FoldAscii applied to each byte: a key under which names that
// differ only in the case of A to Z are one.
inline std::string FoldAsciiText(std::string text) {
  for (char& c : text) c = static_cast<char>(FoldAscii(static_cast<unsigned char>(c)));
  return text;
}

// Whole strings equal, ignoring the case of A to Z only.
bool SameText(std::string_view a, std::string_view b);
// Whether text matches pattern, where "*" stands for any run of bytes and "?"
// for any one byte; A to Z match a to z, nothing else folds.
bool MatchesWildcard(std::string_view text, std::string_view pattern);

// The extension of a path, from the last "." after the last delimiter, the
// "." included; "" when there is none.
std::string ExtractFileExt(const std::string& path);
// The path with its extension replaced (or, without one, extension appended).
std::string ChangeFileExt(const std::string& path, const std::string& extension);

// Text as a message quotes it: whole when it is short, else its first bytes
// and "...", so that a message never carries more than a line of a file.
std::string QuotedPiece(const std::string& text);

namespace messages {
inline constexpr char kNotAnInteger[] = "'%s' is not a valid integer value";
}  // namespace messages

// The whole of text as a 32-bit integer: leading spaces, one "+" or "-", then
// decimal digits, or hexadecimal ones after "$", "x" or "0x" (x in either
// case). Anything else, an empty text and trailing blanks included, raises
// EConvertError "'%s' is not a valid integer value" with text (its
// QuotedPiece) in it.
// Decimal values must lie in the signed range. Hexadecimal digits are the
// value's 32 bits, so up to $FFFFFFFF is taken and $80000000 and above are
// negative ($FFFFFFFF is -1); a "-" before them negates in 32 bits.
std::int32_t StrToInt(const std::string& text);

// A text split into pieces at separators: for K pieces, the 2K positions
// start of piece 0, end of piece 0, start of piece 1, and so on. A piece ends
// where its separator begins, the last one at the end of the text. The
// positions point into the split text, which must stay alive and unchanged
// while the result is used.
struct TKvParsedString {
  std::vector<const char*> positions;

  // The number of pieces, K.
  std::int32_t Count() const { return static_cast<std::int32_t>(positions.size() / 2); }
};

// Splits text from the 1-based position start to its end. Walking from left
// to right, the first separator (in the order given) that stands at a
// position ends the piece there; the next piece begins after it. List a
// separator before any other that is its prefix ("\r\n" before "\r"). Text
// with s separators gives s + 1 pieces; an empty range gives one empty piece.
// A start outside 1 to text.size() + 1 raises ERangeError.
TKvParsedString ParseString(const std::string& text,
                            const std::vector<std::string_view>& separators, std::int32_t start);
// The result would point into a temporary.
TKvParsedString ParseString(const std::string&& text,
                            const std::vector<std::string_view>& separators,
                            std::int32_t start) = delete;

// The text of piece index (0 to Count() - 1); any other index raises
// ERangeError.
std::string ParsedItem(const TKvParsedString& parsed, std::int32_t index);

// The split text from the start of piece first to the end of piece end - 1,
// separators included; an end beyond the last piece means up to the end of
// the last one. Empty when first is not below end or not below Count(). A
// negative first that would be used raises ERangeError.
std::string ParsedRange(const TKvParsedString& parsed, std::int32_t first, std::int32_t end);

// Whether separator stands in text at position (0-based) and fits before the
// text's end. Always false for an empty separator; letter case counts.
bool StartsWithSeparator(std::string_view text, std::size_t position, std::string_view separator);

}  // namespace quern
