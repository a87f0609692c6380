// Writes the seed corpus of every fuzz target, small files made by the
// project's own code: BMP files of each header, depth and compression,
// PCX files, picture payloads, archives the archive code builds with raw,
// packed and picture entries, object packages, object lists, and whole store
// runs, and journals that updates cut short left beside their archives.
// Usage: make_seeds OUTPUT_FOLDER [SAMPLE_FILE]; each target's seeds go
// to OUTPUT_FOLDER/<target>/.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "command/Command.h"
#include "fuzz/FuzzSupport.h"
#include "images/BmpCodec.h"
#include "images/KvJvPcx.h"
#include "images/PngCodec.h"
#include "images/PictureEntry.h"
#include "lod/LOD.h"
#include "lod/LodJournal.h"
#include "lod/LodPatch.h"
#include "platform/Os.h"
#include "support/Coding.h"
#include "support/KvSysUtils.h"
#include "tests/PngFiles.h"

namespace {

namespace fs = std::filesystem;
using quern::TBitmap;
using quern::TByteDynArray;
using quern::TPixelFormat;
using quern::fuzz::FuzzInputWriter;

TByteDynArray Text(const std::string& text) { return TByteDynArray(text.begin(), text.end()); }

void Put32(TByteDynArray* out, std::uint32_t value) {
  std::uint8_t coded[4];
  quern::EncodeFixed32(coded, value);
  out->insert(out->end(), coded, coded + 4);
}

void Put16(TByteDynArray* out, std::uint16_t value) {
  out->push_back(static_cast<std::uint8_t>(value));
  out->push_back(static_cast<std::uint8_t>(value >> 8));
}

class SeedWriter {
 public:
  explicit SeedWriter(fs::path root) : root_(std::move(root)) {}
  void Write(const std::string& target, const std::string& name, const TByteDynArray& bytes) {
    fs::create_directories(root_ / target);
    std::ofstream out(root_ / target / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  const fs::path& Root() const { return root_; }

 private:
  fs::path root_;
};

// A bitmap of the format with a pattern in every pixel byte and a palette
// for the palette formats.
void Paint(TBitmap& bitmap, TPixelFormat format, int width, int height) {
  bitmap.SetPixelFormat(format);
  bitmap.SetSize(width, height);
  if (quern::IsPaletteFormat(format)) {
    std::vector<quern::TPaletteEntry> colours;
    for (int i = 0; i < 1 << quern::BitsPerPixel(format); ++i) {
      colours.push_back({static_cast<std::uint8_t>(i * 37), static_cast<std::uint8_t>(255 - i),
                         static_cast<std::uint8_t>(i * 5), 0});
    }
    bitmap.SetPalette(quern::TPalette(colours));
  }
  for (int r = 0; r < height; ++r) {
    for (int i = 0; i < bitmap.RowLength(); ++i) {
      bitmap.ScanLine(r)[i] = static_cast<std::uint8_t>(r * 29 + i * 7);
    }
  }
}

TByteDynArray SavedBmp(TPixelFormat format, int width, int height) {
  TBitmap bitmap;
  Paint(bitmap, format, width, height);
  quern::TMemoryStream stream;
  bitmap.SaveToStream(stream);
  return TByteDynArray(stream.Memory(), stream.Memory() + stream.Size());
}

// A BMP file laid out by hand, for the headers and compressions the writer
// never makes.
struct BmpLayout {
  std::uint32_t header_size = 40;
  std::int32_t width = 4;
  std::int32_t height = 2;
  std::uint16_t bits = 8;
  std::uint32_t compression = quern::bmp::kRgb;
  std::uint32_t colours_used = 0;
  std::vector<std::uint32_t> masks;  // after a 40-byte header, or inside longer ones
  TByteDynArray table;
  TByteDynArray pixels;

  TByteDynArray Build() const {
    TByteDynArray info;
    Put32(&info, header_size);
    if (header_size == quern::bmp::kCoreHeaderSize) {
      Put16(&info, static_cast<std::uint16_t>(width));
      Put16(&info, static_cast<std::uint16_t>(height));
      Put16(&info, 1);
      Put16(&info, bits);
    } else {
      for (std::uint32_t v :
           {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)})
        Put32(&info, v);
      Put16(&info, 1);
      Put16(&info, bits);
      for (std::uint32_t v : {compression, static_cast<std::uint32_t>(pixels.size()), 2835u, 2835u,
                              colours_used, 0u}) {
        Put32(&info, v);
      }
      for (std::uint32_t mask : masks) Put32(&info, mask);
      info.resize(std::max<std::size_t>(info.size(), header_size), 0);
    }
    TByteDynArray file = Text("BM");
    const auto offset = static_cast<std::uint32_t>(14 + info.size() + table.size());
    Put32(&file, offset + static_cast<std::uint32_t>(pixels.size()));
    Put32(&file, 0);
    Put32(&file, offset);
    file.insert(file.end(), info.begin(), info.end());
    file.insert(file.end(), table.begin(), table.end());
    file.insert(file.end(), pixels.begin(), pixels.end());
    return file;
  }
};

TByteDynArray Table(int count, int entry_size) {
  TByteDynArray table;
  for (int i = 0; i < count * entry_size; ++i) table.push_back(static_cast<std::uint8_t>(i * 11));
  return table;
}

std::vector<TByteDynArray> BmpSeeds() {
  std::vector<TByteDynArray> seeds;
  for (TPixelFormat format :
       {TPixelFormat::k1bit, TPixelFormat::k4bit, TPixelFormat::k8bit, TPixelFormat::k15bit,
        TPixelFormat::k16bit, TPixelFormat::k24bit, TPixelFormat::k32bit}) {
    seeds.push_back(SavedBmp(format, 5, 3));
  }
  const auto layout = [](std::uint32_t header_size, std::int32_t width, std::int32_t height,
                         std::uint16_t bits, std::uint32_t compression) {
    BmpLayout l;
    l.header_size = header_size, l.width = width, l.height = height;
    l.bits = bits, l.compression = compression;
    return l;
  };
  BmpLayout core = layout(12, 4, 2, 8, quern::bmp::kRgb);
  core.table = Table(256, 3), core.pixels = TByteDynArray(8, 3);
  seeds.push_back(core.Build());
  // Run-length data: a run, an end of line, a literal run with its padding,
  // a move, and the end of the bitmap.
  BmpLayout rle8 = layout(40, 6, 3, 8, quern::bmp::kRle8);
  rle8.colours_used = 4, rle8.table = Table(4, 4);
  rle8.pixels = {4, 1, 0, 0, 0, 3, 2, 3, 1, 0, 0, 2, 1, 1, 2, 2, 0, 1};
  seeds.push_back(rle8.Build());
  BmpLayout rle4 = layout(40, 7, 2, 4, quern::bmp::kRle4);
  rle4.table = Table(16, 4), rle4.pixels = {5, 0x12, 0, 0, 0, 5, 0x34, 0x56, 0x70, 0, 0, 1};
  seeds.push_back(rle4.Build());
  BmpLayout fields16 = layout(40, 3, 2, 16, quern::bmp::kBitFields);
  fields16.masks = {0x0F00, 0x00F0, 0x000F}, fields16.pixels = Table(12, 1);
  seeds.push_back(fields16.Build());
  BmpLayout alpha32 = layout(56, 2, -2, 32, quern::bmp::kBitFields);
  alpha32.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}, alpha32.pixels = Table(16, 1);
  seeds.push_back(alpha32.Build());
  BmpLayout v5 = layout(124, 3, 1, 24, quern::bmp::kRgb);
  v5.pixels = Table(12, 1);
  seeds.push_back(v5.Build());
  BmpLayout v4 = layout(108, 2, 2, 32, quern::bmp::kAlphaBitFields);
  v4.masks = {0x7C00, 0x03E0, 0x001F, 0x8000}, v4.pixels = Table(16, 1);
  seeds.push_back(v4.Build());
  BmpLayout core2 = layout(64, 2, 2, 1, quern::bmp::kRgb);
  core2.table = Table(2, 4), core2.pixels = TByteDynArray(8, 0x80);
  seeds.push_back(core2.Build());
  return seeds;
}

std::vector<TByteDynArray> PcxSeeds() {
  std::vector<TByteDynArray> seeds;
  for (TPixelFormat format :
       {TPixelFormat::k1bit, TPixelFormat::k4bit, TPixelFormat::k8bit, TPixelFormat::k24bit}) {
    quern::TJvPcx image;
    Paint(image, format, 9, 4);
    quern::TMemoryStream stream;
    try {
      image.SaveToStream(stream);
    } catch (const quern::Exception&) {
      continue;
    }
    seeds.emplace_back(stream.Memory(), stream.Memory() + stream.Size());
  }
  return seeds;
}

TByteDynArray Payload(TPixelFormat format, int width, int height) {
  TBitmap bitmap;
  Paint(bitmap, format, width, height);
  return quern::EncodePicture(bitmap).payload;
}

// An archive written by the archive code itself, from the smallest empty
// archive on: a table that grows one record per entry, raw entries of up to
// 16 bytes, packed ones above that, and picture entries.
TByteDynArray Archive(const fs::path& work,
                      const std::vector<std::pair<std::string, TByteDynArray>>& files,
                      bool pictures) {
  const std::string path = (work / "seed.lod").string();
  TByteDynArray empty(quern::kTableOffset, 0);
  quern::TLodHeader header;
  header.Signature = quern::kLodSignature;
  header.Version = quern::kNewArchiveVersion;
  header.EncodeTo(empty.data());
  quern::SaveFileBytes(path, empty);
  quern::TLOD lod;
  lod.FileName = path;
  for (const auto& [name, bytes] : files) lod.Add(bytes, name);
  if (pictures) {
    TBitmap indexed, rgb;
    Paint(indexed, TPixelFormat::k8bit, 4, 3);
    Paint(rgb, TPixelFormat::k24bit, 3, 2);
    lod.AddBitmap(indexed, "Sky.pcx");
    lod.AddBitmap(rgb, "Sun.pcx");
  }
  return quern::LoadFileBytes(path);
}

// Cuts an update short the way a crash does once its journal is durable:
// `more` further changes reach the disk and none after them.
class JournalCut : public quern::os::FileWatcher {
 public:
  JournalCut(std::string journal, int more) : journal_(std::move(journal)), more_(more) {
    quern::os::WatchFileChanges(this);
  }
  ~JournalCut() override { quern::os::WatchFileChanges(nullptr); }
  JournalCut(const JournalCut&) = delete;
  JournalCut& operator=(const JournalCut&) = delete;

  bool Allow(const quern::os::FileChange& change) override {
    if (journal_synced_ && more_-- <= 0) {
      quern::os::SetLastError(EIO);
      return false;
    }
    if (change.kind == quern::os::FileChange::Kind::kSync && change.path == journal_) {
      journal_synced_ = true;
    }
    return true;
  }

 private:
  std::string journal_;
  int more_;
  bool journal_synced_ = false;
};

// The archive and the journal that storing payload as name left when the
// update was cut short `more` changes after its journal became durable.
std::pair<TByteDynArray, TByteDynArray> CutUpdate(const fs::path& work,
                                                  const TByteDynArray& archive,
                                                  const std::string& name,
                                                  const TByteDynArray& payload, int more) {
  const std::string path = (work / "cut.lod").string();
  quern::SaveFileBytes(path, archive);
  quern::TLOD lod;
  lod.FileName = path;
  {
    JournalCut cut(quern::JournalPath(path), more);
    try {
      lod.Add(payload, name);
    } catch (const quern::Exception&) {
      // The cut: the journal stays.
    }
  }
  return {quern::LoadFileBytes(path), quern::LoadFileBytes(quern::JournalPath(path))};
}

// The journal target's input: the mode, the archive, the journal, the step of
// the cut and what it stores.
TByteDynArray JournalSeed(std::uint8_t mode, const TByteDynArray& archive,
                          const TByteDynArray& journal, std::uint32_t step,
                          const TByteDynArray& payload) {
  return FuzzInputWriter()
      .Byte(mode)
      .Field(archive)
      .Field(journal)
      .Number32(step)
      .Rest(payload)
      .Bytes();
}

void WriteJournalSeeds(SeedWriter& out, const fs::path& work, const TByteDynArray& plain,
                       const TByteDynArray& mixed) {
  const TByteDynArray payload(600, 'j');
  // A replaced entry rewritten in place (its record, the header), and a new
  // one (the whole table moves), each cut before and after the first
  // overwrite.
  const std::pair<const char*, const TByteDynArray*> updates[] = {
      {"a.txt", &plain}, {"notes.txt", &mixed}, {"new.txt", &mixed}};
  int index = 0;
  for (const auto& [name, archive] : updates) {
    for (int more : {0, 1}) {
      const auto [cut_archive, journal] = CutUpdate(work, *archive, name, payload, more);
      const std::string seed = "cut-" + std::to_string(index++);
      for (std::uint8_t opener = 0; opener < 4; ++opener) {
        out.Write("FuzzJournal", seed + "-opener-" + std::to_string(opener),
                  JournalSeed(static_cast<std::uint8_t>(opener << 2), cut_archive, journal, 0, {}));
      }
      const TByteDynArray torn(journal.begin(), journal.begin() + journal.size() / 2);
      out.Write("FuzzJournal", seed + "-torn", JournalSeed(0, cut_archive, torn, 0, {}));
      out.Write("FuzzJournal", seed + "-torn-sealed", JournalSeed(1, cut_archive, torn, 0, {}));
    }
  }
  // Updates of a whole archive cut at a step, by a crash and by a failure.
  for (std::uint32_t step : {2u, 5u, 9u, 0x100u | 4u}) {
    for (std::uint8_t cut : {16, 16 | 32}) {
      out.Write("FuzzJournal", "step-" + std::to_string(step) + "-" + std::to_string(cut),
                JournalSeed(cut, mixed, {}, step, payload));
    }
  }
  out.Write("FuzzJournal", "folder", JournalSeed(2, plain, {}, 0, {}));
}

// The structured input of the package target: names, then per part its
// contents, flags, size number and gap, then the bytes before the table.
struct PackageSeed {
  std::string name = "Tree";
  std::string later_name;
  std::string parts[3] = {"def contents, def contents, def contents", "mask\x01\x02",
                          "Tree.def 0 0 1\r\n"};
  std::uint8_t flags[3] = {0, 0, 0};
  std::uint32_t numbers[3] = {0, 0, 0};
  TByteDynArray gaps[3];
  TByteDynArray before_table;

  TByteDynArray Build() const {
    FuzzInputWriter w;
    w.Byte(0).Text(name).Text(later_name);
    for (int i = 0; i < 3; ++i) w.Text(parts[i]).Byte(flags[i]).Number32(numbers[i]).Field(gaps[i]);
    return w.Field(before_table).Bytes();
  }
};

// The package file that PackageSeed describes when nothing is bent.
TByteDynArray PackageFile(const std::string& name, const std::string& line) {
  TByteDynArray file;
  const std::string parts[3] = {"def bytes of " + name, "mask", line};
  const char* extensions[3] = {".def", ".msk", ".txt"};
  for (int i = 0; i < 3; ++i) {
    const TByteDynArray header = Text(name + extensions[i]);
    const TByteDynArray data = quern::fuzz::Deflate(Text(parts[i]));
    file.insert(file.end(), header.begin(), header.end());
    file.insert(file.end(), data.begin(), data.end());
    if (i < 2) file.push_back(0);
  }
  for (int i = 0; i < 3; ++i) {
    const TByteDynArray header = Text(name + extensions[i]);
    file.insert(file.end(), header.begin(), header.end());
    Put32(&file, static_cast<std::uint32_t>(parts[i].size()));
  }
  return file;
}

// FuzzPatch: the input form (a manifest and the entries the patch carries)
// of a patch that changes a.txt, removes b.bin and adds c.txt to the base
// archive, of one that renames b.bin, and the first patch as diff writes it.
void WritePatchSeeds(SeedWriter& out, const fs::path& work) {
  using quern::fuzz::kPatchBase;
  const std::string base = (work / "base.lod").string();
  const std::string changed = (work / "changed.lod").string();
  quern::fuzz::WritePatchBase(base);
  quern::fuzz::WritePatchBase(changed);
  quern::TLOD lod;
  lod.FileName = changed;
  lod.Open();
  lod.Add(Text("eleven bytes"), "a.txt");
  lod.Remove("b.bin");
  lod.Add(Text("a new entry"), "c.txt");
  quern::PatchManifest manifest;
  manifest.changes = {
      {"a.txt", quern::PresentState(2, Text(kPatchBase[0].contents)),
       quern::PresentState(2, Text("eleven bytes"))},
      {"b.bin", quern::PresentState(1, Text(kPatchBase[1].contents)), {}},
      {"c.txt", {}, quern::PresentState(2, Text("a new entry"))},
  };
  out.Write("FuzzPatch", "changes",
            FuzzInputWriter()
                .Byte(0)
                .Text(quern::FormatManifest(manifest))
                .Text("a.txt")
                .Number32(2)
                .Field(Text("eleven bytes"))
                .Text("c.txt")
                .Number32(2)
                .Field(Text("a new entry"))
                .Bytes());
  // A rename carries no entry: b.bin's contents under a new name.
  quern::PatchManifest renames;
  renames.changes = {
      {"moved.bin", {}, quern::PresentState(1, Text(kPatchBase[1].contents)), "b.bin"},
  };
  out.Write("FuzzPatch", "renames",
            FuzzInputWriter().Byte(0).Text(quern::FormatManifest(renames)).Text("").Bytes());
  const std::string patch = (work / "p.lod").string();
  quern::RunCommand({"diff", base, changed, "--patch", patch});
  out.Write("FuzzPatch", "diff-patch",
            FuzzInputWriter().Byte(8).Rest(quern::LoadFileBytes(patch)).Bytes());
}

// PNG files as extract --png writes them, and of the kinds editors save:
// indexed of 1 to 8 bits, interlaced, grey, with alpha, with a tRNS
// chunk, 16-bit (the tests' own PNG writer makes those).
std::vector<TByteDynArray> PngSeeds() {
  std::vector<TByteDynArray> seeds;
  for (const TPixelFormat format : {TPixelFormat::k8bit, TPixelFormat::k24bit}) {
    quern::TMemoryStream file;
    quern::SavePictureAsPng(Payload(format, 5, 3), &file);
    seeds.emplace_back(file.Memory(), file.Memory() + file.Size());
  }
  namespace t = quern::testing;
  const auto samples = [](int channels, std::uint32_t max) {
    return [channels, max](std::uint32_t x, std::uint32_t y) {
      std::vector<std::uint32_t> s;
      for (int c = 0; c < channels; ++c) s.push_back((x * 3 + y * 5 + static_cast<std::uint32_t>(c)) % (max + 1));
      return s;
    };
  };
  struct Kind {
    int colour, depth, channels;
    bool interlaced;
  };
  for (const Kind kind : {Kind{t::kIndexed, 2, 1, true}, Kind{t::kIndexed, 8, 1, false},
                          Kind{t::kGrey, 4, 1, false}, Kind{t::kGreyAlpha, 8, 2, true},
                          Kind{t::kRgba, 8, 4, false}, Kind{t::kRgb, 16, 3, false}}) {
    t::PngSpec spec;
    spec.width = 6;
    spec.height = 5;
    spec.colour = kind.colour;
    spec.depth = kind.depth;
    spec.interlaced = kind.interlaced;
    spec.samples = samples(kind.channels, (1u << kind.depth) - 1);
    if (kind.colour == t::kIndexed) {
      spec.palette = TByteDynArray(3u << kind.depth, 0x5A);
      spec.transparency = {255, 0, 128};
    }
    seeds.push_back(t::BuildPng(spec));
  }
  return seeds;
}

void WriteAll(SeedWriter& out, const TByteDynArray& sample) {
  const std::vector<TByteDynArray> bmps = BmpSeeds();
  for (std::size_t i = 0; i < bmps.size(); ++i)
    out.Write("FuzzBmp", "bmp-" + std::to_string(i), bmps[i]);
  const std::vector<TByteDynArray> pcxs = PcxSeeds();
  for (std::size_t i = 0; i < pcxs.size(); ++i)
    out.Write("FuzzPcx", "pcx-" + std::to_string(i), pcxs[i]);
  out.Write("FuzzPicture", "indexed", Payload(TPixelFormat::k8bit, 5, 3));
  out.Write("FuzzPicture", "rgb", Payload(TPixelFormat::k24bit, 3, 4));
  const std::vector<TByteDynArray> pngs = PngSeeds();
  for (std::size_t i = 0; i < pngs.size(); ++i)
    out.Write("FuzzPng", "png-" + std::to_string(i), pngs[i]);

  const fs::path work = out.Root() / "work";
  fs::create_directories(work);
  const TByteDynArray list = Text("2\r\nA.def 1 2\r\nB.def 3 4\r\n");
  const TByteDynArray plain = Archive(work, {{"a.txt", Text("ten bytes!")}}, false);
  const TByteDynArray mixed = Archive(work,
                                      {{"notes.txt", sample},
                                       {"ZEOBJTS.txt", list},
                                       {"Tree.def", Text("\x41\0\0\0 def")},
                                       {"b.msk", Text("mask")}},
                                      false);
  const TByteDynArray pictures =
      Archive(work, {{"a.txt", Text("raw")}, {"notes.txt", sample}}, true);
  WriteJournalSeeds(out, work, plain, mixed);
  WritePatchSeeds(out, work);
  fs::remove_all(work);
  out.Write("FuzzLod", "raw", plain);
  out.Write("FuzzLod", "packed", mixed);
  out.Write("FuzzLod", "pictures", pictures);

  PackageSeed valid;
  out.Write("FuzzObjectPackage", "valid", valid.Build());
  PackageSeed bent = valid;
  bent.later_name = "tree";
  bent.flags[0] = 1 | 0x20;
  bent.numbers[0] = 0xFE;
  bent.flags[1] = 16;
  bent.gaps[1] = {7, 0, 'x', 0};
  bent.flags[2] = 8 | 0x40;
  bent.numbers[2] = 3;
  bent.before_table = Text("junk");
  out.Write("FuzzObjectPackage", "bent", bent.Build());
  PackageSeed cut = valid;
  cut.flags[1] = 4;
  cut.flags[2] = 2;
  out.Write("FuzzObjectPackage", "cut", cut.Build());
  TByteDynArray raw = {0x80};
  const TByteDynArray file = PackageFile("Tree", "Tree.def 0 0 1\r\n");
  raw.insert(raw.end(), file.begin(), file.end());
  out.Write("FuzzObjectPackage", "raw", raw);

  const std::pair<const char*, const char*> lists[] = {{"2\r\nA.def 1\r\nB.def 2\r\n", "C.def 3"},
                                                       {"0\r\n", "X"},
                                                       {"$10\r\nshort", "Y\r\n"},
                                                       {"-1", "Z"},
                                                       {"  +3\r\na\r\nb", ""},
                                                       {"", "line"}};
  for (std::size_t i = 0; i < std::size(lists); ++i) {
    out.Write(
        "FuzzObjectList", "list-" + std::to_string(i),
        FuzzInputWriter().Text(lists[i].first).Text(lists[i].second).Text("\r\n").Byte(1).Bytes());
  }

  const TByteDynArray files[4] = {sample, bmps[2], pcxs.empty() ? TByteDynArray() : pcxs[0],
                                  PackageFile("Tree", "Tree.def 0 0 1\r\n")};
  for (std::uint8_t kind = 0; kind < 4; ++kind) {
    const TByteDynArray& archive = kind == 1 ? pictures : mixed;
    out.Write("FuzzStore", "store-" + std::to_string(kind),
              FuzzInputWriter()
                  .Byte(kind)
                  .Byte(0)
                  .Field(archive)
                  .Field(files[kind])
                  .Field(kind == 3 ? list : TByteDynArray())
                  .Bytes());
  }
  out.Write("FuzzStore", "command-add",
            FuzzInputWriter().Byte(0).Byte(8).Field(mixed).Field(sample).Field({}).Bytes());
  out.Write("FuzzStore", "new-archive",
            FuzzInputWriter().Byte(2).Byte(4 | 1).Field({}).Field(files[2]).Field({}).Bytes());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: make_seeds OUTPUT_FOLDER [SAMPLE_FILE]\n");
    return 2;
  }
  SeedWriter out(argv[1]);
  const TByteDynArray sample =
      argc > 2 ? quern::LoadFileBytes(argv[2]) : Text("a sample text, stored and packed\r\n");
  try {
    WriteAll(out, sample);
  } catch (const quern::Exception& failure) {
    std::fprintf(stderr, "make_seeds: %s\n", failure.Message().c_str());
    return 1;
  }
  return 0;
}
