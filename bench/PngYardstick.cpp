// The yardsticks of the PNG benchmark (png_benchmark.py): libspng alone, at
// the settings the codec uses (the library's defaults), in one process.
//   png_yardstick encode DIR FILE...  each FILE holds a picture as a PNG
//       encoder takes it (width, height and kind as three 32-bit
//       little-endian numbers, kind 16 for 8-bit indexes followed by 768
//       bytes of palette after the pixels, 17 for RGB); encodes it and
//       writes DIR/FILE.png
//   png_yardstick decode FILE...      decodes each PNG file into memory,
//       indexes or RGB, as the codec asks libspng for them
#include <spng.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> Load(const char* path) {
  std::vector<unsigned char> bytes;
  std::FILE* in = std::fopen(path, "rb");
  if (in == nullptr) return bytes;
  unsigned char piece[1 << 16];
  for (std::size_t got; (got = std::fread(piece, 1, sizeof piece, in)) > 0;) {
    bytes.insert(bytes.end(), piece, piece + got);
  }
  std::fclose(in);
  return bytes;
}

std::uint32_t Le32(const unsigned char* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

bool Encode(const std::string& dir, const char* path) {
  const std::vector<unsigned char> raw = Load(path);
  if (raw.size() < 12) return false;
  const std::uint32_t width = Le32(raw.data()), height = Le32(raw.data() + 4);
  const bool indexed = Le32(raw.data() + 8) == 16;
  const std::size_t pixels = std::size_t{width} * height * (indexed ? 1 : 3);
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{
      width,
      height,
      8,
      static_cast<std::uint8_t>(indexed ? SPNG_COLOR_TYPE_INDEXED : SPNG_COLOR_TYPE_TRUECOLOR),
      0,
      0,
      0};
  spng_set_ihdr(ctx, &ihdr);
  if (indexed) {
    spng_plte plte{};
    plte.n_entries = 256;
    const unsigned char* t = raw.data() + 12 + pixels;
    for (int i = 0; i < 256; ++i) plte.entries[i] = {t[3 * i], t[3 * i + 1], t[3 * i + 2], 255};
    spng_set_plte(ctx, &plte);
  }
  int error = spng_encode_image(ctx, raw.data() + 12, pixels, SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  std::size_t size = 0;
  void* png = error == 0 ? spng_get_png_buffer(ctx, &size, &error) : nullptr;
  spng_ctx_free(ctx);
  if (png == nullptr) return false;
  const std::string name = std::string(path);
  std::FILE* out =
      std::fopen((dir + "/" + name.substr(name.rfind('/') + 1) + ".png").c_str(), "wb");
  const bool written = out != nullptr && std::fwrite(png, 1, size, out) == size;
  if (out != nullptr) std::fclose(out);
  std::free(png);
  return written;
}

bool Decode(const char* path) {
  const std::vector<unsigned char> file = Load(path);
  spng_ctx* ctx = spng_ctx_new(0);
  spng_set_png_buffer(ctx, file.data(), file.size());
  spng_ihdr ihdr{};
  const int format = spng_get_ihdr(ctx, &ihdr) == 0 && ihdr.color_type == SPNG_COLOR_TYPE_INDEXED
                         ? SPNG_FMT_PNG
                         : SPNG_FMT_RGB8;
  std::size_t size = 0;
  bool decoded = spng_decoded_image_size(ctx, format, &size) == 0;
  std::vector<unsigned char> image(decoded ? size : 0);
  decoded = decoded && spng_decode_image(ctx, image.data(), size, format, 0) == 0;
  spng_ctx_free(ctx);
  return decoded;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "encode" && argc > 2) {
    for (int i = 3; i < argc; ++i) {
      if (!Encode(argv[2], argv[i])) return 1;
    }
    return 0;
  }
  if (mode == "decode") {
    for (int i = 2; i < argc; ++i) {
      if (!Decode(argv[i])) return 1;
    }
    return 0;
  }
  std::fprintf(stderr, "usage: png_yardstick encode DIR FILE... | decode FILE...\n");
  return 2;
}
