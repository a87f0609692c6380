// BMP files: the decoder behind TBitmap::LoadFromStream and the writer behind
// TBitmap::SaveToStream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "images/Bitmap.h"
#include "support/Exceptions.h"
#include "support/Streams.h"

namespace quern {

namespace bmp {
inline constexpr std::size_t kFileHeaderSize = 14;
inline constexpr std::uint32_t kCoreHeaderSize = 12;
inline constexpr std::uint32_t kInfoHeaderSize = 40;
inline constexpr std::uint32_t kCoreV2HeaderSize = 64;  // the second version of the core header
// File offsets of the compression and image-size fields of the information
// headers of 40 bytes and more.
inline constexpr std::size_t kCompressionOffset = 30;
inline constexpr std::size_t kImageSizeOffset = 34;

inline constexpr std::uint32_t kRgb = 0;
inline constexpr std::uint32_t kRle8 = 1;
inline constexpr std::uint32_t kRle4 = 2;
inline constexpr std::uint32_t kBitFields = 3;
inline constexpr std::uint32_t kAlphaBitFields = 6;

// The most pixels a run-length image may have per byte of its compressed
// data. A two-byte run sets at most 255 pixels, so data that sets every pixel
// cannot exceed 127.5 pixels a byte; twice that leaves room for pictures that
// deltas or an early end leave partly undefined, and refuses files that are
// almost wholly undefined yet would demand gigabytes from a few bytes.
inline constexpr std::int64_t kMaxRlePixelsPerByte = 256;
}  // namespace bmp

// Decodes the whole BMP file data[0 .. size - 1] into *bitmap, replacing its
// size, pixel format, palette and pixels. No bytes at all give an empty
// bitmap. Accepted: the 12-byte core header, the 40, 52, 56, 108 and
// 124-byte information headers, and the 64-byte second version of the core
// header (uncompressed and RLE); 1, 4, 8, 16, 24 and 32 bits per pixel,
// uncompressed, RLE8, RLE4 and bit fields; bottom-up and top-down rows.
//
// Pixel formats: 1, 4 and 8 bits (RLE too) give k1bit, k4bit and k8bit with
// the file's colour table as the palette; 16 bits give k15bit (x-5-5-5, the
// default) or k16bit (5-6-5 masks); 24 bits k24bit; 32 bits k32bit (the
// default, or masks 00FF0000, 0000FF00, 000000FF). Every other bit-field
// layout gives kCustom, each channel scaled to 0 .. 255 (rounded down) and
// stored as blue, green, red, alpha (alpha 0 without an alpha mask). Pixels
// that RLE data leaves unset are index 0; data that ends without the
// end-of-bitmap mark leaves the rest unset.
//
// Failures: fewer than 14 bytes, or fewer than the headers and colour table
// need: EBmpTooShort "Stream read error". No "BM" signature: EInvalidGraphic
// "Bitmap image is not valid". Every other refusal is EInvalidGraphic with one
// of the kBmp... messages below. The bitmap is changed only once the headers
// and the amount of pixel data have passed their checks.
void DecodeBmp(const std::uint8_t* data, std::size_t size, TBitmap* bitmap);

// What the headers of an uncompressed BMP file describe: the image's size and
// pixel format and, for 1-, 4- and 8-bit formats, the colour each index
// shows (indexes past the end of colours show black).
struct BmpLayout {
  std::int32_t width = 0;
  std::int32_t height = 0;
  TPixelFormat format = TPixelFormat::k24bit;
  std::vector<TPaletteEntry> colours;
};

// Writes to *stream all of an uncompressed BMP file of that layout that
// comes before its rows (as EncodeBmp below writes them). The rows follow:
// the bottom row first, each padded with zeros to a multiple of 4 bytes. A
// layout no bitmap can have raises EInvalidGraphicOperation (see
// CheckedRowLength); stream failures raise EWriteError.
void EncodeBmpHeaders(const BmpLayout& layout, TStream* stream);

// Writes bitmap to *stream as an uncompressed BMP: the 14-byte file header,
// the 40-byte information header, then for 1-, 4- and 8-bit bitmaps a colour
// table of all 2, 16 or 256 colours (blue, green, red, 0; see
// TBitmap::Colour), then the stored rows, bottom row first. 15-bit is written
// as 16 bits without compression, 16-bit as 16 bits with 5-6-5 bit fields,
// 32-bit, device and custom bitmaps as 32 bits without compression. Decoding
// the result gives the same size, pixels and colours (device and custom come
// back as k32bit). Stream failures raise EWriteError.
void EncodeBmp(const TBitmap& bitmap, TStream* stream);

// Data shorter than the headers and colour table it announces: "Stream read
// error", as any short read says.
QUERN_EXCEPTION_CLASS(EBmpTooShort, EReadError);

namespace messages {
inline constexpr char kInvalidBitmap[] = "Bitmap image is not valid";
inline constexpr char kBmpHeaderSize[] =
    "Bitmap image is not valid: an information header of %d bytes is not supported";
inline constexpr char kBmpSize[] = "Bitmap image is not valid: a size of %d x %d pixels";
inline constexpr char kBmpPlanes[] = "Bitmap image is not valid: %d planes instead of 1";
inline constexpr char kBmpBitCount[] =
    "Bitmap image is not valid: %d bits per pixel are not supported";
inline constexpr char kBmpCompression[] =
    "Bitmap image is not valid: compression %d is not supported with %d bits per pixel";
inline constexpr char kBmpColourCount[] =
    "Bitmap image is not valid: %d colours for %d bits per pixel";
inline constexpr char kBmpBitMask[] =
    "Bitmap image is not valid: bit mask %s is not one field of the pixel";
inline constexpr char kBmpPixelsShort[] = "Bitmap image is not valid: the pixel data is cut short";
inline constexpr char kBmpRleTooLarge[] =
    "Bitmap image is not valid: %d x %d pixels cannot come from %d bytes of compressed data";
inline constexpr char kBmpRleShort[] =
    "Bitmap image is not valid: the compressed data is cut short";
}  // namespace messages

}  // namespace quern
