// PNG files, through libspng: read straight into a picture entry's payload,
// and written straight from one, with no bitmap between. A PNG file holds
// what an archive cannot (transparency, 16-bit channels); reading refuses
// such a file unless asked to flatten it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "images/PictureEntry.h"
#include "images/PictureRegistry.h"
#include "support/Exceptions.h"
#include "support/Streams.h"

namespace quern {

namespace png {
// Deflate makes at most 1032 bytes of one; the rows a header announces must
// come from the file's bytes at that rate, or the file is refused before
// anything is allocated for them.
inline constexpr std::int64_t kMaxInflateRatio = 1032;
// The most bytes the reader keeps of the chunks beside the image (text,
// colour profiles), which it reads but does not use.
inline constexpr std::size_t kChunkCacheLimit = std::size_t{1} << 24;
}  // namespace png

// A file that is no PNG the reader can take: damaged, cut short, or one
// whose size its bytes cannot hold. Its message begins "PNG: ".
QUERN_EXCEPTION_CLASS(EPngError, EInvalidGraphic);
// A sound PNG file that holds what a picture entry cannot: pixels not fully
// opaque, or 16-bit channels. Flattening takes it.
QUERN_EXCEPTION_CLASS(EPngNotFlat, Exception);

namespace messages {
inline constexpr char kPngPrefix[] = "PNG: ";
inline constexpr char kPngCutShort[] = "PNG: the file ends before its image does";
inline constexpr char kPngTooLarge[] =
    "PNG: %d x %d pixels are more than a picture entry holds (under 2 GiB of pixel data)";
inline constexpr char kPngNotFromFile[] = "PNG: %d x %d pixels cannot come from a file of %d bytes";
inline constexpr char kPngNotOpaque[] =
    "it has pixels that are not fully opaque, and a picture entry holds no transparency "
    "(--flatten puts them over black)";
inline constexpr char kPng16Bit[] =
    "it has 16 bits per channel, and a picture entry holds 8: converting would lose bits "
    "(--flatten rounds them)";
// What flattening a file did, for the line that stores it.
inline constexpr char kFlattenedAlpha[] = "pixels not fully opaque put over black";
inline constexpr char kFlattened16Bit[] = "16-bit channels rounded to 8 bits";
}  // namespace messages

// Decodes the whole PNG file data[0 .. size - 1] into a picture entry's
// payload: an indexed file of 1, 2, 4 or 8 bits as type 16, its palette in
// order and padded to 256 colours with black, its pixel values unchanged;
// a greyscale or true-colour file as type 17. Interlaced files are decoded;
// gamma and other colour chunks are not applied.
//
// A file with pixels that are not fully opaque (an alpha channel or a tRNS
// chunk giving a pixel less than full opacity) or with 16-bit channels
// raises EPngNotFlat (kPngNotOpaque, kPng16Bit), unless flatten is set:
// then each pixel is put over black (colour x alpha, rounded; for an indexed
// file, the palette colours its pixels use), each 16-bit channel is rounded
// to 8 bits, and the result's flattened says what was done (kFlattenedAlpha,
// kFlattened16Bit, joined by ", "; "" where the file needed nothing).
//
// Everything is checked before the payload is allocated: the header, a
// payload of 2^31 bytes or more (kPngTooLarge), rows that the file's bytes
// cannot hold at deflate's best rate (kPngNotFromFile), and memory this build
// cannot give (RequireMemory). A file that ends before its last chunk raises
// EPngError kPngCutShort; any other fault (no PNG signature, a bad CRC in any
// chunk, damaged compressed data) EPngError with libspng's reason.
LoadedPicture DecodePng(const std::uint8_t* data, std::size_t size, bool flatten);

// Writes the payload's picture to *stream as a PNG file: type 16 as an 8-bit
// indexed PNG whose PLTE holds the payload's 256 colours in order and whose
// pixels are the payload's values, type 17 as 8-bit-per-channel RGB. The
// rows go from the payload to the encoder a row at a time; no other copy of
// the picture is made. Refusals are CheckPicture's, raised before anything
// is written; stream failures raise EWriteError.
void SavePictureAsPng(const TByteDynArray& payload, TStream* stream);

// Registers "png" in the picture registry, read by DecodePng, for as long as
// the object lives. Only the quernpack command reads PNG files as pictures:
// to the archive-named tool a ".png" file is a plain file.
class TPngRegistration {
 public:
  TPngRegistration();
  ~TPngRegistration();
  TPngRegistration(const TPngRegistration&) = delete;
  TPngRegistration& operator=(const TPngRegistration&) = delete;
};

}  // namespace quern
