// The yardsticks the quernpack command is measured against: the least work
// each command must do, written plainly with zlib and stdio.
//   command_yardstick deflate OUTPUT FILE...  read and deflate every file in
//                                             one process, appending to OUTPUT,
//                                             then make OUTPUT durable once
//   command_yardstick list ARCHIVE            read the table, printf each line
//   command_yardstick extract ARCHIVE DIR     inflate every entry into DIR
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The name is one byte longer than the 16 the archive holds, so a name that fills all 16 still
// ends in a zero for printf and for the path built in Extract.
struct Record {
  char name[17] = {};
  std::int32_t offset, size, type, packed;
};

// The fourth byte is made unsigned first, since a value of 128 or more shifted by 24 does not fit
// an int. The bytes 01 02 00 00 give 1 + 2 * 256 = 513.
std::int32_t Le32(const unsigned char* p) {
  return static_cast<std::int32_t>(p[0] | p[1] << 8 | p[2] << 16 |
                                   static_cast<unsigned>(p[3]) << 24);
}

// Expects the entry count at byte 8 of the header and 32-byte records from byte 92, each a 16-byte
// name and four numbers. Returns false when the header or the table is cut short.
bool ReadTable(std::FILE* in, std::vector<Record>* records) {
  unsigned char head[12];
  if (std::fread(head, 1, 12, in) != 12) return false;
  const std::int32_t count = Le32(head + 8);
  std::vector<unsigned char> table(static_cast<std::size_t>(count) * 32);
  std::fseek(in, 92, SEEK_SET);
  if (std::fread(table.data(), 1, table.size(), in) != table.size()) return false;
  records->resize(static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i) {
    const unsigned char* r = table.data() + 32 * i;
    Record& record = (*records)[static_cast<std::size_t>(i)];
    std::memcpy(record.name, r, 16);
    record.offset = Le32(r + 16);
    record.size = Le32(r + 20);
    record.type = Le32(r + 24);
    record.packed = Le32(r + 28);
  }
  return true;
}

// One deflate state for all the files, reset between them, and one
// fdatasync of the result (the command must make its archive durable): the
// least work.
int Deflate(int argc, char** argv) {
  std::FILE* out = std::fopen(argv[2], "ab");
  if (out == nullptr) return 1;
  z_stream zip{};
  if (deflateInit(&zip, Z_DEFAULT_COMPRESSION) != Z_OK) return 1;
  std::vector<unsigned char> input, packed;
  for (int i = 3; i < argc; ++i) {
    std::FILE* in = std::fopen(argv[i], "rb");
    if (in == nullptr) return 1;
    std::fseek(in, 0, SEEK_END);
    input.resize(static_cast<std::size_t>(std::ftell(in)));
    std::fseek(in, 0, SEEK_SET);
    const bool read = std::fread(input.data(), 1, input.size(), in) == input.size();
    std::fclose(in);
    // deflateBound gives the largest size the output can reach, so one call with Z_FINISH has room
    // to end the stream, and any result but Z_STREAM_END is a failure.
    packed.resize(deflateBound(&zip, static_cast<uLong>(input.size())));
    // Makes each file a complete zlib stream of its own while keeping the memory and the level
    // deflateInit set up.
    deflateReset(&zip);
    zip.next_in = input.data();
    zip.avail_in = static_cast<uInt>(input.size());
    zip.next_out = packed.data();
    zip.avail_out = static_cast<uInt>(packed.size());
    if (!read || deflate(&zip, Z_FINISH) != Z_STREAM_END) return 1;
    // avail_out is the room left over: a buffer of 1000 with 400 left holds 600 packed bytes.
    const std::size_t length = packed.size() - zip.avail_out;
    if (std::fwrite(packed.data(), 1, length, out) != length) return 1;
  }
  deflateEnd(&zip);
  // The order matters: fdatasync can only make durable what fflush has already handed from stdio's
  // buffer to the system.
  const bool durable = std::fflush(out) == 0 && fdatasync(fileno(out)) == 0;
  // fclose stands first in the condition so that the file is closed even when durable is false.
  return std::fclose(out) == 0 && durable ? 0 : 1;
}

int List(char** argv) {
  std::FILE* in = std::fopen(argv[2], "rb");
  std::vector<Record> records;
  if (in == nullptr || !ReadTable(in, &records)) return 1;
  std::fclose(in);
  std::printf("%-15s %10s %10s %10s %7s %10s\n", "name", "type", "size", "stored", "ratio",
              "offset");
  for (const Record& r : records) {
    // A packed size of 0 marks an entry stored as it is, size bytes long. Extract reads it the
    // same way.
    const std::int32_t stored = r.packed != 0 ? r.packed : r.size;
    char ratio[32];
    // An empty entry is divided by 1 instead of 0: 0 stored bytes print as 0.0%, and 250 stored of
    // 1000 as 25.0%.
    std::snprintf(ratio, sizeof ratio, "%.1f%%", 100.0 * stored / (r.size ? r.size : 1));
    std::printf("%-15s %10d %10d %10d %7s %10d\n", r.name, r.type, r.size, stored, ratio, r.offset);
  }
  return 0;
}

int Extract(char** argv) {
  std::FILE* in = std::fopen(argv[2], "rb");
  std::vector<Record> records;
  if (in == nullptr || !ReadTable(in, &records)) return 1;
  std::vector<unsigned char> stored, contents;
  for (const Record& r : records) {
    const std::int32_t length = r.packed != 0 ? r.packed : r.size;
    stored.resize(static_cast<std::size_t>(length));
    std::fseek(in, r.offset, SEEK_SET);
    if (std::fread(stored.data(), 1, stored.size(), in) != stored.size()) return 1;
    contents.resize(static_cast<std::size_t>(r.size));
    // Goes into uncompress as the room in contents and comes back as the length actually written.
    uLongf size = static_cast<uLongf>(r.size);
    if (r.packed != 0) {
      if (uncompress(contents.data(), &size, stored.data(), static_cast<uLong>(length)) != Z_OK) {
        return 1;
      }
    } else {
      contents = stored;
    }
    const std::string path = std::string(argv[3]) + "/" + r.name;
    std::FILE* out = std::fopen(path.c_str(), "wb");
    // The result of fclose counts too, because the last buffered bytes may be written only then.
    if (out == nullptr ||
        std::fwrite(contents.data(), 1, contents.size(), out) != contents.size() ||
        std::fclose(out) != 0) {
      return 1;
    }
  }
  std::fclose(in);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "deflate" && argc >= 3) return Deflate(argc, argv);
  if (mode == "list" && argc == 3) return List(argv);
  if (mode == "extract" && argc == 4) return Extract(argv);
  std::fprintf(stderr, "usage: command_yardstick deflate|list|extract ...\n");
  return 2;
}
