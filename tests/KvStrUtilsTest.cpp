/*
 * Checks the string helpers with tables of inputs and expected results: integer parsing, wildcard
 * matching, and splitting a text at separators. ParseString yields pointers into the text it was
 * given, and ParsedItem and ParsedRange then cut single pieces or runs of pieces out of that
 * result. The text must therefore outlive the parsed value, which is why the tests keep it in a
 * named string or a case table. Starts given to ParseString count from 1, while piece indexes and
 * the offsets of StartsWithSeparator count from 0.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/Exceptions.h"
#include "support/KvStrUtils.h"

namespace quern {
namespace {

TEST(StrToIntTest, ReadsSignedDecimalAndHexadecimalIntegers) {
  struct Case {
    std::string text;
    std::int32_t value;
  };
  // Leading spaces come first, then one optional sign, then an optional hexadecimal prefix of $, x
  // or 0x in either case. Leading zeros do not count against the 32 bits, so the nine digits of
  // $00000000A are fine.
  const Case cases[] = {
      {"12", 12},
      {" 7", 7},
      {"   +7", 7},
      {"-5", -5},
      {"0007", 7},
      {"-0", 0},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"$1f", 31},
      {"x1F", 31},
      {"X10", 16},
      {"0x10", 16},
      {"0X10", 16},
      {"-$10", -16},
      {"+0xaBc", 0xABC},
      {"$00000000A", 10},
      // Hexadecimal digits are the value's 32 bits.
      {"$7FFFFFFF", INT32_MAX},
      {"$80000000", INT32_MIN},
      {"$FFFFFFFF", -1},
      {"-$FFFFFFFF", 1},
      {"-$80000000", INT32_MIN},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StrToInt(c.text), c.value) << c.text;
  }
}

TEST(StrToIntTest, RefusesAnythingButAWholeInteger) {
  // Spaces are accepted only in front, and a tab is not a space here. The long numbers are each
  // just outside the range, such as 2147483648, one above the largest value, and $100000000, which
  // needs 33 bits; the last one is far beyond it.
  const std::string bad[] = {"",
                             " ",
                             "abc",
                             "7 ",
                             "\t7",
                             "+",
                             "-",
                             "+-1",
                             "- 1",
                             "1.5",
                             "$",
                             "x",
                             "0x",
                             "$-1",
                             "0x$1",
                             "0$1",
                             "1e3",
                             "$G",
                             "12a",
                             "2147483648",
                             "-2147483649",
                             "$100000000",
                             "99999999999999999999"};
  for (const std::string& text : bad) {
    try {
      StrToInt(text);
      ADD_FAILURE() << "accepted '" << text << "'";
    } catch (const EConvertError& failure) {
      // The message quotes the text as given, leading spaces included.
      EXPECT_EQ(failure.Message(), "'" + text + "' is not a valid integer value");
    }
  }
  // The explicit length keeps the zero byte in the string; without it the text would be just "1",
  // which is valid.
  EXPECT_THROW(StrToInt(std::string("1\0", 2)), EConvertError);
}

// All pieces of a split, joined with "|" so that a failure shows the split.
std::string Pieces(const TKvParsedString& parsed) {
  std::string joined;
  for (std::int32_t i = 0; i < parsed.Count(); ++i) {
    // Empty pieces add nothing but their bar, so "|" stands for two empty pieces. An empty result
    // can mean one empty piece or none, so the count has to be checked separately.
    joined += (i == 0 ? "" : "|") + ParsedItem(parsed, i);
  }
  return joined;
}

TEST(MatchesWildcardTest, StarsMatchAnyRunQuestionMarksOneCharacterLettersAnyCase) {
  const struct {
    const char* text;
    const char* pattern;
    bool matches;
  } kCases[] = {
      {"a.txt", "a.txt", true},
      {"A.TXT", "a.txt", true},
      {"a.txt", "a.txt*", true},
      {"a.txt", "*a.txt", true},
      {"a.txt", "*", true},
      {"", "*", true},
      {"", "", true},
      {"a.txt", "a.tx", false},
      {"a.tx", "a.txt", false},
      {"a.txt", "a.txt?", false},
      {"a.txt", "?.txt", true},
      {"ab.txt", "?.txt", false},
      {"abcabd", "*abd", true},
      {"abcabc", "*abd", false},
      {"a.txt", "a*t*x*t", true},
      {"sky 01.pcx", "SKY*.PCX", true},
      {"a.txt", "b*", false},
      {"a.txt", "**.txt**", true},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(MatchesWildcard(c.text, c.pattern), c.matches) << c.text << " against " << c.pattern;
  }
}

// One split and its outcome: start is the 1-based position where the walk begins, and pieces is
// the joined form made by Pieces.
struct SplitCase {
  std::string text;
  std::vector<std::string_view> separators;
  std::int32_t start;
  std::int32_t count;
  std::string pieces;
};

TEST(ParseStringTest, SplitsAtTheFirstFittingSeparatorFromLeftToRight) {
  const SplitCase cases[] = {
      {"", {"\r\n"}, 1, 1, ""},
      {"abc", {"\r\n"}, 1, 1, "abc"},
      {"\r\n", {"\r\n"}, 1, 2, "|"},
      {"3\r\na\r\nb\r\n", {"\r\n"}, 1, 4, "3|a|b|"},
      {"a\r\n\r\nb", {"\r\n"}, 1, 3, "a||b"},
      // A lone CR or LF is no separator.
      {"a\rb\nc", {"\r\n"}, 1, 1, "a\rb\nc"},
      // The walk starts at the 1-based start; the end of the text is a valid start.
      {"ab,cd", {","}, 2, 2, "b|cd"},
      {"ab,cd", {","}, 6, 1, ""},
      // Occurrences do not overlap.
      {"aaa", {"aa"}, 1, 2, "|a"},
      // The first separator listed wins at a position; a prefix listed first hides the longer one.
      {"a\r\nb", {"\r\n", "\r"}, 1, 2, "a|b"},
      {"a\r\nb", {"\r", "\r\n"}, 1, 2, "a|\nb"},
      {"x;y,z", {",", ";"}, 1, 3, "x|y|z"},
      // A separator that does not fit before the end is not tried there.
      {"ab\r", {"\r\n"}, 1, 1, "ab\r"},
      // Letter case counts; an empty separator never stands anywhere.
      {"aXbxc", {"x"}, 1, 2, "aXb|c"},
      {"abc", {""}, 1, 1, "abc"},
  };
  // The case is taken by reference so that the pointers in the parsed value refer to text that
  // stays alive in the table.
  for (const SplitCase& c : cases) {
    const TKvParsedString parsed = ParseString(c.text, c.separators, c.start);
    EXPECT_EQ(parsed.Count(), c.count) << c.text;
    // Each piece has two entries, its begin and its end, so separators are left out between one
    // end and the next begin.
    EXPECT_EQ(parsed.positions.size(), 2u * static_cast<std::size_t>(parsed.Count()));
    EXPECT_EQ(Pieces(parsed), c.pieces) << c.text;
  }
}

TEST(ParseStringTest, PositionsPointIntoTheText) {
  const std::string text = "12\r\nab";
  const TKvParsedString parsed = ParseString(text, {"\r\n"}, 1);
  // Piece 0 covers offsets 0 to 2 and piece 1 offsets 4 to 6, ends exclusive; the gap from 2 to 4
  // is the separator. The addresses themselves are compared, so pointers into a copy of the text
  // would fail.
  const std::vector<const char*> expected = {text.data(), text.data() + 2, text.data() + 4,
                                             text.data() + 6};
  EXPECT_EQ(parsed.positions, expected);
}

TEST(ParseStringTest, RefusesAStartOutsideTheText) {
  const std::string text = "abc";
  // For three characters the valid starts are 1 to 4, with 4 standing for the end of the text, so
  // 0 and 5 are the nearest values outside.
  for (std::int32_t start : {0, -1, 5}) {
    EXPECT_THROW(ParseString(text, {","}, start), ERangeError) << start;
  }
}

TEST(ParsedItemTest, RefusesAnIndexOutsideThePieces) {
  const std::string text = "a,b";
  const TKvParsedString parsed = ParseString(text, {","}, 1);
  EXPECT_THROW(ParsedItem(parsed, -1), ERangeError);
  EXPECT_THROW(ParsedItem(parsed, 2), ERangeError);
}

TEST(ParsedRangeTest, CoversThePiecesFromFirstUpToEndWithTheirSeparators) {
  const std::string text = "0\r\na\r\nb\r\nc";  // four pieces
  const TKvParsedString parsed = ParseString(text, {"\r\n"}, 1);
  struct Case {
    std::int32_t first;
    std::int32_t end;
    std::string expected;
  };
  // The result is one stretch of the original text, from the begin of the first piece to the end
  // of the last one wanted. For {1, 3} that is offsets 3 to 7, which takes in the separator
  // between the pieces but not the one after them.
  const Case cases[] = {
      {0, 1, "0"},
      {1, 3, "a\r\nb"},
      {0, 4, text},
      // An end past the last piece runs to the end of the text.
      {2, 5, "b\r\nc"},
      {1, 0x3FFFFFFF, "a\r\nb\r\nc"},
      {3, 0x3FFFFFFF, "c"},
      // Empty when first is not below end or not below the number of pieces.
      {2, 2, ""},
      {3, 1, ""},
      {4, 0x3FFFFFFF, ""},
      {-1, -1, ""},
      {-3, -5, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParsedRange(parsed, c.first, c.end), c.expected) << c.first << ".." << c.end;
  }
  // A negative first is an error only when the range is not empty: -1 to -1 above gives an empty
  // string, because the test for emptiness comes first.
  EXPECT_THROW(ParsedRange(parsed, -1, 2), ERangeError);
}

TEST(ParsedRangeTest, KeepsTheEmptyPieceAfterATrailingSeparator) {
  const std::string text = "3\r\na\r\n";
  const TKvParsedString parsed = ParseString(text, {"\r\n"}, 1);
  // The text splits into "3", "a" and an empty last piece. Running to the end of that empty piece
  // is what keeps the final separator in the result.
  EXPECT_EQ(ParsedRange(parsed, 1, 0x3FFFFFFF), "a\r\n");
  EXPECT_EQ(ParsedRange(parsed, 2, 0x3FFFFFFF), "");
}

TEST(StartsWithSeparatorTest, ComparesOnlyWhereTheSeparatorFits) {
  const std::string text = "ab\r\n";
  // Offset 2 plus two characters just reaches the end of the four-character text. From offset 3
  // two characters no longer fit, and an offset at or past the end leaves no room at all, so those
  // give false rather than an error.
  EXPECT_TRUE(StartsWithSeparator(text, 2, "\r\n"));
  EXPECT_TRUE(StartsWithSeparator(text, 3, "\n"));
  EXPECT_FALSE(StartsWithSeparator(text, 3, "\n\n"));
  EXPECT_FALSE(StartsWithSeparator(text, 4, "\n"));
  EXPECT_FALSE(StartsWithSeparator(text, 9, "\n"));
  EXPECT_FALSE(StartsWithSeparator(text, 0, "A"));
  // An empty separator gives false even though it would fit, in line with the split above that
  // leaves "abc" in one piece.
  EXPECT_FALSE(StartsWithSeparator(text, 0, ""));
}

}  // namespace
}  // namespace quern
