/*
 * Builds object packages in memory, chiefly by changing fields of a default PackageSpec, and
 * checks what ReadObjectPackage makes of them. Packages that read are compared part by part; for
 * refused ones ReadFailure turns the outcome into one string, which must equal the string made by
 * Failure. HostileCases gathers refusals into a table that a single test walks. The last test
 * expects no particular result from its cut and altered packages, just that each one reads or
 * throws an Exception.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <typeinfo>

#include "objects/ObjectPackage.h"
#include "support/ZlibStreams.h"
#include "tests/PackageBuilder.h"

namespace quern {
namespace {

using testing::Append;
using testing::Bytes;
using testing::Deflate;
using testing::MakePart;
using testing::PackagePart;
using testing::PackageSpec;
using testing::ToBytes;

// "" when the package reads, else the failure's type and message, so that a
// mismatch shows what happened.
std::string ReadFailure(const Bytes& package) {
  // Catching by reference lets typeid give the type thrown and not the base. Anything that is not
  // an Exception passes through and fails the calling test.
  try {
    ReadObjectPackage(package);
    return "";
  } catch (const Exception& failure) {
    return std::string(typeid(failure).name()) + ": " + failure.Message();
  }
}

std::string Failure(const std::type_info& type, const std::string& message) {
  return std::string(type.name()) + ": " + message;
}

TEST(ObjectPackageTest, ReadsTheNameAndThePartsAtTheirStoredSizes) {
  PackageSpec spec;
  Bytes large(200000);
  // A varying pattern instead of one repeated byte: i = 12 gives 144 >> 7 = 1, and i = 16 gives 2.
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i * i >> 7);
  spec.def = MakePart(".def", large);
  const ObjectPackage package = ReadObjectPackage(spec.Build());
  EXPECT_EQ(package.object_name, "Tree");
  EXPECT_EQ(package.def, large);
  EXPECT_EQ(package.msk, ToBytes("mask bytes\x01\x02"));
  EXPECT_EQ(package.object_line, "Tree.def 0 0 1\r\n");
}

TEST(ObjectPackageTest, HeadersMatchTheNameExactlyAndTheExtensionInAnyCase) {
  PackageSpec spec;
  spec.name = "TrEe";
  spec.def.extension = ".zzz";  // the first header's extension is not examined
  spec.msk.extension = ".MSK";
  spec.txt.extension = ".Txt";
  EXPECT_EQ(ReadObjectPackage(spec.Build()).object_name, "TrEe");

  // The first header still says TrEe and the later ones say tree, so the .msk header is missed
  // over letter case alone.
  spec.later_name = "tree";
  EXPECT_EQ(ReadFailure(spec.Build()),
            Failure(typeid(EObjectPackageError), "The object package has no \".msk\" part"));
}

TEST(ObjectPackageTest, StoredSizesCutOrEmptyAPart) {
  PackageSpec spec;
  // The stated size decides how much is kept, not the length of the unpacked data: 3 keeps "def"
  // out of 40 bytes, and 0 gives an empty part although data is there.
  spec.def.stated_size = 3;
  spec.msk.stated_size = 0;
  spec.txt.stated_size = 4;
  const ObjectPackage package = ReadObjectPackage(spec.Build());
  EXPECT_EQ(package.def, ToBytes("def"));
  EXPECT_TRUE(package.msk.empty());
  EXPECT_EQ(package.object_line, "Tree");
}

TEST(ObjectPackageTest, AnEmptyPartNeedsNoDataAndTheNextHeaderMayFollowAtOnce) {
  PackageSpec spec;
  spec.def.data.clear();
  // Without the gap no 0 byte stands before the .msk header. After a part with data one is needed,
  // as the case "msk without a 0 before it" shows.
  spec.def.gap.clear();
  spec.def.stated_size = 0;
  const ObjectPackage package = ReadObjectPackage(spec.Build());
  EXPECT_TRUE(package.def.empty());
  EXPECT_EQ(package.msk, ToBytes("mask bytes\x01\x02"));
}

TEST(ObjectPackageTest, TheFirstHeaderAfterA0ByteIsTakenEvenInsideCompressedData) {
  // Stored (level 0) zlib data carries the def bytes as they are, so a 0, a
  // header and a zlib stream inside them come first in the search.
  const Bytes inner = ToBytes("inner mask");
  Bytes def = ToBytes("lead");
  def.push_back(0);
  Append(&def, ToBytes("Tree.msk"));
  Append(&def, Deflate(inner));
  PackageSpec spec;
  spec.def = PackagePart{
      ".def", Deflate(def, Z_NO_COMPRESSION), {0}, static_cast<std::int64_t>(def.size())};
  // The inner mask has 10 bytes and the default one 12; with 12 left here, the inner stream would
  // unpack to too few bytes.
  spec.msk.stated_size = static_cast<std::int64_t>(inner.size());
  const ObjectPackage package = ReadObjectPackage(spec.Build());
  EXPECT_EQ(package.def, def);
  EXPECT_EQ(package.msk, inner);
  EXPECT_EQ(package.object_line, "Tree.def 0 0 1\r\n");
}

struct HostileCase {
  const char* what;
  Bytes package;
  std::string failure;
};

std::vector<HostileCase> HostileCases() {
  const auto package_error = [](const std::string& message) {
    return Failure(typeid(EObjectPackageError), message);
  };
  // Starts from a new default spec at each call, so a case carries just its own change.
  const auto with = [](auto change) {
    PackageSpec spec;
    change(spec);
    return spec.Build();
  };
  // A part that unpacks to fewer bytes than stated; a 32-bit build refuses a
  // part it could never hold before it unpacks any of it.
  const auto too_large_or = [&](const char* extension, std::int64_t size) {
    const std::string size_text = std::to_string(size);
    if (!kAddressSpaceIs32Bit) {
      return package_error(Format(messages::kPartTooShort, {extension, size_text}));
    }
    return Failure(typeid(EOutOfMemory), Format(messages::kTooLargeForBuild,
                                                {Format(messages::kPartSubject, {extension}),
                                                 size_text, std::to_string(kMaxMemorySize)}));
  };
  // A stored zlib block that announces 1000 bytes and runs into the end.
  Bytes cut_block = {0x78, 0x01, 0x01, 0xE8, 0x03, 0x17, 0xFC};
  Append(&cut_block, ToBytes("ten bytes."));
  Bytes short_package = ToBytes("Tree.def");
  // The name has four letters, so 3N + 24 is 36, and the package is padded to 35, one byte short.
  short_package.resize(3 * 4 + 24 - 1);
  // The default .def part holds 40 bytes, so a stated 41 is the smallest size it cannot fill. In
  // the damaged case, 0x79 has 9 in its low four bits, where zlib requires method 8.
  std::vector<HostileCase> cases = {
      {"no dot", ToBytes("Tree"), package_error(messages::kPackageWithoutName)},
      {"empty", {}, package_error(messages::kPackageWithoutName)},
      {"empty name", with([](PackageSpec& s) { s.name = ""; }),
       package_error(messages::kEmptyObjectName)},
      {"shorter than 3N + 24", short_package, package_error(messages::kPackageTooShort)},
      {"no msk", with([](PackageSpec& s) { s.msk.extension = ".mas"; }),
       package_error("The object package has no \".msk\" part")},
      // The header is then found only in the size table, which is no zlib data.
      {"msk without a 0 before it", with([](PackageSpec& s) { s.def.gap = {1}; }),
       Failure(typeid(EDecompressionError), "error")},
      {"no txt", with([](PackageSpec& s) { s.txt.extension = ".txx"; }),
       package_error("The object package has no \".txt\" part")},
      {"negative def", with([](PackageSpec& s) { s.def.stated_size = -1; }),
       package_error("The \".def\" part of the object package has a negative size")},
      {"negative msk", with([](PackageSpec& s) { s.msk.stated_size = INT32_MIN; }),
       package_error("The \".msk\" part of the object package has a negative size")},
      {"def larger than it inflates to", with([](PackageSpec& s) { s.def.stated_size = 41; }),
       package_error("The \".def\" part of the object package unpacks to fewer than its 41 bytes")},
      {"2 GiB in a small package", with([](PackageSpec& s) { s.txt.stated_size = INT32_MAX; }),
       too_large_or(".txt", INT32_MAX)},
      {"600 MB in a small package", with([](PackageSpec& s) { s.def.stated_size = 600000000; }),
       too_large_or(".def", 600000000)},
      {"data ends before the size", with([&](PackageSpec& s) {
         s.txt = PackagePart{".txt", cut_block, {}, 500};
       }),
       package_error(
           "The \".txt\" part of the object package unpacks to fewer than its 500 bytes")},
      {"damaged zlib data", with([](PackageSpec& s) { s.msk.data[0] = 0x79; }),
       Failure(typeid(EDecompressionError), "error")},
  };
  // Path separators, a colon and control characters share one message; \x1f is the last control
  // character before the space.
  for (const char* name : {"a/b", "a\\b", "c:", "tab\t", "\x1f", "bell\a"}) {
    cases.push_back({name, with([&](PackageSpec& s) { s.name = name; }),
                     package_error(messages::kBadObjectName)});
  }
  return cases;
}

TEST(ObjectPackageTest, RefusesHostilePackagesWithAClearFailure) {
  for (const HostileCase& c : HostileCases()) {
    EXPECT_EQ(ReadFailure(c.package), c.failure) << c.what;
  }
}

TEST(ObjectPackageTest, EveryTruncationAndByteFlipReadsOrFailsCleanly) {
  const Bytes good = PackageSpec().Build();
  for (std::size_t length = 0; length <= good.size(); ++length) {
    // The result is not checked, since an altered package may still read. The lengths run from 0
    // up to the whole package.
    ReadFailure(Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(length)));
  }
  for (std::size_t i = 0; i < good.size(); ++i) {
    // Flips the lowest bit, the highest bit, then all eight: 0x54 becomes 0x55, 0xD4 and 0xAB.
    for (std::uint8_t mask : {0x01, 0x80, 0xFF}) {
      Bytes bent = good;
      bent[i] ^= mask;
      ReadFailure(bent);
    }
  }
  // Confirms that the starting package reads; otherwise the sweep could be meeting the same early
  // failure over and over.
  EXPECT_EQ(ReadFailure(good), "");
}

}  // namespace
}  // namespace quern
