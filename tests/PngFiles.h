// PNG files put together byte by byte for the tests, without the codec under
// test: chunks with their CRC, rows of samples behind filter byte 0 deflated
// by zlib, Adam7 passes for interlaced files; and the chunks of a file read
// back.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/TestSupport.h"

namespace quern::testing {

// The colour types of the format.
enum PngColour : int { kGrey = 0, kRgb = 2, kIndexed = 3, kGreyAlpha = 4, kRgba = 6 };

struct PngSpec {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  int depth = 8;  // bits per sample
  int colour = kRgb;
  bool interlaced = false;
  // PLTE's triples, red, green, blue; none where empty.
  Bytes palette;
  // tRNS's data; none where empty.
  Bytes transparency;
  // The samples of pixel (x, y), one per channel, each below 2^depth.
  std::function<std::vector<std::uint32_t>(std::uint32_t x, std::uint32_t y)> samples;
};

// A chunk: length, type, data, CRC-32 of type and data.
Bytes PngChunk(const std::string& type, const Bytes& data);
// The whole file: signature, IHDR, PLTE and tRNS where given, one IDAT, IEND.
Bytes BuildPng(const PngSpec& spec);

struct PngChunkRead {
  std::string type;
  Bytes data;
};
// The chunks of a file, in order, after its signature; stops where the
// bytes end.
std::vector<PngChunkRead> ReadPngChunks(const Bytes& file);

}  // namespace quern::testing
