// Builds object packages for tests: a valid one by default, with every field
// open to be bent.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>

#include "tests/TestSupport.h"

namespace quern::testing {

void Append(Bytes* out, const Bytes& more);
Bytes Deflate(const Bytes& data, int level = Z_DEFAULT_COMPRESSION);

// One package part: its header extension, its zlib data, the bytes after the
// data up to the next header (a 0 ends them), and the size the trailing
// table states.
struct PackagePart {
  std::string extension;
  Bytes data;
  Bytes gap = {0};
  std::int64_t stated_size = 0;
};

// A part holding contents, deflated, with its true size.
PackagePart MakePart(const std::string& extension, const Bytes& contents);

struct PackageSpec {
  std::string name = "Tree";
  PackagePart def = MakePart(".def", ToBytes("def contents, def contents, def contents"));
  PackagePart msk = MakePart(".msk", ToBytes("mask bytes\x01\x02"));
  PackagePart txt = MakePart(".txt", ToBytes("Tree.def 0 0 1\r\n"));
  // The name in the second and third headers and table records, when it
  // differs.
  std::optional<std::string> later_name;

  // The headers with their data, then the table of three records (header
  // text and stated size).
  Bytes Build() const;
};

}  // namespace quern::testing
