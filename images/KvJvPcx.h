// PCX images: a bitmap that reads and writes PCX files instead of BMP, and
// the run-length codec of the format.
//
// Read: 1 bit x 1 plane (monochrome, 0 black and 1 white), 1 bit x 4 planes
// (16 colours from the header's colour map), 8 bits x 1 plane (256 colours
// from the 769 bytes that end the file: the marker 12 and the triples) and
// 8 bits x 3 planes (red, green, blue planes). Written: 1-, 4-, 8- and 24-bit
// bitmaps as those four; every other format as 24-bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "images/Bitmap.h"
#include "support/Exceptions.h"
#include "support/Streams.h"

namespace quern {

QUERN_EXCEPTION_CLASS(EPcxError, Exception);

namespace pcx {
inline constexpr std::size_t kHeaderSize = 128;
inline constexpr std::uint8_t kManufacturer = 10;
// The rows of all planes of one row must fit this buffer, in both directions.
inline constexpr std::int64_t kRowBufferSize = 32768;
// The block of 8-bit single-plane files that follows the pixel data.
inline constexpr std::uint8_t kPaletteMarker = 12;
inline constexpr std::int64_t kPaletteBlockSize = 769;
// Run-length code: a byte of kRunFlag or more is a count (its low six bits)
// for the byte after it.
inline constexpr std::uint8_t kRunFlag = 0xC0;
inline constexpr int kMaxRunLength = 63;
// The writer's longest run.
inline constexpr int kMaxWrittenRun = 48;
// Both coders work through their input in chunks of this many bytes.
inline constexpr std::int64_t kChunkSize = 1024;
// The largest width and height a header's 16-bit fields can describe.
inline constexpr std::int32_t kMaxSide = 65536;
}  // namespace pcx

namespace messages {
inline constexpr char kPcxInvalid[] = "PCX: Invalid PCX file";
inline constexpr char kPcxUnknownFormat[] = "PCX: Unknown format";
inline constexpr char kPcxNoPalette[] = "PCX: Unable to retrieve palette";
inline constexpr char kPcxNegativeSize[] =
    "PCX: Invalid PCX file: the image window (%d, %d) - (%d, %d) ends before it begins";
inline constexpr char kPcxLineTooShort[] =
    "PCX: Invalid PCX file: %d bytes per line cannot hold a row of %d pixels";
inline constexpr char kPcxRowTooLong[] =
    "PCX: Invalid PCX file: a row of %d bytes exceeds the row buffer of 32768 bytes";
// Pixel data that cannot fill the rows is refused as incomplete rows are,
// before anything is allocated, with the reason after the fixed text.
inline constexpr char kPcxNoPixelData[] = "PCX: Unknown format: there is no pixel data";
inline constexpr char kPcxDataTooShort[] =
    "PCX: Unknown format: %d bytes of pixel data cannot hold %d x %d pixels";
inline constexpr char kPcxCannotWriteSize[] =
    "PCX: An image of %d x %d pixels cannot be written: each side must be 1 to 65536 pixels";
inline constexpr char kPcxCannotWriteRow[] =
    "PCX: An image of %d x %d pixels cannot be written: a row of %d bytes exceeds the row "
    "buffer of 32768 bytes";
}  // namespace messages

class TJvPcx : public TBitmap {
 public:
  // Reads one PCX image from the stream's position to its end, replacing what
  // the image held. Refusals raise EPcxError: kPcxInvalid for fewer than 128
  // header bytes, a manufacturer byte other than 10 or an odd bytes per line;
  // kPcxUnknownFormat for another combination of bits and planes, or pixel
  // data that ends inside a row; kPcxNoPalette when an 8-bit single-plane
  // file does not end with the palette marker and triples. The header is
  // checked against itself and the file's length before anything is
  // allocated: kPcxNegativeSize, kPcxLineTooShort, kPcxRowTooLong,
  // kPcxNoPixelData and kPcxDataTooShort. An image window of width or
  // height 0 loads as an empty image without reading pixel data. After a
  // failure the image is in an unspecified but valid state.
  void LoadFromStream(TStream& stream) override;
  // Writes the image as a run-length encoded version 5 PCX file at the
  // stream's position, converting a bitmap that is not 1-, 4-, 8- or 24-bit
  // to 24-bit first. Images with a side of 0 or more than 65536 pixels, or
  // rows over the row buffer, raise EPcxError (kPcxCannotWriteSize,
  // kPcxCannotWriteRow) before anything is converted or written. Writes are
  // not checked for shortfalls: a destination that takes fewer bytes leaves
  // a short file.
  void SaveToStream(TStream& stream) override;
};

// Run-length decodes all of source, from position 0, into destination at
// its position, stopping once limit bytes have come out (the rest would be
// thrown away). A count byte that is the last byte of source is dropped.
void RleDecodeStream(TStream& source, TStream& destination,
                     std::int64_t limit = std::numeric_limits<std::int64_t>::max());
// Replaces the stream's bytes by their decoding, at most limit bytes of it;
// the position ends at the end.
void RleDecodeInPlace(TMemoryStream& stream,
                      std::int64_t limit = std::numeric_limits<std::int64_t>::max());
// Run-length encodes all of source, from position 0, into destination at its
// position: runs of 2 to 48 equal bytes as a count and a byte, single bytes
// of 0xC0 or more as a count of 1 and the byte, other single bytes as they
// are.
void RleEncodeStream(TStream& source, TStream& destination);

// Gives the image a palette of the first n triples (red, green, blue).
void SetPaletteFromTriples(TBitmap& image, int n, const std::uint8_t* triples);
// Writes the image's first n colours as triples into triples[0 .. 3n - 1],
// zeros for the colours that its palette does not have.
void GetPaletteTriples(const TBitmap& image, int n, std::uint8_t* triples);

}  // namespace quern
