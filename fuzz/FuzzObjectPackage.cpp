// Object packages built from the input: an object name, then for each part
// (".def", ".msk", ".txt") its contents deflated for real, how its header is
// spelt, whether its zlib data is cut, the bytes before the next header and
// the size the trailing table states. So every header and size slot is
// reached, not only what a mutated file happens to keep. A first byte with
// the top bit set passes the rest on as a package of its own.
#include <cstdint>

#include "fuzz/FuzzSupport.h"
#include "objects/ObjectPackage.h"
#include "support/Coding.h"

namespace {

using quern::TByteDynArray;
using quern::fuzz::FuzzInput;

// Flags of a part.
constexpr std::uint8_t kUpperCase = 1;      // ".DEF" for ".def"
constexpr std::uint8_t kWrongHeader = 2;    // ".dex": the header is not there
constexpr std::uint8_t kCutData = 4;        // half the zlib data
constexpr std::uint8_t kRawData = 8;        // the contents, not deflated
constexpr std::uint8_t kOwnGap = 16;        // the gap from the input, not one 0 byte
constexpr std::uint8_t kSizeMode = 3 << 5;  // true size, true size + delta, any, true size

struct Part {
  TByteDynArray header;
  TByteDynArray data;
  TByteDynArray gap;
  std::int32_t stated_size = 0;
};

void Append(TByteDynArray* out, const TByteDynArray& more) {
  out->insert(out->end(), more.begin(), more.end());
}

std::int32_t StatedSize(std::uint8_t flags, std::size_t true_size, std::uint32_t number) {
  const auto size = static_cast<std::int32_t>(true_size);
  switch ((flags & kSizeMode) >> 5) {
    case 1:
      return size + static_cast<std::int8_t>(number & 0xFF);
    case 2:
      return static_cast<std::int32_t>(number);
    default:
      return size;
  }
}

Part ReadPart(FuzzInput& in, const std::string& name, std::string extension) {
  const TByteDynArray contents = in.Field();
  const std::uint8_t flags = in.Byte();
  const std::uint32_t number = in.Number32();
  const TByteDynArray gap = in.Field();
  if (flags & kUpperCase) {
    for (char& c : extension) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  }
  if (flags & kWrongHeader) extension.back() = 'x';
  Part part;
  part.header.assign(name.begin(), name.end());
  part.header.insert(part.header.end(), extension.begin(), extension.end());
  part.data = flags & kRawData ? contents : quern::fuzz::Deflate(contents);
  if (flags & kCutData) part.data.resize(part.data.size() / 2);
  part.gap = flags & kOwnGap ? gap : TByteDynArray{0};
  part.stated_size = StatedSize(flags, contents.size(), number);
  return part;
}

TByteDynArray BuildPackage(FuzzInput& in) {
  const std::string name = in.Text();
  std::string later_name = in.Text();
  if (later_name.empty()) later_name = name;
  const Part parts[] = {ReadPart(in, name, ".def"), ReadPart(in, later_name, ".msk"),
                        ReadPart(in, later_name, ".txt")};
  const TByteDynArray before_table = in.Field();
  TByteDynArray package;
  for (const Part& part : parts) {
    Append(&package, part.header);
    Append(&package, part.data);
    if (&part != &parts[2]) Append(&package, part.gap);
  }
  Append(&package, before_table);
  for (const Part& part : parts) {
    Append(&package, part.header);
    std::uint8_t size[4];
    quern::EncodeFixed32(size, static_cast<std::uint32_t>(part.stated_size));
    package.insert(package.end(), size, size + 4);
  }
  return package;
}

// Each part comes out exactly as long as its slot in the trailing table says.
void CheckSizes(const quern::ObjectPackage& result, const TByteDynArray& package) {
  const std::size_t record = result.object_name.size() + 8;
  const std::uint8_t* end = package.data() + package.size();
  const std::size_t sizes[] = {result.def.size(), result.msk.size(), result.object_line.size()};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::uint8_t* slot = end - (2 - i) * record - 4;
    if (sizes[i] != quern::DecodeFixed32(slot)) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  const bool raw = (in.Byte() & 0x80) != 0;
  const TByteDynArray package = raw ? in.Rest() : BuildPackage(in);
  try {
    CheckSizes(quern::ReadObjectPackage(package), package);
  } catch (const quern::Exception&) {
  }
  return 0;
}
