#include "objects/ObjectPackage.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

#include "support/Coding.h"
#include "support/KvArrayStream.h"
#include "support/KvStrUtils.h"
#include "support/ZlibStreams.h"

namespace quern {

namespace {

constexpr std::size_t kExtensionLength = 4;
constexpr std::size_t kSizeLength = 4;
// A part's array grows by at most this much ahead of what its zlib data has
// produced, so a stated size is never allocated before it is proven.
constexpr std::int64_t kInflateStep = 64 * 1024;

bool IsBadNameByte(unsigned char c) { return c < 32 || c == '/' || c == '\\' || c == ':'; }

// The bytes before the first ".". Entry names are made from it, so it must
// be a usable file name.
std::string ObjectNameOf(const TByteDynArray& package) {
  const auto dot = std::find(package.begin(), package.end(), '.');
  if (dot == package.end()) throw EObjectPackageError(messages::kPackageWithoutName);
  std::string name(package.begin(), dot);
  if (name.empty()) throw EObjectPackageError(messages::kEmptyObjectName);
  if (std::any_of(name.begin(), name.end(), [](char c) { return IsBadNameByte(c); })) {
    throw EObjectPackageError(messages::kBadObjectName);
  }
  return name;
}

// Inflates up to count bytes from source's current position on, into an
// array that grows step by step with what comes out. Returns fewer than
// count bytes when the zlib data ends, or the source does, before that.
TByteDynArray DecompressPart(TStream& source, std::int32_t count) {
  TDecompressionStream unzip(&source);
  TByteDynArray part;
  for (std::int64_t done = 0; done < count;) {
    const std::int64_t step = std::min<std::int64_t>(kInflateStep, count - done);
    part.resize(static_cast<std::size_t>(done + step));
    const std::int64_t got = unzip.Read(part.data() + done, step);
    done += got;
    part.resize(static_cast<std::size_t>(done));
    if (got < step) break;
  }
  return part;
}

// Walks one package: the cursor stands at the data of the part found last,
// the size slot at that part's size in the trailing table.
class PackageReader {
 public:
  explicit PackageReader(TByteDynArray package);
  PackageReader(const PackageReader&) = delete;
  PackageReader& operator=(const PackageReader&) = delete;

  ObjectPackage Read();

 private:
  // A record of the trailing table: a part's file name, then its size.
  std::size_t RecordLength() const { return name_.size() + kExtensionLength + kSizeLength; }
  bool HeaderAt(std::size_t position, std::string_view extension) const;
  void FindPackagePart(std::string_view extension);
  TByteDynArray ReadPart(const char* extension);

  TByteDynArray package_;
  std::string name_;
  std::size_t cursor_ = 0;
  std::size_t size_slot_ = 0;
  // Over package_; the source of every part's inflation.
  TKvArrayStream stream_;
};

PackageReader::PackageReader(TByteDynArray package)
    : package_(std::move(package)), name_(ObjectNameOf(package_)), stream_(&package_) {
  const std::optional<std::int64_t> table =
      CheckedMulAdd(3, static_cast<std::int64_t>(RecordLength()));
  if (!table || static_cast<std::int64_t>(package_.size()) < *table) {
    throw EObjectPackageError(messages::kPackageTooShort);
  }
  cursor_ = name_.size() + kExtensionLength;
  // The ".def" record is the first of the last three.
  size_slot_ = package_.size() - 2 * RecordLength() - kSizeLength;
  stream_.SetPosition(static_cast<std::int64_t>(cursor_));
}

ObjectPackage PackageReader::Read() {
  ObjectPackage result;
  result.object_name = name_;
  result.def = ReadPart(".def");
  FindPackagePart(".msk");
  result.msk = ReadPart(".msk");
  FindPackagePart(".txt");
  const TByteDynArray line = ReadPart(".txt");
  result.object_line.assign(line.begin(), line.end());
  return result;
}

// The name, letter case counting, then the extension with A to Z folded.
bool PackageReader::HeaderAt(std::size_t position, std::string_view extension) const {
  const std::size_t header = name_.size() + kExtensionLength;
  if (position > package_.size() || header > package_.size() - position) return false;
  const auto* at = reinterpret_cast<const char*>(package_.data() + position);
  return std::memcmp(at, name_.data(), name_.size()) == 0 &&
         SameText(std::string_view(at + name_.size(), kExtensionLength), extension);
}

// The candidates are the cursor and every position right after a 0 byte; the
// first that holds the header wins, even inside compressed data.
void PackageReader::FindPackagePart(std::string_view extension) {
  std::size_t position = cursor_;
  while (!HeaderAt(position, extension)) {
    const auto zero =
        std::find(package_.begin() + static_cast<std::ptrdiff_t>(position), package_.end(), 0);
    if (zero == package_.end()) {
      throw EObjectPackageError(Format(messages::kPartNotFound, {std::string(extension)}));
    }
    position = static_cast<std::size_t>(zero - package_.begin()) + 1;
  }
  cursor_ = position + name_.size() + kExtensionLength;
  size_slot_ += RecordLength();
  stream_.SetPosition(static_cast<std::int64_t>(cursor_));
}

// Inflates the part at the cursor to exactly the size in the size slot.
TByteDynArray PackageReader::ReadPart(const char* extension) {
  if (size_slot_ > package_.size() || kSizeLength > package_.size() - size_slot_) {
    throw EObjectPackageError(messages::kPackageTooShort);
  }
  const std::int32_t size = DecodeSigned32(package_.data() + size_slot_);
  if (size < 0) throw EObjectPackageError(Format(messages::kNegativePartSize, {extension}));
  // What this build could never hold is refused before any of it is unpacked.
  RequireMemory(size, Format(messages::kPartSubject, {extension}));
  TByteDynArray part = DecompressPart(stream_, size);
  if (static_cast<std::int64_t>(part.size()) < size) {
    throw EObjectPackageError(Format(messages::kPartTooShort, {extension, std::to_string(size)}));
  }
  return part;
}

}  // namespace

ObjectPackage ReadObjectPackage(TByteDynArray package) {
  return PackageReader(std::move(package)).Read();
}

}  // namespace quern
