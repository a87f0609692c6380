/*
 * Converts pictures between bitmaps, a compact payload and BMP files. A payload is a head of three
 * 32-bit values (pixel byte count, width, height), then the rows, top first and without filler,
 * then palette triples if the picture is 8-bit. EncodePicture builds one; decoding, checking and
 * saving as BMP all go through ReadHead first, whose checks let the later code index the payload
 * without testing its length again.
 */
#include "images/PictureEntry.h"

#include <algorithm>
#include <string>
#include <vector>

#include "images/BmpCodec.h"
#include "images/KvGraphics.h"
#include "support/Coding.h"
#include "support/Exceptions.h"

namespace quern {

namespace {

// About how many bytes of rows SavePictureAsBmp writes at a time.
constexpr std::size_t kRowPiece = std::size_t{1} << 16;

// What the head of a payload says, once it has passed its checks.
struct PictureHead {
  std::int32_t pixel_bytes = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  int bytes_per_pixel = 0;

  // Added up in 64 bits because pixel_bytes may be close to 2^31. bytes_per_pixel must be set
  // first, since it decides whether the palette counts.
  std::int64_t PayloadSize() const {
    return std::int64_t{picture::kHeadSize} + pixel_bytes +
           (bytes_per_pixel == 1 ? std::int64_t{picture::kTriplesSize} : 0);
  }
};

[[noreturn]] void RaiseCutShort(std::int64_t announced, std::size_t held) {
  throw EInvalidGraphic(
      Format(messages::kPictureCutShort, {std::to_string(announced), std::to_string(held)}));
}

void AssertHead(bool condition, int line) {
  if (!condition) {
    throw EAssertionFailed(AssertionMessage(messages::kAssertionFailure, picture::kUnitName, line));
  }
}

PictureHead ReadHead(const TByteDynArray& payload) {
  if (payload.size() < picture::kHeadSize) RaiseCutShort(picture::kHeadSize, payload.size());
  PictureHead head;
  head.pixel_bytes = DecodeSigned32(payload.data());
  head.width = DecodeSigned32(payload.data() + 4);
  head.height = DecodeSigned32(payload.data() + 8);
  const std::string size_text[] = {std::to_string(head.width), std::to_string(head.height)};
  if (head.width <= 0 || head.height <= 0) {
    throw EInvalidGraphic(Format(messages::kPictureSize, {size_text[0], size_text[1]}));
  }
  // Multiplied in 64 bits, as 65536 x 65536 would overflow 32. Both sides are above zero here, so
  // the division below has a valid divisor.
  const std::int64_t pixels = std::int64_t{head.width} * head.height;
  if (pixels > INT32_MAX) {
    throw EInvalidGraphic(Format(messages::kPictureTooLarge, {size_text[0], size_text[1]}));
  }
  const std::int64_t bytes_per_pixel = head.pixel_bytes / pixels;
  // Catches counts that do not divide evenly: for 10 x 10 pixels, 300 bytes give 3 and pass, while
  // 250 give 2, and 2 * 100 is not 250. Zero and negative multiples pass here but fail the next
  // check.
  AssertHead(bytes_per_pixel * pixels == head.pixel_bytes, picture::kPixelCountLine);
  AssertHead(bytes_per_pixel == 1 || bytes_per_pixel == 3, picture::kBytesPerPixelLine);
  head.bytes_per_pixel = static_cast<int>(bytes_per_pixel);
  // Only a payload that is too short is refused; bytes beyond the expected end are ignored.
  if (static_cast<std::int64_t>(payload.size()) < head.PayloadSize()) {
    RaiseCutShort(head.PayloadSize(), payload.size());
  }
  return head;
}

// The BMP file's layout of the payload's picture, once the payload and the
// picture's size have passed every check decoding makes.
BmpLayout CheckedLayout(const TByteDynArray& payload) {
  const PictureHead head = ReadHead(payload);
  const bool indexed = head.bytes_per_pixel == 1;
  BmpLayout layout{
      head.width, head.height, indexed ? TPixelFormat::k8bit : TPixelFormat::k24bit, {}};
  // Called for the checks it makes on the size; its result is not needed here.
  CheckedRowLength(layout.width, layout.height, layout.format);
  if (indexed) {
    layout.colours =
        PaletteFromTriples(payload.data() + picture::kHeadSize + head.pixel_bytes).Entries();
  }
  return layout;
}

}  // namespace

EncodedPicture EncodePicture(TBitmap& bitmap) {
  const bool indexed = bitmap.PixelFormat() == TPixelFormat::k8bit;
  // Converts the caller's bitmap itself, which stays 24-bit afterwards.
  if (!indexed) bitmap.SetPixelFormat(TPixelFormat::k24bit);
  PictureHead head;
  head.bytes_per_pixel = indexed ? 1 : 3;
  head.width = bitmap.Width();
  head.height = bitmap.Height();
  // The bitmap's storage stays below 2^31 bytes, and its rows hold at least
  // width x bytes per pixel bytes, so the count fits.
  head.pixel_bytes = head.width * head.bytes_per_pixel * head.height;

  EncodedPicture result;
  result.type = indexed ? picture::kType8bit : picture::kType24bit;
  // Appended piece by piece into room reserved up front, so no byte is
  // written twice.
  TByteDynArray& payload = result.payload;
  payload.reserve(static_cast<std::size_t>(head.PayloadSize()));
  payload.resize(picture::kHeadSize);
  EncodeFixed32(payload.data(), static_cast<std::uint32_t>(head.pixel_bytes));
  EncodeFixed32(payload.data() + 4, static_cast<std::uint32_t>(head.width));
  EncodeFixed32(payload.data() + 8, static_cast<std::uint32_t>(head.height));
  // Counts pixels only: a width of 5 at 24 bits stores 15 bytes a row, leaving out any filler in
  // the scan line.
  const std::size_t row_bytes = static_cast<std::size_t>(head.width) * head.bytes_per_pixel;
  for (std::int32_t row = 0; row_bytes > 0 && row < head.height; ++row) {
    const std::uint8_t* pixels = bitmap.ScanLine(row);
    payload.insert(payload.end(), pixels, pixels + row_bytes);
  }
  if (indexed) {
    payload.resize(payload.size() + picture::kTriplesSize);
    TriplesFromPalette(bitmap.Palette(), payload.data() + picture::kHeadSize + head.pixel_bytes);
  }
  return result;
}

void DecodePicture(const TByteDynArray& payload, TBitmap* bitmap) {
  const PictureHead head = ReadHead(payload);
  const bool indexed = head.bytes_per_pixel == 1;
  // ReadHead has passed by now, so a bad payload leaves the bitmap untouched. Emptying it first
  // means the format change has no pixels to convert; the format must be set before
  // CopyBufferToBitmap, which takes the bytes per pixel from it.
  bitmap->SetSize(0, 0);
  bitmap->SetMonochrome(false);
  bitmap->SetPixelFormat(indexed ? TPixelFormat::k8bit : TPixelFormat::k24bit);
  bitmap->SetPalette(
      indexed ? PaletteFromTriples(payload.data() + picture::kHeadSize + head.pixel_bytes)
              : TPalette());
  bitmap->SetSize(head.width, head.height);
  CopyBufferToBitmap(payload.data() + picture::kHeadSize, *bitmap, {0, 0, head.width, head.height});
}

std::unique_ptr<TBitmap> DecodePicture(const TByteDynArray& payload) {
  auto bitmap = std::make_unique<TBitmap>();
  DecodePicture(payload, bitmap.get());
  return bitmap;
}

PictureShape CheckPicture(const TByteDynArray& payload) {
  const BmpLayout layout = CheckedLayout(payload);
  return {layout.width, layout.height, layout.format == TPixelFormat::k8bit};
}

void SavePictureAsBmp(const TByteDynArray& payload, TStream* stream) {
  const PictureHead head = ReadHead(payload);
  // Comes before EncodeBmpHeaders so that a refused payload puts nothing into the stream.
  const BmpLayout layout = CheckedLayout(payload);
  EncodeBmpHeaders(layout, stream);
  const auto used =
      static_cast<std::size_t>(head.width) * static_cast<std::size_t>(head.bytes_per_pixel);
  const auto padded =
      static_cast<std::size_t>(CheckedRowLength(layout.width, layout.height, layout.format));
  // Rows go out in pieces of about kRowPiece bytes: few writes, little memory.
  std::vector<std::uint8_t> piece;
  piece.reserve(std::max(kRowPiece, padded));
  // The payload holds the top row first and the BMP file the bottom row first, so the rows are
  // taken in reverse.
  for (std::int32_t row = head.height - 1; row >= 0; --row) {
    const std::uint8_t* pixels =
        payload.data() + picture::kHeadSize + used * static_cast<std::size_t>(row);
    piece.insert(piece.end(), pixels, pixels + used);
    // BMP rows are a multiple of 4 bytes long: 5 pixels at 24 bits use 15 bytes and get one zero.
    piece.resize(piece.size() + padded - used, 0);
    // Row 0 comes last and flushes whatever remains. With rows of 300 bytes, a piece goes out
    // after 219 rows, at 65700 bytes.
    if (piece.size() >= kRowPiece || row == 0) {
      stream->WriteBuffer(piece.data(), static_cast<std::int64_t>(piece.size()));
      piece.clear();
    }
  }
}

TPalette PaletteFromTriples(const std::uint8_t* triples, int count) {
  // count must not be negative, as the cast would turn it into a huge size, and triples must hold
  // 3 * count bytes.
  std::vector<TPaletteEntry> entries(static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    entries[i] = {triples[3 * i], triples[3 * i + 1], triples[3 * i + 2], 0};
  }
  return TPalette(std::move(entries));
}

void TriplesFromPalette(const TPalette& palette, std::uint8_t* triples, int count) {
  // The entries start out as zeros, which is what colours missing from the palette come out as.
  std::vector<TPaletteEntry> entries(static_cast<std::size_t>(count));
  palette.GetEntries(0, count, entries.data());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    triples[3 * i] = entries[i].red;
    triples[3 * i + 1] = entries[i].green;
    triples[3 * i + 2] = entries[i].blue;
  }
}

}  // namespace quern
