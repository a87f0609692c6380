#include <gtest/gtest.h>

#include <string>

#include "objects/ObjectList.h"
#include "support/Exceptions.h"

namespace quern {
namespace {

const std::string kLine = "Tree 1 2 3\r\n";

TEST(AddObjectLineTest, RaisesTheCountAndInsertsTheLineAfterTheCountedLines) {
  struct Case {
    std::string list;
    std::string expected;
  };
  const Case cases[] = {
      // Exactly count lines, each ended: the new line follows them.
      {"3\r\na\r\nb\r\nc\r\n", "4\r\na\r\nb\r\nc\r\n" + kLine},
      // More lines than counted: the new line goes before line count + 1.
      {"1\r\na\r\nb\r\n", "2\r\na\r\n" + kLine + "b\r\n"},
      {"2\r\na\r\nb\r\nend", "3\r\na\r\nb\r\n" + kLine + "end"},
      // Fewer lines than counted: after the whole text and one line break.
      {"5\r\na\r\n", "6\r\na\r\n\r\n" + kLine},
      {"5", "6\r\n\r\n" + kLine},
      {"0\r\nrest", "1\r\n\r\n" + kLine + "rest"},
      // The last line unended; a lone LF is no line break.
      {"1\r\na", "2\r\na\r\n" + kLine},
      {"1\r\na\nb\r\nc", "2\r\na\nb\r\n" + kLine + "c"},
      // The count is written anew: blanks, sign and prefix go.
      {" +0x2\r\na\r\nb\r\n", "3\r\na\r\nb\r\n" + kLine},
      // A count of -1 puts the line before the old count line.
      {"-1\r\na", "0\r\n\r\n" + kLine + "-1\r\na"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AddObjectLine(c.list, kLine), c.expected) << c.list;
  }
}

TEST(AddObjectLineTest, InsertsTheObjectLineUnchanged) {
  EXPECT_EQ(AddObjectLine("1\r\na\r\n", "no break"), "2\r\na\r\nno break");
  EXPECT_EQ(AddObjectLine("1\r\na\r\n", ""), "2\r\na\r\n");
  EXPECT_EQ(AddObjectLine("0", std::string("x\0y\n", 4)), std::string("1\r\n\r\nx\0y\n", 9));
}

TEST(AddObjectLineTest, WritesTheRaisedCountInPlainDecimal) {
  struct Case {
    std::string count_line;
    std::string written;
  };
  const Case cases[] = {
      {"12", "13"},
      {" 7", "8"},
      {"+0007", "8"},
      {"$1f", "32"},
      {"0X10", "17"},
      {"x7FFFFFFE", "2147483647"},
      {"2147483646", "2147483647"},
  };
  for (const Case& c : cases) {
    const std::string result = AddObjectLine(c.count_line + "\r\n", kLine);
    EXPECT_EQ(result, c.written + "\r\n\r\n" + kLine) << c.count_line;
  }
}

TEST(AddObjectLineTest, RefusesACountLineThatIsNotAWholeInteger) {
  for (const std::string count_line : {"7 ", "abc", "", "1\n2"}) {
    try {
      AddObjectLine(count_line + "\r\na\r\n", kLine);
      ADD_FAILURE() << "accepted '" << count_line << "'";
    } catch (const EConvertError& failure) {
      EXPECT_EQ(failure.Message(), "'" + count_line + "' is not a valid integer value");
    }
  }
}

TEST(AddObjectLineTest, RefusesACountThatLeavesNoLineToInsertAt) {
  for (const std::string count_line : {"2147483647", "$7FFFFFFF", "-2", "$80000000"}) {
    try {
      AddObjectLine(count_line + "\r\n", kLine);
      ADD_FAILURE() << "accepted " << count_line;
    } catch (const ERangeError& failure) {
      EXPECT_EQ(failure.Message(),
                "The object count '" + count_line + "' of ZEOBJTS.txt is out of range");
    }
  }
}

}  // namespace
}  // namespace quern
