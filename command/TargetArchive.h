// The archive a command works on: an existing one, or the one add and copy
// store into, made only once something is stored.
#pragma once

#include <string>

#include "lod/LOD.h"
#include "support/Exceptions.h"

namespace quern {

namespace messages {
inline constexpr char kNoSuchArchive[] = "no such archive";
inline constexpr char kArchiveNotAFile[] =
    "not a LOD archive (it is a folder or a device, not a file)";
inline constexpr char kNewArchiveTaken[] =
    "was made by another program meanwhile; nothing was stored into it: run the command again "
    "to store into that archive";
inline constexpr char kNewArchiveLost[] =
    "another program removed the new archive before it took its name; nothing was stored: run "
    "the command again";
// The line of add and copy once the archive they made has its name.
inline constexpr char kArchiveCreated[] = "created %s";
}  // namespace messages

// No archive where the command was given one: nothing, or no file, at its
// path.
QUERN_EXCEPTION_CLASS(ENoArchive, Exception);

// Whether failure says that what a command was given as an archive is none
// to work on (ENoArchive, ENotAnArchive): the trouble that exits 2 for every
// command, where an archive that is damaged only exits 1.
bool IsNoArchive(const Exception& failure);

// Points archive at the existing archive file at path, which is not opened
// yet, and has every later reading prove that it is a LOD archive before
// anything touches it (TLOD::RequireSignature). A missing one (the command
// never creates one but to add to it) raises ENoArchive kNoSuchArchive,
// anything but a file (a folder, a FIFO) ENoArchive kArchiveNotAFile.
void UseExisting(TLOD& archive, const std::string& path);
// The archive a command stores into (add, copy): the existing archive at
// path, opened as UseExisting and TLOD::Open do, or, where nothing at all is
// at path, a new one built in a hidden temporary file beside it, which
// archive points at meanwhile. A new archive takes the name path only in
// Place, once something is stored into it, and never replaces a file that
// appeared there meanwhile; until then a crash leaves only a temporary file
// that later updates in the folder sweep away, so its updates keep no journal
// (TLOD::UnplacedFile). The only way the command makes an archive.
class TargetArchive {
 public:
  // archive must outlive this object.
  TargetArchive(TLOD& archive, const std::string& path);
  // Removes a new archive that was never placed.
  ~TargetArchive();
  TargetArchive(const TargetArchive&) = delete;
  TargetArchive& operator=(const TargetArchive&) = delete;

  // Whether archive is a new one that has not taken its name yet.
  bool Building() const { return !temporary_.empty(); }
  // The file that holds the archive now: path, or the new one's temporary.
  const std::string& FileName() const { return Building() ? temporary_ : path_; }
  // Gives a new archive whose file holds entries the name path, durably,
  // and points archive at it where it pointed at the new one; one without
  // entries stays unplaced (and is made again where another run's sweep of
  // stray temporary files took it). Raises Exception kNewArchiveTaken where
  // a file appeared at path meanwhile, kNewArchiveLost where the new one
  // went with entries in it. Does nothing for an existing archive. Answers
  // whether this call gave the new archive its name: the command then says
  // it created it.
  bool Place();

 private:
  TLOD& archive_;
  std::string path_;
  std::string temporary_;
};

}  // namespace quern
