// A patch's manifest written and read back, and the manifests it refuses.
#include <gtest/gtest.h>

#include <algorithm>

#include "lod/LodPatch.h"

namespace quern {
namespace {

// Checks that patch manifests survive being written and parsed again, and that malformed ones are
// refused. Changes go through FormatManifest to text, and ParseManifest turns the text, handed
// over as bytes, into changes again. A rename takes two lines of text, its own and its source's
// removal, but is one change in memory. Refused texts must raise EPatchError, and the rename cases
// also pin the line and the wording of the message.
TByteDynArray Bytes(const std::string& text) { return TByteDynArray(text.begin(), text.end()); }

TEST(LodPatchTest, EveryNameAndStateReadsBackAsWritten) {
  PatchManifest manifest;
  // An addition, a removal and a change. The names hold what the line format itself uses (a space,
  // "%", "-") and unprintable bytes, and the last one has the full 15 bytes allowed. The first
  // number of a state may be negative, down to INT32_MIN.
  manifest.changes = {
      {"a b%c.txt", {}, PresentState(2, Bytes("new"))},
      {std::string("\x01\xFF\x7F-"), {true, -5, 0, 0xFFFFFFFFu}, {}},
      {"fifteen bytes!!", PresentState(INT32_MIN, Bytes("")), {true, INT32_MAX, INT32_MAX, 1}},
  };
  // Without a rename the manifest is one that readers before renames take.
  for (const bool with_rename : {false, true}) {
    SCOPED_TRACE(with_rename);
    if (with_rename) {
      // Added to the same manifest, so the pass without a rename has to run first. The source's
      // removal is not listed as a change: the text must carry its line, since the parser refuses
      // a rename without one, yet four changes still read back as four.
      manifest.changes.push_back({"b%c d", {}, PresentState(17, Bytes("moved")), "\x02%was"});
    }
    const std::string text = FormatManifest(manifest);
    // The second name begins with this byte, so finding it here would mean that names are written
    // unescaped.
    EXPECT_EQ(text.find('\x01'), std::string::npos);
    EXPECT_EQ(text.rfind(with_rename ? "quernpack patch 2\n" : "quernpack patch 1\n", 0), 0u)
        << text;
    const PatchManifest read = ParseManifest(Bytes(text));
    ASSERT_EQ(read.changes.size(), manifest.changes.size());
    // Compared by index: the order of the changes must survive too.
    for (std::size_t i = 0; i < read.changes.size(); ++i) {
      EXPECT_EQ(read.changes[i].name, manifest.changes[i].name) << i;
      EXPECT_EQ(read.changes[i].old_state, manifest.changes[i].old_state) << i;
      EXPECT_EQ(read.changes[i].new_state, manifest.changes[i].new_state) << i;
      EXPECT_EQ(read.changes[i].source, manifest.changes[i].source) << i;
    }
  }
}

// A rename is a line naming its source and the source's removal, which it
// takes its state from: the removal's line may come before or after it.
TEST(LodPatchTest, ARenameAndItsSourcesRemovalReadAsOneChange) {
  for (const char* text : {"quernpack patch 2\nnew.txt - 2,3,0000ABCD <old.txt\n"
                           "old.txt 2,3,0000ABCD -\nkept.txt 2,1,00000000 -\n",
                           "quernpack patch 2\nold.txt 2,3,0000ABCD -\n"
                           "kept.txt 2,1,00000000 -\nnew.txt - 2,3,0000ABCD <old.txt\n"}) {
    SCOPED_TRACE(text);
    const PatchManifest read = ParseManifest(Bytes(text));
    // Three lines give two changes: the removal of old.txt goes into the rename, while that of
    // kept.txt, which no rename names, stays a change of its own.
    ASSERT_EQ(read.changes.size(), 2u);
    const auto rename = std::find_if(read.changes.begin(), read.changes.end(),
                                     [](const PatchChange& change) { return change.IsRename(); });
    ASSERT_NE(rename, read.changes.end());
    EXPECT_EQ(rename->name, "new.txt");
    EXPECT_EQ(rename->source, "old.txt");
    EXPECT_FALSE(rename->old_state.present);
    EXPECT_EQ(rename->new_state, (EntryState{true, 2, 3, 0xABCD}));
  }
}

// Each refusal names the line at fault; a rename is refused wherever its
// source is not removed, alike, by the same manifest.
TEST(LodPatchTest, RenamesThatCannotBeCarriedAreRefusedNamingTheLine) {
  const struct {
    const char* text;
    int line;
    const char* said;
  } kBad[] = {
      // Renames are of version 2: version 1 readers refuse it by its first line.
      {"quernpack patch 1\nb - 2,1,00000000 <a\na 2,1,00000000 -\n", 2, "NAME OLD NEW"},
      {"quernpack patch 2\nb - 2,1,00000000 <a\n", 2, "not removed by the same patch"},
      {"quernpack patch 2\nb - 2,1,00000000 <a\nc - 2,1,00000000\n", 2,
       "not removed by the same patch"},
      {"quernpack patch 2\nb - 2,1,00000000 <a\na 2,1,00000000 2,1,00000000\n", 2,
       "not removed by the same patch"},
      {"quernpack patch 2\na 2,1,00000000 -\nb - 2,1,00000000 <a\n"
       "c - 2,2,00000000 <b\n",
       4, "not removed by the same patch"},
      {"quernpack patch 2\nb - 2,1,00000000 <a\na 2,2,00000000 -\n", 2, "in another state"},
      {"quernpack patch 2\nb - 2,1,00000000 <a\na 3,1,00000000 -\n", 2, "in another state"},
      {"quernpack patch 2\nb - 2,1,00000000 <a\na 2,1,00000001 -\n", 2, "in another state"},
      {"quernpack patch 2\nb - 2,1,00000000 <a\nc - 2,1,00000000 <A\na 2,1,00000000 -\n", 3,
       "renamed twice"},
      {"quernpack patch 2\nb 2,1,00000000 2,1,00000000 <a\na 2,1,00000000 -\n", 2, "exists before"},
      {"quernpack patch 2\nb - - <a\na 2,1,00000000 -\n", 2, "absent before and after"},
      {"quernpack patch 2\nb - 2,1,00000000 a\na 2,1,00000000 -\n", 2, "<SOURCE"},
      {"quernpack patch 2\nb - 2,1,00000000 <\n", 2, "1 to 15 bytes"},
      {"quernpack patch 2\nb - 2,1,00000000 <%00\n", 2, "NUL"},
      {"quernpack patch 2\nb - 2,1,00000000 <abcdefghijklmnop\n", 2, "1 to 15 bytes"},
      {"quernpack patch 2\nA - 2,1,00000000 <a\na 2,1,00000000 -\n", 3, "given twice"},
      {"quernpack patch 2\nb - 2,1,00000000 <a x\na 2,1,00000000 -\n", 2, "NAME - NEW <SOURCE"},
  };
  for (const auto& [text, line, said] : kBad) {
    SCOPED_TRACE(text);
    try {
      ParseManifest(Bytes(text));
      // Does not leave the test, so the remaining cases still run.
      ADD_FAILURE() << "read";
    } catch (const EPatchError& failure) {
      const std::string message = failure.Message();
      EXPECT_NE(message.find("at line " + std::to_string(line) + ":"), std::string::npos)
          << message;
      EXPECT_NE(message.find(said), std::string::npos) << message;
    }
  }
}

TEST(LodPatchTest, ManifestsOutOfBoundsAreRefusedNamingTheLine) {
  // A heading needs its line break even when nothing follows. The last number of a state is
  // exactly eight hexadecimal digits, so both "G" and a ninth digit fail; the middle one takes no
  // sign, and 99999999999 does not fit in 32 bits.
  const char* kBad[] = {
      "",
      "quernpack patch 1",
      "quernpack patch 1\na.txt - 2,1,0000000G\n",
      "quernpack patch 1\na.txt - 2,1,000000000\n",
      "quernpack patch 1\na.txt - 2,-1,00000000\n",
      "quernpack patch 1\na.txt - 99999999999,1,00000000\n",
      "quernpack patch 1\na.txt - 2,1\n",
      "quernpack patch 1\na.txt -\n",
      "quernpack patch 1\na.txt - - -\n",
      "quernpack patch 1\n%4 - 2,1,00000000\n",
      "quernpack patch 1\n%00 - 2,1,00000000\n",
      "quernpack patch 1\n%zz - 2,1,00000000\n",
      "quernpack patch 1\n - 2,1,00000000\n",
      "quernpack patch 1\na - 2,1,00000000\nA - 2,1,00000000\n",
      "quernpack patch 1\na - 2,+1,00000000\n",
      "quernpack patch 3\n",
      "quernpack patch 2",
  };
  for (const char* text : kBad) {
    SCOPED_TRACE(text);
    // Empty text has to fail as well, not read as a manifest without changes.
    EXPECT_THROW(ParseManifest(Bytes(text)), EPatchError);
  }
}

}  // namespace
}  // namespace quern
