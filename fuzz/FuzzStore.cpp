// The whole tool on hostile files: a file of one kind (plain, ".bmp", ".pcx",
// ".obj"), an archive and an object list, all from the input, are put in a
// scratch folder and stored through Run, as the tool is run with "/Silent"
// and the switches the input picks, or, where the input picks the command
// face, through "quernpack add -q" and then "quernpack check". A plain file
// that is reported stored must read back from the archive byte for byte.
#include <cstdint>
#include <string>
#include <vector>

#include "command/Command.h"
#include "fuzz/FuzzSupport.h"
#include "lod/LOD.h"
#include "support/KvSysUtils.h"
#include "tool/Run.h"

namespace {

using quern::TByteDynArray;

constexpr const char* kFileNames[] = {"notes.txt", "Sky.bmp", "Sky.pcx", "Tree.obj"};
constexpr std::uint8_t kNoBackup = 1;
constexpr std::uint8_t kOverwriteBackup = 2;
constexpr std::uint8_t kNoArchive = 4;
constexpr std::uint8_t kCommand = 8;

void CheckStored(const std::string& archive, const std::string& name, const TByteDynArray& file) {
  quern::TLOD lod;
  lod.FileName = archive;
  lod.Open();
  lod.Extract(lod.Find(name), "");
  if (lod.Data != file) __builtin_trap();
}

int AddByTool(const std::string& tool, const std::string& file, std::uint8_t switches) {
  std::vector<std::string> arguments = {"/Silent"};
  if (switches & kNoBackup) arguments.push_back("/NoBackup");
  if (switches & kOverwriteBackup) arguments.push_back("/OverwriteBackup");
  arguments.push_back(file);
  return quern::Run(tool, arguments);
}

int AddByCommand(const std::string& archive, const std::string& file, std::uint8_t switches) {
  std::vector<std::string> arguments = {"add", archive, file, "-q"};
  if (switches & kNoBackup) arguments.push_back("--no-backup");
  if (switches & kOverwriteBackup) arguments.push_back("--overwrite-backup");
  const int exit_code = quern::RunCommand(arguments);
  quern::RunCommand({"check", archive});
  return exit_code;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const quern::fuzz::ScratchFolder& folder = quern::fuzz::ScratchFolder::Get();
  folder.Clear();
  quern::fuzz::FuzzInput in(data, size);
  const std::uint8_t kind = in.Byte() % 4;
  const std::uint8_t switches = in.Byte();
  const TByteDynArray archive = in.Field();
  const TByteDynArray file = in.Field();
  const TByteDynArray list = in.Field();

  const std::string archive_path = folder.Path("h3bitmap.lod");
  const std::string file_path = folder.Path(kFileNames[kind]);
  if (!(switches & kNoArchive)) quern::SaveFileBytes(archive_path, archive);
  quern::SaveFileBytes(file_path, file);
  if (!list.empty()) quern::SaveFileBytes(folder.Path("ZEOBJTS.txt"), list);
  const int exit_code = switches & kCommand
                            ? AddByCommand(archive_path, file_path, switches)
                            : AddByTool(folder.Path("h3bitmap"), file_path, switches);
  if (exit_code == quern::kExitSuccess && kind == 0) {
    CheckStored(archive_path, kFileNames[0], file);
  }
  return 0;
}
