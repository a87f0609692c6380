// A new archive written front to back in one pass: the header and a table of
// a known number of records, then each entry's stored bytes as they come. For
// files made whole at once (a patch), where no update of an existing archive
// is needed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "lod/LodFormat.h"
#include "lod/LodJournal.h"
#include "lod/LodUnpack.h"
#include "platform/Os.h"
#include "support/Streams.h"

namespace quern {

class TLodWriter {
 public:
  // Starts a temporary file beside path, with room for records entries.
  TLodWriter(const std::string& path, std::int32_t records);
  // Removes the temporary file unless Finish moved it into place.
  ~TLodWriter();
  TLodWriter(const TLodWriter&) = delete;
  TLodWriter& operator=(const TLodWriter&) = delete;

  // Appends stored (a record's bytes as an archive holds them) under name,
  // with record's sizes and type. More entries than the room given raise
  // ELodException.
  void AddStored(const TByteDynArray& stored, const TLodEntry& record, const std::string& name);
  // AddStored of the stored bytes that produce hands on in pieces (exactly
  // record.StoredLength() of them), written as they come: none of them is
  // held whole.
  void AddStoredPieces(const TLodEntry& record, const std::string& name,
                       const std::function<void(const ContentsSink&)>& produce);
  // Appends payload under name with the type, packed as every store packs.
  void AddPayload(const TByteDynArray& payload, const std::string& name, std::int32_t type);
  // Writes the header and the table (in name order), makes the file durable
  // and moves it to path. Without replace an existing file at path stays:
  // false, and the temporary file goes.
  bool Finish(bool replace);
  // Writes the header and the table and makes the file durable, but leaves
  // the move to its name to an update that takes it as its companion: the
  // writer no longer removes the temporary file.
  TCompanionFile Seal();

 private:
  void WriteHead();

  std::string path_;
  std::string temporary_;
  os::File file_;
  std::vector<TLodEntry> records_;
  std::int32_t room_;
  std::int64_t end_;
};

}  // namespace quern
