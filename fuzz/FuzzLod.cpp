// Arbitrary bytes as an archive file: check it, open it, look names up,
// extract every entry, and store into it.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "lod/LOD.h"
#include "lod/LodCheck.h"
#include "support/KvSysUtils.h"

namespace {

std::string ScratchPath() {
  const char* folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  return std::string(folder) + "/quern-fuzz-lod-" + std::to_string(getpid()) + ".lod";
}

void Exercise(quern::TLOD& lod) {
  lod.Open();
  for (const char* name : {"a.txt", "ZEOBJTS.txt", "Sky.pcx"}) lod.Find(name);
  for (std::int32_t i = 0; i < lod.Header.Count; ++i) {
    try {
      lod.Extract(i, "");
    } catch (const quern::Exception&) {
    }
  }
  lod.Add(quern::TByteDynArray(40, 'x'), "new.txt");
  lod.Add(quern::TByteDynArray(3, 'y'), "a.txt");
  lod.Open();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = ScratchPath();
  quern::SaveFileBuffer(path, data, static_cast<std::int64_t>(size));
  quern::TLOD lod;
  lod.FileName = path;
  try {
    quern::CheckArchive(path);
    Exercise(lod);
  } catch (const quern::Exception&) {
  }
  return 0;
}
