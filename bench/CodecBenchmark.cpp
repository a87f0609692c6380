// Throughput of the image codecs on a 1024 x 768 picture, 8-bit and 24-bit,
// beside a memcpy of the same bytes. Bytes per second count the image's
// pixel bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "images/KvGraphics.h"
#include "images/KvJvPcx.h"
#include "images/PictureEntry.h"
#include "images/Bitmap.h"
#include "support/KvArrayStream.h"

namespace quern {
namespace {

// Both row lengths, 1024 bytes at 8 bits and 3072 at 24, are multiples of four, so BMP rows need
// no padding bytes and PixelBytes, which counts none, stays exact.
constexpr std::int32_t kWidth = 1024;
constexpr std::int32_t kHeight = 768;

// A picture with runs and noise, like real artwork: about half the bytes
// repeat their neighbour.
void Paint(TBitmap* bitmap, TPixelFormat format) {
  bitmap->SetPixelFormat(format);
  bitmap->SetSize(kWidth, kHeight);
  std::vector<TPaletteEntry> colours(256);
  for (int i = 0; i < 256; ++i) {
    // The casts keep the low eight bits: entry 37 gets 37, 218 and 259 - 256 = 3.
    colours[static_cast<std::size_t>(i)] = {static_cast<std::uint8_t>(i),
                                            static_cast<std::uint8_t>(255 - i),
                                            static_cast<std::uint8_t>(i * 7), 0};
  }
  if (format == TPixelFormat::k8bit) bitmap->SetPalette(TPalette(colours));
  // The fixed seed paints the same picture in every run, so figures from two runs can be compared
  // and the codecs get the same pixels at a given depth.
  std::mt19937 random(7);
  const std::int32_t bytes = format == TPixelFormat::k8bit ? kWidth : kWidth * 3;
  for (std::int32_t y = 0; y < kHeight; ++y) {
    std::uint8_t* row = bitmap->ScanLine(y);
    for (std::int32_t x = 0; x < bytes; ++x) {
      // The first byte of a row has no neighbour, so x > 0 is tested first and that byte is simply
      // drawn. After it, an even draw repeats the byte before and an odd one draws again. At 24
      // bits the byte before is another channel, not the same channel of the last pixel.
      row[x] = x > 0 && random() % 2 == 0 ? row[x - 1] : static_cast<std::uint8_t>(random());
    }
  }
}

TPixelFormat FormatOf(const benchmark::State& state) {
  // Any argument but 8 counts as 24-bit. PixelBytes splits the same way, and the two must agree or
  // the rates are wrong.
  return state.range(0) == 8 ? TPixelFormat::k8bit : TPixelFormat::k24bit;
}

std::int64_t PixelBytes(const benchmark::State& state) {
  // Widened to 64 bits before multiplying: 786432 bytes at 8 bits, 2359296 at 24.
  return std::int64_t{kWidth} * kHeight * (state.range(0) == 8 ? 1 : 3);
}

TByteDynArray Saved(TBitmap& bitmap) {
  TByteDynArray bytes;
  TKvArrayStream stream(&bytes);
  bitmap.SaveToStream(stream);
  return bytes;
}

void BM_Memcpy(benchmark::State& state) {
  std::vector<std::uint8_t> from(static_cast<std::size_t>(PixelBytes(state)), 1);
  std::vector<std::uint8_t> to(from.size());
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
  }
  state.SetBytesProcessed(state.iterations() * PixelBytes(state));
}

void BM_BmpDecode(benchmark::State& state) {
  TBitmap image;
  Paint(&image, FormatOf(state));
  TByteDynArray file = Saved(image);
  for (auto _ : state) {
    // A new stream for each pass, so that no pass begins where the last one stopped reading.
    TKvArrayStream stream(&file);
    benchmark::DoNotOptimize(LoadBitmapFromStream(stream));
  }
  state.SetBytesProcessed(state.iterations() * PixelBytes(state));
}

void BM_PcxDecode(benchmark::State& state) {
  TJvPcx image;
  Paint(&image, FormatOf(state));
  TByteDynArray file = Saved(image);
  for (auto _ : state) {
    TKvArrayStream stream(&file);
    TJvPcx loaded;
    loaded.LoadFromStream(stream);
    benchmark::DoNotOptimize(loaded.ScanLine(0));
  }
  state.SetBytesProcessed(state.iterations() * PixelBytes(state));
}

void BM_PcxEncode(benchmark::State& state) {
  TJvPcx image;
  Paint(&image, FormatOf(state));
  // Saved starts from an empty array each time, so growing the output is part of the measured
  // time.
  for (auto _ : state) benchmark::DoNotOptimize(Saved(image));
  state.SetBytesProcessed(state.iterations() * PixelBytes(state));
}

void BM_PictureEncode(benchmark::State& state) {
  TBitmap image;
  Paint(&image, FormatOf(state));
  for (auto _ : state) benchmark::DoNotOptimize(EncodePicture(image));
  state.SetBytesProcessed(state.iterations() * PixelBytes(state));
}

void BM_PictureDecode(benchmark::State& state) {
  TBitmap image;
  Paint(&image, FormatOf(state));
  // Encoded once, before the timed loop, so that only DecodePicture is measured.
  const TByteDynArray payload = EncodePicture(image).payload;
  for (auto _ : state) benchmark::DoNotOptimize(DecodePicture(payload));
  state.SetBytesProcessed(state.iterations() * PixelBytes(state));
}

BENCHMARK(BM_Memcpy)->Arg(8)->Arg(24);
BENCHMARK(BM_BmpDecode)->Arg(8)->Arg(24);
BENCHMARK(BM_PcxDecode)->Arg(8)->Arg(24);
BENCHMARK(BM_PcxEncode)->Arg(8)->Arg(24);
BENCHMARK(BM_PictureEncode)->Arg(8)->Arg(24);
BENCHMARK(BM_PictureDecode)->Arg(8)->Arg(24);

}  // namespace
}  // namespace quern
