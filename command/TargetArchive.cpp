#include "command/TargetArchive.h"

#include "lod/LodJournal.h"
#include "platform/Os.h"
#include "support/Exceptions.h"
#include "support/KvSysUtils.h"

namespace quern {

bool IsNoArchive(const Exception& failure) {
  return dynamic_cast<const ENoArchive*>(&failure) != nullptr ||
         dynamic_cast<const ENotAnArchive*>(&failure) != nullptr;
}

void UseExisting(TLOD& archive, const std::string& path) {
  if (!os::FileExists(path)) {
    throw ENoArchive(os::PathExists(path) ? messages::kArchiveNotAFile : messages::kNoSuchArchive);
  }
  archive.FileName = os::FullPathName(path);
  archive.RequireSignature = true;
}

TargetArchive::TargetArchive(TLOD& archive, const std::string& path)
    : archive_(archive), path_(os::FullPathName(path)) {
  if (os::PathExists(path)) {
    UseExisting(archive, path);
    archive.Open();
    return;
  }
  archive.RequireSignature = true;
  temporary_ = WriteEmptyLodBeside(path_);
  archive.FileName = temporary_;
  archive.UnplacedFile = temporary_;
  archive.Open();
}

TargetArchive::~TargetArchive() {
  if (temporary_.empty()) return;
  os::RemoveFile(temporary_);
  os::RemoveFile(JournalPath(temporary_));
}

bool TargetArchive::Place() {
  if (temporary_.empty()) return false;
  if (!os::FileExists(temporary_)) {
    // An update of another archive in the folder (where an object package
    // goes, say) sweeps the temporary file away while nothing holds it; it
    // held no entry then, unless this run stored some just now.
    if (archive_.FileName == temporary_ && archive_.Header.Count > 0) {
      throw Exception(messages::kNewArchiveLost);
    }
    temporary_ = WriteEmptyLodBeside(path_);
    archive_.UnplacedFile = temporary_;
    return false;
  }
  // Read from the file: the object may have moved on to another archive.
  TLOD built;
  built.FileName = temporary_;
  built.RequireSignature = true;
  built.Open();
  if (built.Header.Count == 0) return false;
  if (!MoveToNewName(temporary_, path_)) throw Exception(messages::kNewArchiveTaken);
  if (archive_.FileName == temporary_) archive_.FileName = path_;
  archive_.UnplacedFile.clear();
  temporary_.clear();
  return true;
}

}  // namespace quern
