// Arbitrary bytes as an archive file (seeded with archives the tool's own code
// made: raw, packed and picture entries): check it, open it, look names up,
// extract the first entries to a file, back them up (plain copies, and
// pictures through the payload decoder and the BMP writer), replace entries
// with shorter and longer contents, add a new entry and a picture, open the
// result again and compact it.
// Whatever a store reports as done must read back as stored.
#include <cstdint>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "images/Bitmap.h"
#include "lod/LOD.h"
#include "lod/LodCheck.h"
#include "support/KvSysUtils.h"

namespace {

using quern::TByteDynArray;
using quern::TLOD;

constexpr std::int32_t kEntriesVisited = 8;

template <typename Step>
void Try(Step step) {
  try {
    step();
  } catch (const quern::Exception&) {
  }
}

// Names a backup may use as a file name inside the scratch folder.
bool SafeName(const std::string& name) {
  return name.find_first_of("/\\") == std::string::npos && name.find("..") == std::string::npos;
}

void Store(TLOD& lod, const TByteDynArray& payload, const std::string& name) {
  Try([&] {
    lod.Add(payload, name);
    lod.Extract(lod.Find(name), "");
    if (lod.Data != payload) __builtin_trap();
  });
}

void StorePicture(TLOD& lod, const std::string& name) {
  quern::TBitmap bitmap;
  bitmap.SetPixelFormat(quern::TPixelFormat::k8bit);
  bitmap.SetSize(3, 2);
  bitmap.ScanLine(1)[2] = 7;
  Try([&] { lod.AddBitmap(bitmap, name); });
}

void Exercise(TLOD& lod, const quern::fuzz::ScratchFolder& folder) {
  lod.Open();
  for (const char* name : {"a.txt", "ZEOBJTS.txt", "Sky.pcx"}) lod.Find(name);
  const std::int32_t visited = std::min(lod.Header.Count, kEntriesVisited);
  for (std::int32_t i = 0; i < visited; ++i) {
    Try([&] { lod.Extract(i, folder.Path("extracted")); });
    const std::string name = lod.Entries[static_cast<std::size_t>(i)].NameText();
    if (SafeName(name)) Try([&] { lod.Backup(name, true); });
  }
  if (lod.Header.Count > 0) {
    const std::string first = lod.Entries.front().NameText();
    const std::string last = lod.Entries.back().NameText();
    Store(lod, TByteDynArray(5, 's'), first);
    Store(lod, TByteDynArray(300, 'l'), last);
    Store(lod, TByteDynArray(4000, 'L'), first);
  }
  Store(lod, TByteDynArray(40, 'x'), "new.txt");
  StorePicture(lod, "Sky.pcx");
  lod.Open();
  Try([&] { lod.Compact(); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const quern::fuzz::ScratchFolder& folder = quern::fuzz::ScratchFolder::Get();
  folder.Clear();
  TLOD lod;
  lod.FileName = folder.Path("h3bitmap.lod");
  quern::SaveFileBuffer(lod.FileName, data, static_cast<std::int64_t>(size));
  Try([&] { quern::CheckArchive(lod.FileName); });
  Try([&] { Exercise(lod, folder); });
  return 0;
}
