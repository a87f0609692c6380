// The system's own bitmap routines: loading BMP files with the image-size fix,
// and moving rectangles of pixels between plain buffers and scan lines.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "images/Bitmap.h"
#include "support/Streams.h"

namespace quern {

namespace kv_graphics {
// The unit and line that a rectangle copy on an unsupported format names.
inline constexpr char kUnitName[] = "KvGraphics";
inline constexpr int kUnsupportedFormatLine = 444;
}  // namespace kv_graphics

// Reads a BMP image from the stream's position to its end into a memory copy,
// applies the BMP header fix to the copy, and has the bitmap load itself from
// it (TBitmap::LoadFromStream). The fix: when the copy holds at least 38 bytes,
// its information header is 40 bytes or longer (the 32-bit value at offset 14)
// and its compression field (offset 30) is 0, the image-size field (offset
// 34) is cleared. Files with the 12-byte core header are left alone: their
// bytes 30 to 37 are colours. The source stream ends at its end; the file is
// never changed.
//
// The first form loads the given bitmap, which stays the caller's on failure
// as the load left it. The second creates a new TBitmap and hands it to the
// caller; on failure nothing is left over. Failures: the load's exceptions
// (see DecodeBmp) and stream read errors.
void LoadBitmapFromStream(TStream& stream, TBitmap& bitmap);
std::unique_ptr<TBitmap> LoadBitmapFromStream(TStream& stream);

// As LoadBitmapFromStream, on the file at path, opened for reading without
// sharing; the file is closed before returning, also on failure. A missing or
// locked file raises EFOpenError "Cannot open file "%s". %s", a file too
// large to be read whole what CheckWholeFileSize raises.
void LoadBitmapFromFile(const std::string& path, TBitmap& bitmap);
std::unique_ptr<TBitmap> LoadBitmapFromFile(const std::string& path);

enum class TCopyDirection { kBufferToBitmap, kBitmapToBuffer };

// Moves the pixels of rect between buffer and bitmap. buffer holds
// (bottom - top) rows of (right - left) * bytes-per-pixel bytes, the top row
// first, no filler, and is laid out for the whole rect even where rect
// reaches outside the bitmap; only the part inside the bitmap moves.
// Nothing happens (and nothing fails) for an empty bitmap or a rect wholly
// left of, right of, above or below it. Otherwise 8-, 15-, 16-, 24- and
// 32-bit bitmaps are handled, and any other format raises EAssertionFailed
// "Assertion failure (KvGraphics, line 444)".
void CopyBitmapRect(std::uint8_t* buffer, TBitmap& bitmap, const TRect& rect,
                    TCopyDirection direction);
void CopyBufferToBitmap(const std::uint8_t* buffer, TBitmap& bitmap, const TRect& rect);
void CopyBitmapToBuffer(std::uint8_t* buffer, const TBitmap& bitmap, const TRect& rect);

}  // namespace quern
