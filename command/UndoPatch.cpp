/*
 * Ties an undo record to an archive while the object lives: the constructor hands the archive a
 * pointer to record_, and the destructor withdraws it before record_ is destroyed.
 */
#include "command/UndoPatch.h"

#include "command/CommandDiffApply.h"
#include "platform/Os.h"

namespace quern {

UndoPatch::UndoPatch(const CommandOptions& options, TLOD& archive) : archive_(archive) {
  if (options.undo.empty()) return;
  if (os::PathExists(options.undo)) throw ESubjectError(options.undo, messages::kUndoExists);
  record_.emplace(options.undo);
  archive_.RecordUndo(&*record_);
}

UndoPatch::~UndoPatch() {
  if (record_) archive_.RecordUndo(nullptr);
}

void UndoPatch::Finish() {
  if (record_ && !record_->Written()) archive_.Update([] {});
}

}  // namespace quern
