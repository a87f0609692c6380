// Picture entries: the archive's own raw layout of a picture, and its
// conversion to and from bitmaps. A payload is a 12-byte head (pixel byte
// count N, width, height: signed 32-bit little-endian), N pixel bytes, the
// rows top first without filler, and for 8-bit pictures 256 palette triples
// (red, green, blue). 8-bit pixels are palette indexes; 24-bit pixels are
// blue, green, red.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "images/Bitmap.h"
#include "support/Streams.h"

namespace quern {

namespace picture {
inline constexpr std::size_t kHeadSize = 12;
inline constexpr int kTripleCount = 256;
inline constexpr std::size_t kTriplesSize = 3 * kTripleCount;
// The entry type codes of the two payload kinds.
inline constexpr std::int32_t kType8bit = 16;
inline constexpr std::int32_t kType24bit = 17;
// The unit and lines that the head's assertions name.
inline constexpr char kUnitName[] = "LOD";
inline constexpr int kPixelCountLine = 177;
inline constexpr int kBytesPerPixelLine = 179;
}  // namespace picture

namespace messages {
inline constexpr char kPictureCutShort[] =
    "Picture entry is not valid: its head announces %d bytes, the entry holds %d";
inline constexpr char kPictureSize[] = "Picture entry is not valid: a size of %d x %d pixels";
inline constexpr char kPictureTooLarge[] =
    "Picture entry is not valid: %d x %d pixels reach 2 GiB of pixel data";
}  // namespace messages

struct EncodedPicture {
  TByteDynArray payload;
  std::int32_t type = 0;  // picture::kType8bit or picture::kType24bit
};

// The payload of the bitmap: 8-bit bitmaps keep their format and palette;
// every other format is first converted to 24-bit in place, so the caller
// sees the bitmap as 24-bit afterwards.
EncodedPicture EncodePicture(TBitmap& bitmap);

// Decodes a payload into *bitmap, which is emptied first (size, format,
// palette) and then given the picture's size, format, palette and pixels.
// Bytes beyond what the head announces are ignored. Refusals, in this order
// and all raised before the bitmap is touched:
// - fewer than the 12 bytes of the head: EInvalidGraphic kPictureCutShort;
// - a width or height of 0 or less: EInvalidGraphic kPictureSize (an
//   archive holds no picture without pixels);
// - width x height of 2^31 or more: EInvalidGraphic kPictureTooLarge;
// - N not a whole multiple of width x height: EAssertionFailed
//   "Assertion failure (LOD, line 177)";
// - bytes per pixel other than 1 or 3: "Assertion failure (LOD, line 179)";
// - fewer than 12 + N (+ 768 for 8 bits) bytes: kPictureCutShort.
// After these, failures of the bitmap (resizing) leave *bitmap to the caller
// in whatever state they found it.
void DecodePicture(const TByteDynArray& payload, TBitmap* bitmap);
// As above into a new TBitmap that the caller owns; nothing is left over on
// failure.
std::unique_ptr<TBitmap> DecodePicture(const TByteDynArray& payload);

// What the head of a payload says of its picture.
struct PictureShape {
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool indexed = false;  // type 16: 8-bit with 256 palette triples
};
// Raises what DecodePicture raises for a payload that it refuses (the head's
// refusals, and the bitmap's for a size no bitmap can have), without
// decoding anything; answers the picture's shape.
PictureShape CheckPicture(const TByteDynArray& payload);
// Writes the payload's picture to *stream as the BMP file that decoding it
// and saving the bitmap would write, byte for byte, but a few rows at a
// time, straight from the payload: no bitmap holds the picture meanwhile.
// Refusals are CheckPicture's, raised before anything is written.
void SavePictureAsBmp(const TByteDynArray& payload, TStream* stream);

// The palette of the first count triples (red, green, blue) of triples,
// flags 0. count is 0 to 256.
TPalette PaletteFromTriples(const std::uint8_t* triples, int count = picture::kTripleCount);
// Writes count triples into triples[0 .. 3 * count - 1]: the palette's first
// count colours, and zeros for the entries that it does not have.
void TriplesFromPalette(const TPalette& palette, std::uint8_t* triples,
                        int count = picture::kTripleCount);

}  // namespace quern
