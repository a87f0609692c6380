// Decodes the BMP files of the shared corpus and compares the pixels with
// what independent decoders made of them (see the corpus's README).
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "images/KvGraphics.h"
#include "support/Exceptions.h"
#include "tests/CorpusManifest.h"
#include "tests/Sha256.h"
#include "tests/TestSupport.h"

namespace quern {
namespace {

using testing::Bytes;

using testing::ManifestRow;

// The hash of a decoding believed right: the first reference's unless it is
// known to be wrong or refused the file, then the second decoder's; "" when
// neither is trusted.
std::string TrustedHash(const ManifestRow& row) {
  const std::string& check = row.at("pillow_check");
  if (check == "ok") return row.at("rgb_sha256");
  if (check == "wrong" || check.empty()) return row.at("second_rgb_sha256");
  return "";
}

TEST(BmpCorpusTest, Sha256GivesTheKnownAnswers) {
  const std::string two_blocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  const std::string million(1000000, 'a');
  const auto hex = [](const std::string& text) {
    return testing::Sha256Hex(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  };
  EXPECT_EQ(hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex(two_blocks), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(hex(million), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(BmpCorpusTest, FilesDecodeOrAreRefusedAsListed) {
  const std::string dir = testing::CorpusDir();
  if (dir.empty()) GTEST_SKIP() << "no shared corpus beside this checkout";
  std::map<std::string, int> seen, matched;
  for (const ManifestRow& row : testing::ReadManifest(dir + "/MANIFEST.tsv")) {
    const std::string& path = row.at("path");
    if (path.rfind("bmp/", 0) != 0) continue;
    SCOPED_TRACE(path);
    const std::string& expect = row.at("expect");
    ++seen[expect];
    const Bytes file = testing::ReadFile(dir + "/" + path);
    TMemoryStream stream;
    stream.WriteBuffer(file.data(), static_cast<std::int64_t>(file.size()));
    stream.SetPosition(0);
    std::unique_ptr<TBitmap> bitmap;
    std::string refusal;
    try {
      bitmap = LoadBitmapFromStream(stream);
    } catch (const Exception& e) {
      refusal = e.Message();
    }
    if (expect == "refuse") {
      EXPECT_FALSE(bitmap) << "decoded";
      matched[expect] += !bitmap;
      continue;
    }
    if (!bitmap) {
      EXPECT_NE(expect, "decode") << refusal;
      continue;
    }
    const std::string trusted = TrustedHash(row);
    if (!row.at("width").empty()) {
      EXPECT_EQ(std::to_string(bitmap->Width()), row.at("width"));
      EXPECT_EQ(std::to_string(bitmap->Height()), row.at("height"));
    }
    const bool same = testing::RgbSha256(*bitmap) == trusted;
    // A file that may be refused must still decode right where it decodes.
    if (expect == "decode" || !trusted.empty()) {
      EXPECT_TRUE(same) << "pixels differ";
    }
    matched[expect] += same;
  }
  EXPECT_EQ(matched["decode"], seen["decode"]);
  EXPECT_EQ(matched["refuse"], seen["refuse"]);
  EXPECT_GT(seen["decode"], 0);
  std::printf(
      "BMP corpus: %d of %d decoded as listed, %d of %d refused, %d of %d 'either' decoded right\n",
      matched["decode"], seen["decode"], matched["refuse"], seen["refuse"], matched["either"],
      seen["either"]);
}

}  // namespace
}  // namespace quern
