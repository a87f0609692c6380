/*
 * Builds PNG files from a spec and splits files back into chunks. BuildPng has Scanlines visit the
 * pixels, pass by pass where interlaced, and PutRow ask the spec's samples function for each one;
 * zlib then deflates the rows, and PngChunk frames every part. ReadPngChunks goes back only as far
 * as the chunk borders: it neither checks a CRC nor inflates data. The spec is taken as given, so
 * its depth, colour type, palette and samples have to agree.
 */
#include "tests/PngFiles.h"

#include <zlib.h>

#include <array>
#include <stdexcept>

namespace quern::testing {

namespace {

constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// The most significant byte goes first, as PNG stores its integers: 0x01020304 is appended as 01
// 02 03 04.
void PutBig32(Bytes* out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out->push_back(static_cast<std::uint8_t>(value >> shift));
}

// The caller makes sure that at + 3 is inside the bytes. Each byte is widened before the shift,
// since one of 0x80 or more shifted by 24 would not fit an int.
std::uint32_t GetBig32(const Bytes& bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 |
         std::uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
}

// Appends the filter byte 0 and the row of pixels xs of row y, samples
// packed from the most significant bit, 16-bit ones big-endian.
void PutRow(const PngSpec& spec, std::uint32_t y, const std::vector<std::uint32_t>& xs,
            Bytes* out) {
  // Filter type 0 means that the row is stored as it is, so the samples need no arithmetic with
  // their neighbours.
  out->push_back(0);
  std::uint32_t bits = 0;
  int count = 0;
  for (const std::uint32_t x : xs) {
    for (const std::uint32_t sample : spec.samples(x, y)) {
      if (spec.depth == 16) {
        out->insert(out->end(),
                    {static_cast<std::uint8_t>(sample >> 8), static_cast<std::uint8_t>(sample)});
        continue;
      }
      // At depth 4 the samples 3 and 10 become 0x3A. Depths of 1, 2, 4 and 8 all divide 8, so
      // count meets 8 exactly and no sample straddles two bytes.
      bits = bits << spec.depth | sample;
      count += spec.depth;
      if (count == 8) {
        out->push_back(static_cast<std::uint8_t>(bits));
        bits = 0;
        count = 0;
      }
    }
  }
  // A row ends on a whole byte, filled with zero bits at the low end. 17 pixels of 1 bit give two
  // full bytes, and the last bit is shifted up by 7.
  if (count > 0) out->push_back(static_cast<std::uint8_t>(bits << (8 - count)));
}

// The rows before compression: the image, or its seven Adam7 passes (a pass
// without pixels has no rows).
Bytes Scanlines(const PngSpec& spec) {
  struct Pass {
    std::uint32_t x0, y0, dx, dy;
  };
  const std::vector<Pass> passes =
      spec.interlaced ? std::vector<Pass>{{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                          {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}
                      : std::vector<Pass>{{0, 0, 1, 1}};
  Bytes rows;
  for (const Pass& pass : passes) {
    std::vector<std::uint32_t> xs;
    for (std::uint32_t x = pass.x0; x < spec.width; x += pass.dx) xs.push_back(x);
    // Without this, a pass with no columns would still write a filter byte per row. An image 4
    // pixels wide has none in the second pass, which starts at x = 4.
    if (xs.empty()) continue;
    for (std::uint32_t y = pass.y0; y < spec.height; y += pass.dy) PutRow(spec, y, xs, &rows);
  }
  return rows;
}

}  // namespace

Bytes PngChunk(const std::string& type, const Bytes& data) {
  Bytes chunk;
  PutBig32(&chunk, static_cast<std::uint32_t>(data.size()));
  chunk.insert(chunk.end(), type.begin(), type.end());
  chunk.insert(chunk.end(), data.begin(), data.end());
  // Skips the four length bytes, which the CRC does not cover.
  const uLong crc = crc32(0, chunk.data() + 4, static_cast<uInt>(chunk.size() - 4));
  PutBig32(&chunk, static_cast<std::uint32_t>(crc));
  return chunk;
}

Bytes BuildPng(const PngSpec& spec) {
  Bytes file(kSignature.begin(), kSignature.end());
  Bytes header;
  PutBig32(&header, spec.width);
  PutBig32(&header, spec.height);
  // After depth and colour type come the compression and filter methods, for which the format
  // defines only 0, then the interlace flag.
  header.insert(header.end(),
                {static_cast<std::uint8_t>(spec.depth), static_cast<std::uint8_t>(spec.colour), 0,
                 0, static_cast<std::uint8_t>(spec.interlaced ? 1 : 0)});
  const auto append = [&file](const Bytes& chunk) {
    file.insert(file.end(), chunk.begin(), chunk.end());
  };
  append(PngChunk("IHDR", header));
  // The format wants PLTE before tRNS and both before IDAT, so these appends cannot change places.
  if (!spec.palette.empty()) append(PngChunk("PLTE", spec.palette));
  if (!spec.transparency.empty()) append(PngChunk("tRNS", spec.transparency));
  const Bytes rows = Scanlines(spec);
  // The buffer starts at zlib's worst case. compress then overwrites packed_size with the length
  // it used, and the resize below drops the rest.
  uLongf packed_size = compressBound(static_cast<uLong>(rows.size()));
  Bytes packed(packed_size);
  if (compress(packed.data(), &packed_size, rows.data(), static_cast<uLong>(rows.size())) != Z_OK) {
    throw std::runtime_error("compress failed");
  }
  packed.resize(packed_size);
  append(PngChunk("IDAT", packed));
  append(PngChunk("IEND", {}));
  return file;
}

std::vector<PngChunkRead> ReadPngChunks(const Bytes& file) {
  std::vector<PngChunkRead> chunks;
  std::size_t at = kSignature.size();
  // 12 bytes are the least a chunk takes: length, type and CRC with no data.
  while (at + 12 <= file.size()) {
    const std::uint32_t length = GetBig32(file, at);
    // Subtracting on this side avoids a sum that a huge length could overflow; the loop condition
    // ensures that the subtraction does not wrap.
    if (length > file.size() - at - 12) break;
    const auto data = file.begin() + static_cast<std::ptrdiff_t>(at + 8);
    chunks.push_back({std::string(file.begin() + static_cast<std::ptrdiff_t>(at + 4), data),
                      Bytes(data, data + length)});
    at += 12 + std::size_t{length};
  }
  return chunks;
}

}  // namespace quern::testing
