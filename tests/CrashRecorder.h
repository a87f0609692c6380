// A recording layer under the system interface for crash and failure tests.
// It watches every change of a file (os::FileChange), counts them as steps,
// and at a chosen step either ends the run as a crash would or fails that one
// step as a full or broken disk would.
//
// What a crash leaves is modelled per file and per folder: a file's bytes are
// durable as they were at its last Sync, a folder's names (which file each
// name holds, through renames and removals) as they were at its last
// SyncDirectory; everything in the folder when the recorder was made counts
// as durable. A folder made during the run is durable once its parent folder
// is synced after it was made; a power cut takes it away with its files
// before that.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/Os.h"
#include "tests/TestSupport.h"

namespace quern::testing {

// Thrown out of the step where the run crashes; nothing in the tool catches
// it. Every change after it fails, as the process is gone.
struct SimulatedCrash {};

class CrashRecorder : public os::FileWatcher {
 public:
  enum class Crash {
    kKeepAll,       // the process dies: whatever it wrote stays
    kDropUnsynced,  // the power fails: only what was made durable stays
    // The power fails after the files' bytes were written back, before the
    // folders were: every file holds what was written to it, but under the
    // names the folders held at their last sync.
    kLoseFolderChanges,
    kTearWrite,  // the process dies inside a write: half of it landed
  };

  // Watches the changes of the files under folder and installs itself; the
  // destructor uninstalls it.
  explicit CrashRecorder(const std::string& folder);
  ~CrashRecorder() override;
  CrashRecorder(const CrashRecorder&) = delete;
  CrashRecorder& operator=(const CrashRecorder&) = delete;

  // The run crashes just before step (counted from 0) happens. A step that
  // never comes (the run took fewer) is a crash once the run is over, when
  // Settle is called: what a power cut leaves of a finished run.
  void CrashAt(int step, Crash how);
  // Step fails with code; the run goes on.
  void FailAt(int step, os::ErrorCode code);
  // The steps seen so far, and whether the crash happened.
  int Steps() const { return steps_; }
  bool Crashed() const { return crashed_; }
  // One line per step seen: "write PATH", "size PATH", "sync PATH",
  // "move PATH", "remove PATH", "syncdir PATH" or "mkdir PATH".
  const std::vector<std::string>& Log() const { return log_; }
  // Uninstalls the recorder and leaves the folder as the disk would hold it
  // after the crash.
  void Settle();

  bool Allow(const os::FileChange& change) override;

 private:
  using Id = int;
  Id IdOf(const std::string& path);
  void Record(const os::FileChange& change);
  void Tear(const os::FileChange& change);
  void RestoreDurableNames(bool durable_bytes);

  std::string folder_;
  os::FileWatcher* previous_;
  bool installed_ = true;
  int steps_ = 0;
  int crash_step_ = -1;
  Crash crash_ = Crash::kKeepAll;
  int fail_step_ = -1;
  os::ErrorCode fail_code_ = 0;
  bool crashed_ = false;
  std::vector<std::string> log_;

  Id next_id_ = 0;
  std::map<std::string, Id> names_;                           // now
  std::map<std::string, std::map<std::string, Id>> durable_;  // folder -> names
  std::map<Id, Bytes> durable_bytes_;
  std::set<std::string> new_folders_;  // made, and not durable yet
};

}  // namespace quern::testing
