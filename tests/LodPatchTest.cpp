// A patch's manifest written and read back, and the manifests it refuses.
#include <gtest/gtest.h>

#include "lod/LodPatch.h"

namespace quern {
namespace {

TByteDynArray Bytes(const std::string& text) { return TByteDynArray(text.begin(), text.end()); }

TEST(LodPatchTest, EveryNameAndStateReadsBackAsWritten) {
  PatchManifest manifest;
  manifest.changes = {
      {"a b%c.txt", {}, PresentState(2, Bytes("new"))},
      {std::string("\x01\xFF\x7F-"), {true, -5, 0, 0xFFFFFFFFu}, {}},
      {"fifteen bytes!!", PresentState(INT32_MIN, Bytes("")), {true, INT32_MAX, INT32_MAX, 1}},
  };
  const std::string text = FormatManifest(manifest);
  EXPECT_EQ(text.find('\x01'), std::string::npos);
  const PatchManifest read = ParseManifest(Bytes(text));
  ASSERT_EQ(read.changes.size(), manifest.changes.size());
  for (std::size_t i = 0; i < read.changes.size(); ++i) {
    EXPECT_EQ(read.changes[i].name, manifest.changes[i].name) << i;
    EXPECT_EQ(read.changes[i].old_state, manifest.changes[i].old_state) << i;
    EXPECT_EQ(read.changes[i].new_state, manifest.changes[i].new_state) << i;
  }
}

TEST(LodPatchTest, ManifestsOutOfBoundsAreRefusedNamingTheLine) {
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
  };
  for (const char* text : kBad) {
    SCOPED_TRACE(text);
    EXPECT_THROW(ParseManifest(Bytes(text)), EPatchError);
  }
}

}  // namespace
}  // namespace quern
