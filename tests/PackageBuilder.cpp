/*
 * Deflates contents with zlib and joins three parts into one package, writing each field unchecked
 * so that a bent one reaches the output.
 */
#include "tests/PackageBuilder.h"

#include <stdexcept>

namespace quern::testing {

void Append(Bytes* out, const Bytes& more) { out->insert(out->end(), more.begin(), more.end()); }

Bytes Deflate(const Bytes& data, int level) {
  // Goes in as the worst-case room and comes back as the bytes used, hence the resize below.
  uLongf length = compressBound(static_cast<uLong>(data.size()));
  Bytes out(length);
  if (compress2(out.data(), &length, data.data(), static_cast<uLong>(data.size()), level) != Z_OK) {
    throw std::runtime_error("compress2 failed");
  }
  out.resize(length);
  return out;
}

PackagePart MakePart(const std::string& extension, const Bytes& contents) {
  return PackagePart{extension, Deflate(contents), {0}, static_cast<std::int64_t>(contents.size())};
}

Bytes PackageSpec::Build() const {
  const auto header = [&](const PackagePart& part) {
    // The first part is told by its address, so a copy passed here would wrongly take later_name.
    return ToBytes((&part == &def ? name : later_name.value_or(name)) + part.extension);
  };
  Bytes out;
  for (const PackagePart* part : {&def, &msk, &txt}) {
    Append(&out, header(*part));
    Append(&out, part->data);
    // The table directly follows txt's data, so txt's gap is ignored.
    if (part != &txt) Append(&out, part->gap);
  }
  for (const PackagePart* part : {&def, &msk, &txt}) {
    Append(&out, header(*part));
    // Keeps the low 32 bits: -1 becomes 0xFFFFFFFF.
    PutU32(&out, static_cast<std::uint32_t>(part->stated_size));
  }
  return out;
}

}  // namespace quern::testing
