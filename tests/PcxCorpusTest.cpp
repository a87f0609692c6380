// Reads the PCX files of the shared corpus and compares the pixels with what
// independent decoders made of them (see the corpus's README).
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "images/KvJvPcx.h"
#include "tests/CorpusManifest.h"
#include "tests/TestSupport.h"

namespace quern {
namespace {

using testing::ManifestRow;

// The pixels believed right: Pillow's, unless Pillow is known to be wrong
// about the file or refused it. Where Pillow and netpbm differ only in the
// colours of a 1-bit file, Pillow's black 0 and white 1 are ours too.
std::string ExpectedHash(const ManifestRow& row) {
  const bool pillow_refused = row.at("pillow_9_4").rfind("refused", 0) == 0;
  if (row.at("pillow_check") == "wrong" || pillow_refused) return row.at("second_rgb_sha256");
  return row.at("rgb_sha256");
}

// The size the header column states ("... = 581x400, ..."), which is there
// also where Pillow refused the file.
std::string HeaderSize(const ManifestRow& row) {
  const std::string& header = row.at("header");
  const std::size_t at = header.find("= ");
  if (at == std::string::npos) return "";
  return header.substr(at + 2, header.find(',', at) - at - 2);
}

TEST(PcxCorpusTest, FilesDecodeOrAreRefusedAsListed) {
  const std::string dir = testing::CorpusDir();
  if (dir.empty()) GTEST_SKIP() << "no shared corpus beside this checkout";
  std::map<std::string, int> seen, matched;
  for (const ManifestRow& row : testing::ReadManifest(dir + "/MANIFEST.tsv")) {
    const std::string& path = row.at("path");
    if (path.rfind("pcx/", 0) != 0) continue;
    SCOPED_TRACE(path);
    const std::string& expect = row.at("expect");
    ++seen[expect];
    TJvPcx image;
    std::string refusal;
    try {
      image.LoadFromFile(dir + "/" + path);
    } catch (const EPcxError& e) {
      refusal = e.Message();
    }
    std::printf("  %-45s %-7s %s\n", path.c_str(), expect.c_str(),
                refusal.empty() ? "decoded" : refusal.c_str());
    if (expect == "refuse") {
      EXPECT_FALSE(refusal.empty()) << "decoded";
      matched[expect] += !refusal.empty();
      continue;
    }
    if (expect == "either" && !refusal.empty()) continue;
    ASSERT_EQ(refusal, "");
    const std::string size = std::to_string(image.Width()) + "x" + std::to_string(image.Height());
    EXPECT_EQ(size, HeaderSize(row));
    const bool same = testing::RgbSha256(image) == ExpectedHash(row);
    EXPECT_TRUE(same) << "pixels differ";
    matched[expect] += same;
  }
  EXPECT_EQ(matched["decode"], seen["decode"]);
  EXPECT_EQ(matched["refuse"], seen["refuse"]);
  EXPECT_GT(seen["decode"], 0);
  std::printf("PCX corpus: %d of %d decoded as listed, %d of %d refused, %d 'either' decoded\n",
              matched["decode"], seen["decode"], matched["refuse"], seen["refuse"],
              matched["either"]);
}

}  // namespace
}  // namespace quern
