#include "images/PngCodec.h"

#include <spng.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "support/Coding.h"

namespace quern {

namespace {

std::string Text(std::int64_t value) { return std::to_string(value); }

[[noreturn]] void RaiseSpng(int error) {
  if (error == SPNG_IO_EOF || error == SPNG_EOF) throw EPngError(messages::kPngCutShort);
  throw EPngError(std::string(messages::kPngPrefix) + spng_strerror(error));
}

void Check(int error) {
  if (error != 0) RaiseSpng(error);
}

// A libspng context, freed with the object.
class SpngContext {
 public:
  explicit SpngContext(int flags) : ctx_(spng_ctx_new(flags)) {
    if (ctx_ == nullptr) throw std::bad_alloc();
  }
  ~SpngContext() { spng_ctx_free(ctx_); }
  SpngContext(const SpngContext&) = delete;
  SpngContext& operator=(const SpngContext&) = delete;
  spng_ctx* get() const { return ctx_; }

 private:
  spng_ctx* ctx_;
};

// How a file's rows are decoded, and what a row of them holds.
struct Decoding {
  int format = SPNG_FMT_RGB8;
  int flags = 0;
  bool indexed = false;
  int depth = 8;  // bits per index, for indexed files
};

Decoding DecodingOf(const spng_ihdr& ihdr, bool has_trns) {
  Decoding decoding;
  if (ihdr.color_type == SPNG_COLOR_TYPE_INDEXED) {
    decoding.format = SPNG_FMT_PNG;
    decoding.indexed = true;
    decoding.depth = ihdr.bit_depth;
  } else if (ihdr.bit_depth == 16) {
    decoding.format = SPNG_FMT_RGBA16;
    decoding.flags = SPNG_DECODE_TRNS;
  } else if (ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
             ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA || has_trns) {
    decoding.format = SPNG_FMT_RGBA8;
    decoding.flags = SPNG_DECODE_TRNS;
  }
  return decoding;
}

// The bytes of the rows the header announces, filter bytes included: what
// the file's compressed data must inflate to. Interlaced passes add a few
// bytes per row; the bound below leaves room for them.
std::int64_t FilteredBytes(const spng_ihdr& ihdr) {
  static constexpr std::array<int, 7> kChannels = {1, 0, 3, 1, 2, 0, 4};
  const int channels = ihdr.color_type < kChannels.size() ? kChannels[ihdr.color_type] : 4;
  const std::int64_t row_bits = std::int64_t{ihdr.width} * channels * ihdr.bit_depth;
  return (row_bits / 8 + 1 + (row_bits % 8 != 0)) * std::int64_t{ihdr.height};
}

// Refuses, before anything is allocated for it, a picture that no entry can
// hold or that the file's bytes cannot hold; answers its payload's size.
std::int64_t CheckedPayloadSize(const spng_ihdr& ihdr, bool indexed, std::size_t file_size) {
  const std::string width = Text(ihdr.width), height = Text(ihdr.height);
  const auto pixel_bytes = CheckedMulAdd(std::int64_t{ihdr.width} * (indexed ? 1 : 3), ihdr.height);
  const std::int64_t extra =
      std::int64_t{picture::kHeadSize} + (indexed ? std::int64_t{picture::kTriplesSize} : 0);
  if (!pixel_bytes || *pixel_bytes > INT32_MAX - extra) {
    throw EPngError(Format(messages::kPngTooLarge, {width, height}));
  }
  if (FilteredBytes(ihdr) > png::kMaxInflateRatio * static_cast<std::int64_t>(file_size)) {
    throw EPngError(Format(messages::kPngNotFromFile,
                           {width, height, Text(static_cast<std::int64_t>(file_size))}));
  }
  const std::int64_t size = *pixel_bytes + extra;
  RequireMemory(size, "A picture of " + width + " x " + height + " pixels");
  return size;
}

// Where the pixels of a scanline go: pixel j of it is pixel x0 + j * dx of
// its row.
struct Placement {
  std::uint32_t x0 = 0;
  std::uint32_t dx = 1;
};

// The placement of the scanlines of a pass: the whole row, or the columns
// of one of Adam7's seven passes.
Placement PlacementOf(const spng_ihdr& ihdr, int pass) {
  static constexpr std::array<Placement, 7> kAdam7 = {
      {{0, 8}, {4, 8}, {0, 4}, {2, 4}, {0, 2}, {1, 2}, {0, 1}}};
  if (ihdr.interlace_method == SPNG_INTERLACE_NONE) return {};
  return kAdam7[static_cast<std::size_t>(std::clamp(pass, 0, 6))];
}

// Hands take each scanline as it is decoded, with its row and placement:
// one buffer for them all, the passes of an interlaced file put in place by
// take itself.
void DecodeRows(spng_ctx* ctx, const Decoding& decoding, const spng_ihdr& ihdr,
                const std::function<void(std::uint32_t, Placement, const std::uint8_t*)>& take) {
  std::size_t image_size = 0;
  Check(spng_decoded_image_size(ctx, decoding.format, &image_size));
  Check(spng_decode_image(ctx, nullptr, 0, decoding.format,
                          decoding.flags | SPNG_DECODE_PROGRESSIVE));
  std::vector<std::uint8_t> scanline(image_size / ihdr.height);
  int error = 0;
  do {
    spng_row_info info{};
    Check(spng_get_row_info(ctx, &info));
    error = spng_decode_scanline(ctx, scanline.data(), scanline.size());
    if (error != 0 && error != SPNG_EOI) RaiseSpng(error);
    take(info.row_num, PlacementOf(ihdr, info.pass), scanline.data());
  } while (error == 0);
}

// Colour c over black at opacity alpha of max, rounded.
std::uint8_t OverBlack(std::uint64_t c, std::uint64_t alpha, std::uint64_t max) {
  const std::uint64_t scale = max * max;
  return static_cast<std::uint8_t>((c * alpha * 255 + scale / 2) / scale);
}

// What one file's rows become, and what reading them flattened.
struct RowWriter {
  std::uint8_t* pixels;  // the payload's first pixel
  std::size_t width;
  bool flatten;
  bool alpha_flattened = false;
  // Indexed files: which indexes the pixels use.
  std::array<bool, 256> used{};

  // The payload's pixel x of row y, of bytes_per_pixel bytes.
  std::uint8_t* At(std::uint32_t y, std::uint32_t x, int bytes_per_pixel) const {
    return pixels + (std::size_t{y} * width + x) * static_cast<std::size_t>(bytes_per_pixel);
  }

  void Indexes(std::uint32_t y, Placement at, const std::uint8_t* scanline, int depth) {
    const int mask = (1 << depth) - 1;
    for (std::size_t j = 0, x = at.x0; x < width; ++j, x += at.dx) {
      const std::size_t bit = j * static_cast<std::size_t>(depth);
      const auto index =
          static_cast<std::uint8_t>(scanline[bit / 8] >> (8 - depth - bit % 8) & mask);
      *At(y, static_cast<std::uint32_t>(x), 1) = index;
      used[index] = true;
    }
  }

  void Rgb8(std::uint32_t y, Placement at, const std::uint8_t* scanline) const {
    for (std::size_t x = at.x0; x < width; x += at.dx, scanline += 3) {
      std::uint8_t* out = At(y, static_cast<std::uint32_t>(x), 3);
      out[0] = scanline[2];
      out[1] = scanline[1];
      out[2] = scanline[0];
    }
  }

  void Opacity(bool opaque) {
    if (opaque) return;
    if (!flatten) throw EPngNotFlat(messages::kPngNotOpaque);
    alpha_flattened = true;
  }

  void Rgba8(std::uint32_t y, Placement at, const std::uint8_t* scanline) {
    for (std::size_t x = at.x0; x < width; x += at.dx, scanline += 4) {
      std::uint8_t* out = At(y, static_cast<std::uint32_t>(x), 3);
      const std::uint8_t alpha = scanline[3];
      Opacity(alpha == 255);
      for (int c = 0; c < 3; ++c) out[2 - c] = OverBlack(scanline[c], alpha, 255);
    }
  }

  // Host-endian 16-bit channels; only a flattening read comes here.
  void Rgba16(std::uint32_t y, Placement at, const std::uint8_t* scanline) {
    for (std::size_t x = at.x0; x < width; x += at.dx, scanline += 8) {
      std::uint8_t* out = At(y, static_cast<std::uint32_t>(x), 3);
      std::uint16_t channel[4];
      std::memcpy(channel, scanline, sizeof channel);
      Opacity(channel[3] == 65535);
      for (int c = 0; c < 3; ++c) out[2 - c] = OverBlack(channel[c], channel[3], 65535);
    }
  }
};

// The payload's palette: the file's colours in order, black after them; the
// colours of indexes that pixels use at less than full opacity put over
// black where flattening, else refused.
void WritePalette(spng_ctx* ctx, RowWriter& writer, std::uint8_t* triples) {
  spng_plte plte{};
  Check(spng_get_plte(ctx, &plte));
  spng_trns trns{};
  const int found = spng_get_trns(ctx, &trns);
  if (found != SPNG_ECHUNKAVAIL) Check(found);
  std::fill_n(triples, picture::kTriplesSize, std::uint8_t{0});
  for (std::uint32_t i = 0; i < plte.n_entries && i < 256; ++i) {
    const spng_plte_entry& entry = plte.entries[i];
    const std::uint8_t alpha = found == 0 && i < trns.n_type3_entries ? trns.type3_alpha[i] : 255;
    const bool opaque = alpha == 255 || !writer.used[i];
    writer.Opacity(opaque);
    const std::uint8_t mix = opaque ? 255 : alpha;
    triples[3 * i] = OverBlack(entry.red, mix, 255);
    triples[3 * i + 1] = OverBlack(entry.green, mix, 255);
    triples[3 * i + 2] = OverBlack(entry.blue, mix, 255);
  }
}

std::string Flattened(bool alpha, bool sixteen_bits) {
  std::string said = alpha ? messages::kFlattenedAlpha : "";
  if (sixteen_bits) said += std::string(said.empty() ? "" : ", ") + messages::kFlattened16Bit;
  return said;
}

// Where the encoder's bytes go: the stream; a failure there is kept, to be
// raised once libspng has returned.
struct StreamSink {
  TStream* stream;
  std::exception_ptr failure;

  static int Write(spng_ctx*, void* user, void* bytes, std::size_t length) {
    auto* sink = static_cast<StreamSink*>(user);
    try {
      sink->stream->WriteBuffer(bytes, static_cast<std::int64_t>(length));
      return 0;
    } catch (...) {
      sink->failure = std::current_exception();
      return SPNG_IO_ERROR;
    }
  }

  void Check(int error) const {
    if (error == 0 || error == SPNG_EOI) return;
    if (failure) std::rethrow_exception(failure);
    RaiseSpng(error);
  }
};

void EncodeRgbRows(spng_ctx* ctx, const StreamSink& sink, const std::uint8_t* pixels,
                   const PictureShape& shape) {
  sink.Check(spng_encode_image(ctx, nullptr, 0, SPNG_FMT_PNG,
                               SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE));
  const std::size_t row_size = std::size_t{3} * static_cast<std::size_t>(shape.width);
  std::vector<std::uint8_t> row(row_size);
  for (std::int32_t y = 0; y < shape.height; ++y) {
    const std::uint8_t* from = pixels + row_size * static_cast<std::size_t>(y);
    for (std::size_t x = 0; x < row_size; x += 3) {
      row[x] = from[x + 2];
      row[x + 1] = from[x + 1];
      row[x + 2] = from[x];
    }
    sink.Check(spng_encode_row(ctx, row.data(), row.size()));
  }
}

}  // namespace

LoadedPicture DecodePng(const std::uint8_t* data, std::size_t size, bool flatten) {
  SpngContext decoder(0);
  spng_ctx* ctx = decoder.get();
  Check(spng_set_crc_action(ctx, SPNG_CRC_ERROR, SPNG_CRC_ERROR));
  Check(spng_set_chunk_limits(ctx, png::kChunkCacheLimit, png::kChunkCacheLimit));
  Check(spng_set_png_buffer(ctx, data, size));
  spng_ihdr ihdr{};
  Check(spng_get_ihdr(ctx, &ihdr));
  if (ihdr.bit_depth == 16 && !flatten) throw EPngNotFlat(messages::kPng16Bit);
  spng_trns trns{};
  const int trns_found = spng_get_trns(ctx, &trns);
  if (trns_found != SPNG_ECHUNKAVAIL) Check(trns_found);
  const Decoding decoding = DecodingOf(ihdr, trns_found == 0);
  const std::int64_t size_of_payload = CheckedPayloadSize(ihdr, decoding.indexed, size);

  LoadedPicture loaded;
  EncodedPicture& picture = loaded.picture;
  picture.type = decoding.indexed ? picture::kType8bit : picture::kType24bit;
  picture.payload.resize(static_cast<std::size_t>(size_of_payload));
  std::uint8_t* head = picture.payload.data();
  const std::int64_t pixel_bytes = size_of_payload - std::int64_t{picture::kHeadSize} -
                                   (decoding.indexed ? std::int64_t{picture::kTriplesSize} : 0);
  EncodeFixed32(head, static_cast<std::uint32_t>(pixel_bytes));
  EncodeFixed32(head + 4, ihdr.width);
  EncodeFixed32(head + 8, ihdr.height);

  RowWriter writer{head + picture::kHeadSize, ihdr.width, flatten};
  DecodeRows(ctx, decoding, ihdr, [&](std::uint32_t y, Placement at, const std::uint8_t* scanline) {
    if (decoding.indexed) {
      writer.Indexes(y, at, scanline, decoding.depth);
    } else if (decoding.format == SPNG_FMT_RGB8) {
      writer.Rgb8(y, at, scanline);
    } else if (decoding.format == SPNG_FMT_RGBA8) {
      writer.Rgba8(y, at, scanline);
    } else {
      writer.Rgba16(y, at, scanline);
    }
  });
  if (decoding.indexed) {
    WritePalette(ctx, writer, head + picture::kHeadSize + pixel_bytes);
  }
  // The chunks after the image, to its end: a file cut short there, or
  // damaged, is refused too.
  Check(spng_decode_chunks(ctx));
  loaded.flattened = Flattened(writer.alpha_flattened, ihdr.bit_depth == 16);
  return loaded;
}

void SavePictureAsPng(const TByteDynArray& payload, TStream* stream) {
  const PictureShape shape = CheckPicture(payload);
  SpngContext encoder(SPNG_CTX_ENCODER);
  spng_ctx* ctx = encoder.get();
  StreamSink sink{stream, nullptr};
  Check(spng_set_png_stream(ctx, &StreamSink::Write, &sink));
  spng_ihdr ihdr{static_cast<std::uint32_t>(shape.width),
                 static_cast<std::uint32_t>(shape.height),
                 8,
                 static_cast<std::uint8_t>(shape.indexed ? SPNG_COLOR_TYPE_INDEXED
                                                         : SPNG_COLOR_TYPE_TRUECOLOR),
                 0,
                 0,
                 SPNG_INTERLACE_NONE};
  Check(spng_set_ihdr(ctx, &ihdr));
  const std::uint8_t* pixels = payload.data() + picture::kHeadSize;
  if (!shape.indexed) {
    EncodeRgbRows(ctx, sink, pixels, shape);
    return;
  }
  const std::size_t pixel_bytes =
      static_cast<std::size_t>(shape.width) * static_cast<std::size_t>(shape.height);
  spng_plte plte{};
  plte.n_entries = picture::kTripleCount;
  const std::uint8_t* triples = pixels + pixel_bytes;
  for (int i = 0; i < picture::kTripleCount; ++i) {
    plte.entries[i] = {triples[3 * i], triples[3 * i + 1], triples[3 * i + 2], 255};
  }
  Check(spng_set_plte(ctx, &plte));
  sink.Check(spng_encode_image(ctx, pixels, pixel_bytes, SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE));
}

TPngRegistration::TPngRegistration() { RegisterPictureReader("png", "PNG Image", DecodePng); }

TPngRegistration::~TPngRegistration() { UnregisterFileFormat("png"); }

}  // namespace quern
