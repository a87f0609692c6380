// The class library's device-independent bitmap: a pixel format, a size, a
// palette of up to 256 colours and bottom-up scan lines, with BMP reading and
// writing that image classes replace by their own file format.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/Streams.h"

namespace quern {

// The pixel formats, in the class library's order. kDevice and kCustom have
// no file layout of their own here: they hold true colour in 4 bytes per
// pixel (blue, green, red, alpha), like k32bit.
enum class TPixelFormat { kDevice, k1bit, k4bit, k8bit, k15bit, k16bit, k24bit, k32bit, kCustom };

// Bits one pixel takes in a stored row: 1, 4, 8, 16 (15- and 16-bit), 24, or
// 32 (32-bit, device and custom).
int BitsPerPixel(TPixelFormat format);

// The length of a row of width pixels of bits each, rounded up to a multiple
// of 4 bytes; nothing when it overflows or width is negative.
std::optional<std::int64_t> PaddedRowLength(std::int64_t width, int bits);
// The length of a stored row of a bitmap of that size and format. A negative
// size, or a stored image of 2^31 bytes or more, raises
// EInvalidGraphicOperation kInvalidBitmapSize.
std::int32_t CheckedRowLength(std::int32_t width, std::int32_t height, TPixelFormat format);

// True for the formats whose pixels are palette indexes (1-, 4- and 8-bit).
bool IsPaletteFormat(TPixelFormat format);

// A channel value of 0 .. max (max > 0) scaled to 0 .. 255, rounded down:
// floor(value * 255 / max).
std::uint8_t ScaleChannel(std::uint32_t value, std::uint32_t max);

// The palette index of pixel x of a 1-, 4- or 8-bit row, and setting it; 1-
// and 4-bit pixels are packed from the most significant bit on.
int PixelIndex(TPixelFormat format, const std::uint8_t* row, std::int32_t x);
void SetPixelIndex(TPixelFormat format, std::uint8_t* row, std::int32_t x, int index);

// A rectangle in pixels; right and bottom are exclusive.
struct TRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  bool operator==(const TRect&) const = default;
};

struct TPaletteEntry {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  std::uint8_t flags = 0;
  bool operator==(const TPaletteEntry&) const = default;
};

inline constexpr int kMaxPaletteEntries = 256;

// A logical palette of 0 to 256 colours; it stands in for a palette handle and
// is passed and owned by value.
class TPalette {
 public:
  TPalette() = default;
  // Raises EInvalidGraphicOperation when given more than kMaxPaletteEntries.
  explicit TPalette(std::vector<TPaletteEntry> entries);

  int Count() const { return static_cast<int>(entries_.size()); }
  bool Empty() const { return entries_.empty(); }
  const std::vector<TPaletteEntry>& Entries() const { return entries_; }

  // Copies the entries start .. start + count - 1 that the palette has into
  // out[0 ..] and returns how many it copied: 0 when start is past the end or
  // count is not positive, as the system call answers.
  int GetEntries(int start, int count, TPaletteEntry* out) const;

 private:
  std::vector<TPaletteEntry> entries_;
};

// An in-memory image. The pixels lie in one block, the bottom row first; each
// stored row is Width() * BitsPerPixel bits rounded up to a multiple of 4
// bytes. Within a row: 1- and 4-bit pixels are packed from the most
// significant bit on, 8-bit pixels are palette indexes, 15- and 16-bit pixels
// are 16-bit little-endian (x-5-5-5 and 5-6-5, red highest), 24-bit pixels are
// blue, green, red, and 32-bit, device and custom pixels are blue, green, red,
// alpha. A stored image reaches at most 2^31 - 1 bytes.
class TBitmap {
 public:
  TBitmap() = default;
  virtual ~TBitmap() = default;
  TBitmap(const TBitmap&) = delete;
  TBitmap& operator=(const TBitmap&) = delete;

  std::int32_t Width() const { return width_; }
  std::int32_t Height() const { return height_; }
  // A new size clears every pixel to 0. A negative size, or one whose stored
  // image would reach 2^31 bytes, raises EInvalidGraphicOperation, and one
  // more than this build holds in memory (kMaxMemorySize) EOutOfMemory; both
  // leave the bitmap as it was.
  void SetSize(std::int32_t width, std::int32_t height);
  // As SetSize, but the pixels are left as memory happens to hold them: for a
  // decoder that writes every byte of every row, padding included, next.
  void SetSizeForOverwrite(std::int32_t width, std::int32_t height);
  void SetWidth(std::int32_t width) { SetSize(width, height_); }
  void SetHeight(std::int32_t height) { SetSize(width_, height); }
  bool Empty() const { return width_ == 0 || height_ == 0; }

  TPixelFormat PixelFormat() const { return format_; }
  // On an empty bitmap this only chooses the format. Otherwise every pixel is
  // converted: to a true-colour format (15, 16, 24, 32-bit, device, custom)
  // through its true colour; to a palette format by the nearest colour among
  // the ones that format can index (see Colour()). The size check of
  // SetSize applies to the new format.
  void SetPixelFormat(TPixelFormat format);

  // A flag the image classes keep; it changes no pixel.
  bool Monochrome() const { return monochrome_; }
  void SetMonochrome(bool monochrome) { monochrome_ = monochrome; }

  // The bitmap's palette; empty when it has none.
  const TPalette& Palette() const { return palette_; }
  // Takes the palette over: it becomes the colour table of the palette
  // formats. The pixels keep their indexes.
  void SetPalette(TPalette palette) { palette_ = std::move(palette); }
  // The colour table follows SetPalette at once, so there is nothing to mark.
  void PaletteModified() {}
  // The colour that palette index shows: the palette's entry (flags 0); for a
  // 1-bit bitmap without a palette black for 0 and white for 1; black for an
  // index the palette does not have.
  TPaletteEntry Colour(int index) const;

  // The clip rectangle of the drawing surface: the whole image.
  TRect ClipRect() const { return {0, 0, width_, height_}; }

  // The address of scan line row, row 0 being the top row. A row outside
  // 0 .. Height() - 1 raises ERangeError "Scan line index out of range".
  std::uint8_t* ScanLine(std::int32_t row);
  const std::uint8_t* ScanLine(std::int32_t row) const;
  // The length in bytes of one stored row, padding included.
  std::int32_t RowLength() const { return row_length_; }

  // Reads a BMP image from the stream's position to its end; no bytes at all
  // leave an empty bitmap. A memory stream is decoded where its bytes lie. Failures raise
  // EInvalidGraphic or EReadError (see BmpCodec.h); the bitmap is then in an unspecified but valid
  // state.
  virtual void LoadFromStream(TStream& stream);
  // Writes the image as an uncompressed BMP file at the stream's position.
  // Not const: image classes may convert the bitmap before they write it.
  virtual void SaveToStream(TStream& stream);
  // Opens the file for reading, shared with other readers, and loads it
  // through LoadFromStream. Open failures raise EFOpenError, a file too large
  // to be read whole what CheckWholeFileSize raises.
  void LoadFromFile(const std::string& path);
  // Creates or empties the file and saves through SaveToStream. Create
  // failures raise EFCreateError "Cannot create file "%s". %s".
  void SaveToFile(const std::string& path);

 private:
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  std::int32_t row_length_ = 0;
  TPixelFormat format_ = TPixelFormat::kDevice;
  bool monochrome_ = false;
  TPalette palette_;
  std::unique_ptr<std::uint8_t[]> pixels_;
};

namespace messages {
inline constexpr char kInvalidBitmapSize[] = "Bitmap size out of range: %d x %d pixels";
// A bitmap as the subject of kTooLargeForBuild.
inline constexpr char kBitmapSubject[] = "A bitmap of %d x %d pixels";
inline constexpr char kScanLineOutOfRange[] = "Scan line index out of range";
inline constexpr char kPaletteTooLarge[] = "A palette holds at most 256 colours";
}  // namespace messages

}  // namespace quern
