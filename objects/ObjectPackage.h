// Object packages (".obj" files): one object's name and three zlib parts,
// its ".def" data, its ".msk" data and its line for the object list.
//
// Layout, N being the length of the object name and L that of the package:
// the name, then for each part a header (the name and a four-byte extension,
// ".def", ".msk", ".txt") followed directly by the part's zlib data; the
// second and third headers each follow a 0 byte and are found by searching.
// The package ends with three records of N + 8 bytes, one per part in that
// order, each ending with the part's unpacked size (32-bit little-endian).
#pragma once

#include <cstdint>
#include <string>

#include "support/Exceptions.h"
#include "support/Streams.h"

namespace quern {

QUERN_EXCEPTION_CLASS(EObjectPackageError, Exception);

namespace messages {
inline constexpr char kPackageWithoutName[] =
    "The object package holds no \".\" to end its object name";
inline constexpr char kEmptyObjectName[] = "The object name in the object package is empty";
inline constexpr char kBadObjectName[] =
    "The object name in the object package holds \"/\", \"\\\", \":\" or a control character";
inline constexpr char kPackageTooShort[] =
    "The object package is shorter than its table of part sizes";
inline constexpr char kPartNotFound[] = "The object package has no \"%s\" part";
inline constexpr char kNegativePartSize[] =
    "The \"%s\" part of the object package has a negative size";
inline constexpr char kPartTooShort[] =
    "The \"%s\" part of the object package unpacks to fewer than its %d bytes";
// A part as the subject of kTooLargeForBuild.
inline constexpr char kPartSubject[] = "The \"%s\" part of the object package";
}  // namespace messages

// What a package carries.
struct ObjectPackage {
  std::string object_name;
  TByteDynArray def;
  TByteDynArray msk;
  std::string object_line;
};

// Splits a package into its object name and its inflated parts, each exactly
// its stored size (a part that inflates to more is cut there). Takes the
// bytes over: pass them with std::move. A package that does not follow the
// layout raises EObjectPackageError, damaged zlib data EDecompressionError;
// either way before anything else happens. A part's memory grows with what
// its zlib data produces, whatever size the package states for it.
ObjectPackage ReadObjectPackage(TByteDynArray package);

}  // namespace quern
