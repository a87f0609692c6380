// Reads PCX files that independent programs wrote (netpbm, ImageMagick,
// Pillow), where they are installed, and compares the pixels with the
// pictures they were made from. Without any of them the test is skipped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "images/KvJvPcx.h"
#include "tests/CorpusManifest.h"
#include "tests/Sha256.h"
#include "tests/TestSupport.h"

namespace quern {
namespace {

using testing::Bytes;
using testing::TempDir;

struct Rgb {
  std::uint8_t red, green, blue;
};

// A picture to convert. Its colours are few enough for every writer below
// to keep them exactly.
struct Source {
  std::string name;
  int width;
  int height;
  std::function<Rgb(int, int)> colour;

  Bytes Pixels() const {
    Bytes rgb;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const Rgb c = colour(x, y);
        rgb.insert(rgb.end(), {c.red, c.green, c.blue});
      }
    }
    return rgb;
  }

  void WritePpm(const std::string& path) const {
    const std::string head =
        "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    Bytes file(head.begin(), head.end());
    const Bytes rgb = Pixels();
    file.insert(file.end(), rgb.begin(), rgb.end());
    testing::WriteFile(path, file);
  }
};

// 200 distinct colours: the red channel alone tells them apart.
Rgb Distinct(int i) {
  return {static_cast<std::uint8_t>(i * 53 + 17), static_cast<std::uint8_t>(i * 97 + 5),
          static_cast<std::uint8_t>(i * 29 + 101)};
}

// Even widths, so that the writers' bytes per line are even (see OddLines).
const std::vector<Source>& Sources() {
  static const std::vector<Source> sources = {
      {"true", 38, 23,
       [](int x, int y) {
         return Rgb{static_cast<std::uint8_t>(x * 7 + y * 3), static_cast<std::uint8_t>(x * y),
                    static_cast<std::uint8_t>(255 - x * 5)};
       }},
      {"colours200", 42, 19, [](int x, int y) { return Distinct((x * 3 + y * 5) % 200); }},
      {"colours16", 30, 17, [](int x, int y) { return Distinct((x + y * 2) % 16); }},
      {"black-white", 46, 9,
       [](int x, int y) {
         return (x * y + x) % 3 ? Rgb{255, 255, 255} : Rgb{0, 0, 0};
       }},
      {"odd", 37, 5, [](int x, int y) { return Distinct((x + y) % 3); }},
  };
  return sources;
}

const Source& SourceNamed(const std::string& name) {
  for (const Source& source : Sources()) {
    if (source.name == name) return source;
  }
  throw std::invalid_argument(name);
}

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Runs a shell command, its own redirections kept and its chatter dropped.
bool Succeeds(const std::string& command) {
  return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0;
}

// A Python that has Pillow, or "".
std::string PythonWithPillow() {
  for (const char* python : {"python3", "/usr/bin/python3"}) {
    if (Succeeds(std::string(python) + " -c 'import PIL'")) return python;
  }
  return "";
}

struct Conversion {
  std::string tool;
  std::string source;
  // The command, with {in} and {out} still to be filled in.
  std::string command;
  TPixelFormat format;
};

std::vector<Conversion> AvailableConversions() {
  std::vector<Conversion> conversions;
  if (Succeeds("command -v ppmtopcx")) {
    conversions.insert(
        conversions.end(),
        {{"netpbm", "true", "ppmtopcx {in} > {out}", TPixelFormat::k24bit},
         {"netpbm", "colours200", "ppmtopcx {in} > {out}", TPixelFormat::k8bit},
         {"netpbm", "colours16", "ppmtopcx {in} > {out}", TPixelFormat::k4bit},
         {"netpbm", "colours16", "ppmtopcx -8bit {in} > {out}", TPixelFormat::k8bit},
         {"netpbm", "colours16", "ppmtopcx -24bit {in} > {out}", TPixelFormat::k24bit},
         {"netpbm", "black-white", "ppmtopcx {in} > {out}", TPixelFormat::k1bit}});
  }
  // Only the real one: a program of that name may stand in for it.
  if (Succeeds("convert -version | grep -q ImageMagick")) {
    conversions.insert(
        conversions.end(),
        {{"ImageMagick", "true", "convert {in} {out}", TPixelFormat::k24bit},
         {"ImageMagick", "colours200", "convert {in} -type Palette {out}", TPixelFormat::k8bit},
         {"ImageMagick", "colours16", "convert {in} -type Palette {out}", TPixelFormat::k8bit},
         {"ImageMagick", "black-white", "convert {in} {out}", TPixelFormat::k24bit}});
  }
  const std::string python = PythonWithPillow();
  if (!python.empty()) {
    const std::string save =
        python + " -c " +
        Quote(
            "import sys; from PIL import Image; im = Image.open(sys.argv[1]); m = sys.argv[3]; "
            "(im.convert('P', palette=Image.ADAPTIVE) if m == 'P' else "
            "im.convert(m)).save(sys.argv[2])") +
        " {in} {out} ";
    conversions.insert(conversions.end(),
                       {{"Pillow", "true", save + "RGB", TPixelFormat::k24bit},
                        {"Pillow", "colours200", save + "P", TPixelFormat::k8bit},
                        {"Pillow", "colours16", save + "P", TPixelFormat::k8bit},
                        {"Pillow", "black-white", save + "P", TPixelFormat::k8bit},
                        {"Pillow", "black-white", save + "1", TPixelFormat::k1bit}});
  }
  return conversions;
}

std::string Filled(std::string command, const std::string& in, const std::string& out) {
  for (const auto& [name, value] : {std::pair{"{in}", in}, std::pair{"{out}", out}}) {
    command.replace(command.find(name), std::string(name).size(), Quote(value));
  }
  return command;
}

TEST(PcxIndependentTest, ReadsWhatOtherProgramsWrite) {
  const std::vector<Conversion> conversions = AvailableConversions();
  if (conversions.empty()) GTEST_SKIP() << "none of netpbm, ImageMagick and Pillow is installed";
  TempDir dir;
  for (const Source& source : Sources()) source.WritePpm(dir / (source.name + ".ppm"));
  int n = 0;
  for (const Conversion& conversion : conversions) {
    const std::string out = dir / (std::to_string(n++) + ".pcx");
    const std::string command = Filled(conversion.command, dir / (conversion.source + ".ppm"), out);
    SCOPED_TRACE(command);
    ASSERT_TRUE(Succeeds(command));
    TJvPcx image;
    try {
      image.LoadFromFile(out);
    } catch (const EPcxError& e) {
      ADD_FAILURE() << e.Message();
      continue;
    }
    EXPECT_EQ(image.PixelFormat(), conversion.format);
    const Source& source = SourceNamed(conversion.source);
    ASSERT_EQ(image.Width(), source.width);
    ASSERT_EQ(image.Height(), source.height);
    const Bytes expected = source.Pixels();
    EXPECT_EQ(testing::RgbSha256(image), testing::Sha256Hex(expected.data(), expected.size()));
  }
  std::printf("PCX files of %d conversions by other programs read back exactly\n", n);
}

// Odd widths make some writers put out odd bytes per line, which the format
// forbids and which this reader refuses.
TEST(PcxIndependentTest, OddLinesAreRefused) {
  if (!Succeeds("command -v ppmtopcx")) GTEST_SKIP() << "netpbm is not installed";
  TempDir dir;
  SourceNamed("odd").WritePpm(dir / "odd.ppm");
  ASSERT_TRUE(Succeeds(Filled("ppmtopcx {in} > {out}", dir / "odd.ppm", dir / "odd.pcx")));
  const Bytes file = testing::ReadFile(dir / "odd.pcx");
  ASSERT_GT(file.size(), pcx::kHeaderSize);
  ASSERT_EQ(file[66] % 2, 1) << "bytes per line";
  TJvPcx image;
  try {
    image.LoadFromFile(dir / "odd.pcx");
    FAIL() << "read";
  } catch (const EPcxError& e) {
    EXPECT_EQ(e.Message(), messages::kPcxInvalid);
  }
}

}  // namespace
}  // namespace quern
