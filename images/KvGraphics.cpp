#include "images/KvGraphics.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "images/BmpCodec.h"
#include "support/Coding.h"
#include "support/Exceptions.h"
#include "support/KvSysUtils.h"

namespace quern {

namespace {

// Clears the image-size field of an uncompressed image so that the reader
// works the pixel data's size out from width, height and bit count.
void ApplyHeaderFix(TStreamCopy& memory) {
  constexpr std::int64_t kFixedBytes = bmp::kImageSizeOffset + 4;
  const std::uint8_t* data = memory.Memory();
  if (memory.Size() < kFixedBytes ||
      DecodeFixed32(data + bmp::kFileHeaderSize) < bmp::kInfoHeaderSize ||
      DecodeFixed32(data + bmp::kCompressionOffset) != bmp::kRgb) {
    return;
  }
  const std::uint8_t zero[4] = {0, 0, 0, 0};
  memory.SetPosition(bmp::kImageSizeOffset);
  memory.WriteBuffer(zero, sizeof zero);
}

// Bytes per pixel of the formats a rectangle copy handles.
int CopyBytesPerPixel(TPixelFormat format) {
  switch (format) {
    case TPixelFormat::k8bit:
      return 1;
    case TPixelFormat::k15bit:
    case TPixelFormat::k16bit:
      return 2;
    case TPixelFormat::k24bit:
      return 3;
    case TPixelFormat::k32bit:
      return 4;
    default:
      throw EAssertionFailed(AssertionMessage(messages::kAssertionFailure, kv_graphics::kUnitName,
                                              kv_graphics::kUnsupportedFormatLine));
  }
}

// Which bytes a rectangle copy moves: rows top .. top + rows - 1 of the
// bitmap, count bytes from column_offset in each, against the buffer from
// buffer_start on, stride bytes a row.
struct CopyPlan {
  std::int32_t top = 0;
  std::int32_t rows = 0;
  std::int64_t column_offset = 0;
  std::int64_t count = 0;
  std::int64_t buffer_start = 0;
  std::int64_t stride = 0;
};

// Nothing when no byte moves; the early tests come before the format's.
std::optional<CopyPlan> PlanCopy(const TBitmap& bitmap, const TRect& r) {
  const std::int32_t w = bitmap.Width();
  const std::int32_t h = bitmap.Height();
  if (w == 0 || h == 0 || r.left >= w || r.top >= h || r.right <= 0 || r.bottom <= 0) {
    return std::nullopt;
  }
  const int bpp = CopyBytesPerPixel(bitmap.PixelFormat());
  const std::int32_t left = std::max(r.left, 0);
  CopyPlan plan;
  plan.top = std::max(r.top, 0);
  plan.rows = std::min(r.bottom, h) - plan.top;
  plan.count = (std::int64_t{std::min(r.right, w)} - left) * bpp;
  if (plan.count <= 0 || plan.rows <= 0) return std::nullopt;
  plan.column_offset = std::int64_t{left} * bpp;
  plan.stride = (std::int64_t{r.right} - r.left) * bpp;
  // The buffer starts at the rectangle's own top left pixel, wherever that is.
  const auto start = CheckedMulAdd(std::int64_t{plan.top} - r.top, plan.stride,
                                   (std::int64_t{left} - r.left) * bpp);
  if (!start) throw ERangeError(messages::kRangeCheck);
  plan.buffer_start = *start;
  return plan;
}

}  // namespace

void LoadBitmapFromStream(TStream& stream, TBitmap& bitmap) {
  TStreamCopy memory(stream);
  ApplyHeaderFix(memory);
  memory.SetPosition(0);
  bitmap.LoadFromStream(memory);
}

std::unique_ptr<TBitmap> LoadBitmapFromStream(TStream& stream) {
  auto bitmap = std::make_unique<TBitmap>();
  LoadBitmapFromStream(stream, *bitmap);
  return bitmap;
}

void LoadBitmapFromFile(const std::string& path, TBitmap& bitmap) {
  TFileStream file(path, os::Access::kRead, os::Sharing::kExclusive);
  CheckWholeFileSize(file.Size(), path);
  LoadBitmapFromStream(file, bitmap);
}

std::unique_ptr<TBitmap> LoadBitmapFromFile(const std::string& path) {
  auto bitmap = std::make_unique<TBitmap>();
  LoadBitmapFromFile(path, *bitmap);
  return bitmap;
}

void CopyBitmapRect(std::uint8_t* buffer, TBitmap& bitmap, const TRect& rect,
                    TCopyDirection direction) {
  if (direction == TCopyDirection::kBufferToBitmap) {
    CopyBufferToBitmap(buffer, bitmap, rect);
  } else {
    CopyBitmapToBuffer(buffer, bitmap, rect);
  }
}

void CopyBufferToBitmap(const std::uint8_t* buffer, TBitmap& bitmap, const TRect& rect) {
  const auto plan = PlanCopy(bitmap, rect);
  if (!plan) return;
  for (std::int32_t i = 0; i < plan->rows; ++i) {
    std::memcpy(bitmap.ScanLine(plan->top + i) + plan->column_offset,
                buffer + plan->buffer_start + i * plan->stride,
                static_cast<std::size_t>(plan->count));
  }
}

void CopyBitmapToBuffer(std::uint8_t* buffer, const TBitmap& bitmap, const TRect& rect) {
  const auto plan = PlanCopy(bitmap, rect);
  if (!plan) return;
  for (std::int32_t i = 0; i < plan->rows; ++i) {
    std::memcpy(buffer + plan->buffer_start + i * plan->stride,
                bitmap.ScanLine(plan->top + i) + plan->column_offset,
                static_cast<std::size_t>(plan->count));
  }
}

}  // namespace quern
