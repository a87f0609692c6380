// The yardstick the tool's store is measured against: read a file, deflate it
// at zlib's default level in one call, append the result to another file and
// make it durable, as any safe writer must.
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: yardstick INPUT OUTPUT\n");
    return 2;
  }
  std::FILE* in = std::fopen(argv[1], "rb");
  if (in == nullptr) return 1;
  std::fseek(in, 0, SEEK_END);
  std::vector<unsigned char> input(static_cast<std::size_t>(std::ftell(in)));
  std::fseek(in, 0, SEEK_SET);
  const bool read = std::fread(input.data(), 1, input.size(), in) == input.size();
  std::fclose(in);
  uLongf packed_length = compressBound(static_cast<uLong>(input.size()));
  std::vector<unsigned char> packed(packed_length);
  if (!read || compress2(packed.data(), &packed_length, input.data(),
                         static_cast<uLong>(input.size()), Z_DEFAULT_COMPRESSION) != Z_OK) {
    return 1;
  }
  std::FILE* out = std::fopen(argv[2], "ab");
  if (out == nullptr) return 1;
  const bool written = std::fwrite(packed.data(), 1, packed_length, out) == packed_length &&
                       std::fflush(out) == 0 && fdatasync(fileno(out)) == 0;
  return std::fclose(out) == 0 && written ? 0 : 1;
}
