// The table that finds entries whose files would share a name: what it
// answers must be what a plain map of every key to its entries answers,
// through its growth, for keys that clash often and keys that never do.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "lod/LodFileNames.h"

namespace quern {
namespace {

std::vector<std::int32_t> Owners(const TFileNameClashes& clashes, const std::string& key) {
  std::vector<std::int32_t> who;
  for (const std::int32_t one : clashes.Under(key)) who.push_back(one);
  return who;
}

// 20,000 entries of two keys each, drawn from few keys (most clash) or from
// many (few do), the table grown many times over; then emptied and used again.
TEST(FileNameClashesTest, AnswersAsAMapOfEveryKeyWouldThroughGrowthAndClear) {
  for (const int distinct : {7, 300, 1000000}) {
    SCOPED_TRACE(distinct);
    TFileNameClashes clashes;
    for (int round = 0; round < 2; ++round) {
      std::mt19937 random(static_cast<unsigned>(distinct + round));
      std::uniform_int_distribution<int> pick(0, distinct - 1);
      std::map<std::string, std::vector<std::int32_t>> expected;
      for (std::int32_t who = 0; who < 10000; ++who) {
        const std::string backup = "b" + std::to_string(pick(random));
        const std::string extracted = "e" + std::to_string(pick(random));
        std::int32_t first = -1;
        for (const std::string* key : {&backup, &extracted}) {
          std::vector<std::int32_t>& under = expected[*key];
          if (first < 0 && !under.empty()) first = under.front();
          under.push_back(who);
        }
        ASSERT_EQ(clashes.Add(who, {backup, extracted}), first) << who;
      }
      for (const auto& [key, owners] : expected) ASSERT_EQ(Owners(clashes, key), owners) << key;
      EXPECT_TRUE(Owners(clashes, "b-1").empty());
      EXPECT_TRUE(Owners(clashes, "").empty());
      clashes.Clear();
      EXPECT_TRUE(Owners(clashes, expected.begin()->first).empty());
    }
  }
}

// A key is the whole text: one that another merely begins with, or that
// differs in one byte, is another key.
TEST(FileNameClashesTest, KeysMatchWhole) {
  TFileNameClashes clashes;
  EXPECT_EQ(clashes.Add(0, {"bsky.bmp", "esky.bmp"}), -1);
  EXPECT_EQ(clashes.Add(1, {"bsky.bm", "esky.bmpx"}), -1);
  EXPECT_EQ(clashes.Add(2, {"bsky.bmq", std::string_view("esky.bmp\0", 9)}), -1);
  EXPECT_EQ(clashes.Add(3, {"bother", "esky.bmp"}), 0);
  EXPECT_EQ(Owners(clashes, "esky.bmp"), (std::vector<std::int32_t>{0, 3}));
}

}  // namespace
}  // namespace quern
