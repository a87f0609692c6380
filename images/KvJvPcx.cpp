/*
 * Turns PCX files into bitmaps and back, one row at a time. Loading depends on its order:
 * ReadPcxHeader refuses malformed headers, CheckAgainstData weighs the claimed size against the
 * bytes left in the stream, and only then is the image sized, the data decoded into a working
 * stream and each row reshaped by ConvertRow. Saving mirrors this with WriteLayoutOf,
 * CheckWritable, FillRow and RleEncodeStream. Both directions share the kLayouts table, and a
 * static object registers the class for "pcx".
 */
#include "images/KvJvPcx.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "images/PictureEntry.h"
#include "support/Coding.h"
#include "images/PictureRegistry.h"

namespace quern {

namespace {

// Header field offsets.
constexpr std::size_t kManufacturerOffset = 0;
constexpr std::size_t kVersionOffset = 1;
constexpr std::size_t kEncodingOffset = 2;
constexpr std::size_t kBitsOffset = 3;
constexpr std::size_t kWindowOffset = 4;  // XMin, YMin, XMax, YMax
constexpr std::size_t kResolutionOffset = 12;
constexpr std::size_t kColourMapOffset = 16;
constexpr std::size_t kPlanesOffset = 65;
constexpr std::size_t kBytesPerLineOffset = 66;
constexpr std::size_t kPaletteInfoOffset = 68;

constexpr int kColourMapEntries = 16;
constexpr std::uint8_t kWrittenVersion = 5;
constexpr std::uint16_t kWrittenResolution = 72;

// The four layouts the format is read and written in.
struct Layout {
  int bits;
  int planes;
  TPixelFormat format;
};
// LayoutOf falls back on the entry at index 3, so the 24-bit layout has to stay there when the
// table changes.
constexpr Layout kLayouts[] = {{1, 1, TPixelFormat::k1bit},
                               {1, 4, TPixelFormat::k4bit},
                               {8, 1, TPixelFormat::k8bit},
                               {8, 3, TPixelFormat::k24bit}};

const Layout* FindLayout(int bits, int planes) {
  for (const Layout& layout : kLayouts) {
    if (layout.bits == bits && layout.planes == planes) return &layout;
  }
  return nullptr;
}

const Layout& LayoutOf(TPixelFormat format) {
  for (const Layout& layout : kLayouts) {
    if (layout.format == format) return layout;
  }
  return kLayouts[3];  // the 24-bit layout, for every other format
}

std::string Text(std::int64_t value) { return std::to_string(value); }

// What the reader takes from a header that has passed its checks.
struct PcxHeader {
  std::array<std::uint8_t, pcx::kHeaderSize> raw{};
  // Points into kLayouts and is null until ReadPcxHeader finds a match; RowSize and Indexed must
  // not be called before that.
  const Layout* layout = nullptr;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t bytes_per_line = 0;
  bool encoded = false;

  std::int64_t RowSize() const { return std::int64_t{bytes_per_line} * layout->planes; }
  bool Indexed() const { return layout->format == TPixelFormat::k8bit; }
};

PcxHeader ReadPcxHeader(TStream& stream) {
  PcxHeader header;
  // A short read leaves the rest of raw at zero, so the bytes per line can be decoded before the
  // length is tested.
  const std::int64_t got = stream.Read(header.raw.data(), pcx::kHeaderSize);
  const std::uint8_t* raw = header.raw.data();
  header.bytes_per_line = DecodeFixed16(raw + kBytesPerLineOffset);
  if (got < std::int64_t{pcx::kHeaderSize} || raw[kManufacturerOffset] != pcx::kManufacturer ||
      header.bytes_per_line % 2 != 0) {
    throw EPcxError(messages::kPcxInvalid);
  }
  header.layout = FindLayout(raw[kBitsOffset], raw[kPlanesOffset]);
  if (header.layout == nullptr) throw EPcxError(messages::kPcxUnknownFormat);
  std::int32_t window[4];
  for (int i = 0; i < 4; ++i) window[i] = DecodeFixed16(raw + kWindowOffset + 2 * i);
  // The window's corners are inclusive, so 0 to 639 is a width of 640. An end one below its start
  // gives 0, an empty image; anything lower gives a negative size and is refused.
  header.width = window[2] - window[0] + 1;
  header.height = window[3] - window[1] + 1;
  if (header.width < 0 || header.height < 0) {
    throw EPcxError(Format(messages::kPcxNegativeSize,
                           {Text(window[0]), Text(window[1]), Text(window[2]), Text(window[3])}));
  }
  header.encoded = raw[kEncodingOffset] != 0;
  return header;
}

// The checks that keep a non-empty image inside its buffers and its
// allocations in proportion to the file: data_size is the number of bytes
// after the header.
void CheckAgainstData(const PcxHeader& header, std::int64_t data_size) {
  const std::int64_t needed =
      header.layout->bits == 8 ? std::int64_t{header.width} : (std::int64_t{header.width} + 7) / 8;
  if (header.bytes_per_line < needed) {
    throw EPcxError(
        Format(messages::kPcxLineTooShort, {Text(header.bytes_per_line), Text(header.width)}));
  }
  if (header.RowSize() > pcx::kRowBufferSize) {
    throw EPcxError(Format(messages::kPcxRowTooLong, {Text(header.RowSize())}));
  }
  const std::int64_t trailer = header.Indexed() ? pcx::kPaletteBlockSize : 0;
  const std::int64_t pixel_data = data_size - trailer;
  if (pixel_data <= 0) throw EPcxError(messages::kPcxNoPixelData);
  // Rows of an 8-bit image may run on into the palette block.
  const std::int64_t most = pixel_data * (header.encoded ? pcx::kMaxRunLength : 1) + trailer;
  // Each encoded byte is credited with 63 bytes of output, a generous bound since a run takes two
  // bytes. So 100 encoded bytes without a palette block allow at most 6300 bytes of rows.
  if (header.RowSize() * header.height > most) {
    throw EPcxError(Format(messages::kPcxDataTooShort,
                           {Text(pixel_data), Text(header.width), Text(header.height)}));
  }
}

// The palette block was appended to the working stream, so it is there.
void ReadPalette(TMemoryStream& work, TBitmap& image) {
  std::array<std::uint8_t, pcx::kPaletteBlockSize> block;
  // Counted back from the end, because the length of the pixel data before the block varies. The
  // block must therefore be the last thing appended.
  work.Seek(-pcx::kPaletteBlockSize, SeekOrigin::kEnd);
  work.ReadBuffer(block.data(), pcx::kPaletteBlockSize);
  if (block[0] != pcx::kPaletteMarker) throw EPcxError(messages::kPcxNoPalette);
  SetPaletteFromTriples(image, picture::kTripleCount, block.data() + 1);
}

// Converts one row of all planes into a scan line of the image.
void ConvertRow(const PcxHeader& header, const std::uint8_t* row, std::uint8_t* line,
                std::int32_t line_length) {
  const std::int32_t plane = header.bytes_per_line;
  switch (header.layout->format) {
    case TPixelFormat::k24bit:
      for (std::int32_t x = 0; x < header.width; ++x) {
        // Scan lines hold blue, green, red while the planes come as red, green, blue, so the third
        // plane supplies the first byte.
        line[3 * x] = row[2 * plane + x];
        line[3 * x + 1] = row[plane + x];
        line[3 * x + 2] = row[x];
      }
      break;
    case TPixelFormat::k4bit:
      std::fill_n(line, (header.width + 1) / 2, 0);
      for (std::int32_t x = 0; x < header.width; ++x) {
        int index = 0;
        // Plane k supplies bit k of the colour index, and a byte's highest bit is its leftmost
        // pixel. Pixel 10 is bit 5 of byte 1; bits 1, 0, 1, 0 from planes 0 to 3 give index 5.
        for (int k = 0; k < 4; ++k) index |= (row[k * plane + x / 8] >> (7 - x % 8) & 1) << k;
        SetPixelIndex(TPixelFormat::k4bit, line, x, index);
      }
      break;
    default:
      // A plane row may be longer than the stored row; its surplus is filler.
      std::memcpy(line, row, static_cast<std::size_t>(std::min(plane, line_length)));
  }
}

void EmptyImage(TBitmap& image) {
  image.SetSize(0, 0);
  image.SetPalette(TPalette());
  image.SetMonochrome(false);
}

// What the writer puts out for an image of the given format and width.
struct WriteLayout {
  Layout layout;
  std::int32_t data_length = 0;  // bytes of one plane row that hold pixels
  std::int32_t bytes_per_line = 0;

  std::int64_t RowSize() const { return std::int64_t{bytes_per_line} * layout.planes; }
};

WriteLayout WriteLayoutOf(TPixelFormat format, std::int32_t width) {
  WriteLayout result{LayoutOf(format)};
  switch (result.layout.format) {
    case TPixelFormat::k1bit:
      result.data_length = (width + 7) / 8;
      break;
    case TPixelFormat::k4bit:
      result.data_length = (width + 1) / 2;
      break;
    default:
      result.data_length = width;
  }
  // Rounded up to an even number because the reader refuses odd bytes per line. A 24-bit image 5
  // pixels wide gets 6 bytes per plane, 18 per row.
  result.bytes_per_line = result.data_length + result.data_length % 2;
  return result;
}

void CheckWritable(const TBitmap& image, const WriteLayout& layout) {
  const std::string size[] = {Text(image.Width()), Text(image.Height())};
  // WriteHeader stores each side less one in 16 bits, so 65536 goes out as 65535 and a side of 0
  // cannot be expressed.
  if (image.Width() < 1 || image.Width() > pcx::kMaxSide || image.Height() < 1 ||
      image.Height() > pcx::kMaxSide) {
    throw EPcxError(Format(messages::kPcxCannotWriteSize, {size[0], size[1]}));
  }
  // Padding counts here: at 24 bits a width of 10922 gives rows of 32766 bytes and passes, while
  // 10923 is padded to 10924 per plane, 32772 in all, and is refused.
  if (layout.RowSize() > pcx::kRowBufferSize) {
    throw EPcxError(
        Format(messages::kPcxCannotWriteRow, {size[0], size[1], Text(layout.RowSize())}));
  }
}

std::array<std::uint8_t, pcx::kHeaderSize> WriteHeader(const TBitmap& image,
                                                       const WriteLayout& layout) {
  std::array<std::uint8_t, pcx::kHeaderSize> header{};
  std::uint8_t* raw = header.data();
  raw[kManufacturerOffset] = pcx::kManufacturer;
  raw[kVersionOffset] = kWrittenVersion;
  raw[kEncodingOffset] = 1;
  raw[kBitsOffset] = static_cast<std::uint8_t>(layout.layout.bits);
  EncodeFixed16(raw + kWindowOffset + 4, static_cast<std::uint16_t>(image.Width() - 1));
  EncodeFixed16(raw + kWindowOffset + 6, static_cast<std::uint16_t>(image.Height() - 1));
  EncodeFixed16(raw + kResolutionOffset, kWrittenResolution);
  EncodeFixed16(raw + kResolutionOffset + 2, kWrittenResolution);
  std::uint8_t* colour_map = raw + kColourMapOffset;
  if (layout.layout.format == TPixelFormat::k1bit) {
    std::fill_n(colour_map + 3, 3, 0xFF);
  } else if (layout.layout.format != TPixelFormat::k24bit) {
    GetPaletteTriples(image, kColourMapEntries, colour_map);
  }
  raw[kPlanesOffset] = static_cast<std::uint8_t>(layout.layout.planes);
  EncodeFixed16(raw + kBytesPerLineOffset, static_cast<std::uint16_t>(layout.bytes_per_line));
  EncodeFixed16(raw + kPaletteInfoOffset, 1);
  return header;
}

// Lays scan line line out as the planes of one file row in row (all zero).
void FillRow(const WriteLayout& layout, std::int32_t width, const std::uint8_t* line,
             std::uint8_t* row) {
  const std::int32_t plane = layout.bytes_per_line;
  switch (layout.layout.format) {
    case TPixelFormat::k24bit:
      for (std::int32_t x = 0; x < width; ++x) {
        row[x] = line[3 * x + 2];
        row[plane + x] = line[3 * x + 1];
        row[2 * plane + x] = line[3 * x];
      }
      break;
    case TPixelFormat::k4bit:
      for (std::int32_t x = 0; x < width; ++x) {
        const int index = PixelIndex(TPixelFormat::k4bit, line, x);
        for (int k = 0; k < 4; ++k) {
          // Bits are only ORed in, so anything left in row from an earlier line would show up as
          // wrong colours. Pixel 10 with index 5 sets mask 0x20 in byte 1 of planes 0 and 2.
          if (index >> k & 1) row[k * plane + x / 8] |= static_cast<std::uint8_t>(0x80 >> x % 8);
        }
      }
      break;
    default:
      std::memcpy(row, line, static_cast<std::size_t>(layout.data_length));
  }
}

std::unique_ptr<TBitmap> NewPcx() { return std::make_unique<TJvPcx>(); }

// Offers the class to the picture registry for the life of the program.
struct PcxRegistration {
  PcxRegistration() { RegisterFileFormat("pcx", "PCX Image", NewPcx); }
  ~PcxRegistration() { UnregisterFileFormat("pcx"); }
};
// Nothing refers to this object: its constructor registers the format at program start and its
// destructor removes it at exit.
const PcxRegistration kRegistration;

}  // namespace

void TJvPcx::LoadFromStream(TStream& stream) {
  // Emptied first so that the change of pixel format below has no old pixels to convert.
  EmptyImage(*this);
  const PcxHeader header = ReadPcxHeader(stream);
  SetPixelFormat(header.layout->format);
  SetMonochrome(header.layout->format == TPixelFormat::k1bit);
  // Has to come before CheckAgainstData, which would refuse an empty image's file for having no
  // pixel data.
  if (header.width == 0 || header.height == 0) {
    SetSize(header.width, header.height);
    return;
  }
  const std::int64_t data_size = stream.Size() - stream.Position();
  CheckAgainstData(header, data_size);
  SetSize(header.width, header.height);

  TMemoryStream work;
  // Leaves the palette block unread in the source, so that the decoder does not take its raw bytes
  // for run-length code. CheckAgainstData made sure that some pixel data comes before it.
  work.CopyFrom(stream, data_size - (header.Indexed() ? pcx::kPaletteBlockSize : 0));
  // Rows need no more than this; decoding further would only cost memory.
  if (header.encoded) RleDecodeInPlace(work, header.RowSize() * header.height);
  if (header.Indexed()) {
    // The source now stands at the palette block and the working stream at its end, so the block
    // lands behind the decoded pixels, where ReadPalette looks.
    work.CopyFrom(stream, pcx::kPaletteBlockSize);
    ReadPalette(work, *this);
  } else if (header.layout->format == TPixelFormat::k4bit) {
    SetPaletteFromTriples(*this, kColourMapEntries, header.raw.data() + kColourMapOffset);
  }
  work.SetPosition(0);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(header.RowSize()));
  for (std::int32_t r = 0; r < header.height; ++r) {
    // CheckAgainstData only tested the best case, so data whose runs decode to too little is
    // caught here.
    if (work.Read(row.data(), header.RowSize()) != header.RowSize()) {
      throw EPcxError(messages::kPcxUnknownFormat);
    }
    ConvertRow(header, row.data(), ScanLine(r), RowLength());
  }
}

void TJvPcx::SaveToStream(TStream& stream) {
  const WriteLayout layout = WriteLayoutOf(PixelFormat(), Width());
  CheckWritable(*this, layout);
  // Converts this image itself, not a copy: a 32-bit bitmap is 24-bit after saving. Coming after
  // CheckWritable, it leaves a refused image as it was.
  SetPixelFormat(layout.layout.format);
  const auto header = WriteHeader(*this, layout);
  stream.Write(header.data(), pcx::kHeaderSize);

  // Every row is as long as the first, so the working stream keeps its size
  // and each row overwrites the one before.
  TMemoryStream work;
  std::vector<std::uint8_t> row(static_cast<std::size_t>(layout.RowSize()));
  for (std::int32_t r = 0; r < Height(); ++r) {
    std::fill(row.begin(), row.end(), 0);
    FillRow(layout, Width(), ScanLine(r), row.data());
    work.SetPosition(0);
    work.WriteBuffer(row.data(), layout.RowSize());
    RleEncodeStream(work, stream);
  }
  if (PixelFormat() == TPixelFormat::k8bit) {
    std::array<std::uint8_t, pcx::kPaletteBlockSize> block;
    block[0] = pcx::kPaletteMarker;
    GetPaletteTriples(*this, picture::kTripleCount, block.data() + 1);
    // The palette block goes out without run-length coding, as LoadFromStream expects it.
    stream.Write(block.data(), pcx::kPaletteBlockSize);
  }
}

void RleDecodeStream(TStream& source, TStream& destination, std::int64_t limit) {
  source.SetPosition(0);
  std::array<std::uint8_t, pcx::kChunkSize> chunk;
  std::vector<std::uint8_t> output;
  std::int64_t n;
  do {
    n = source.Read(chunk.data(), pcx::kChunkSize);
    output.clear();
    // A count byte in the last place of a full chunk is put back for the next read; at least 1023
    // bytes are still used up, so the loop advances. After a short chunk there is no next read,
    // which drops the count.
    for (std::int64_t i = 0; i < n; ++i) {
      const std::uint8_t b = chunk[static_cast<std::size_t>(i)];
      if (b < pcx::kRunFlag) {
        output.push_back(b);
      } else if (i == n - 1) {
        // The run's value is in the next chunk: start that chunk here.
        source.Seek(-1, SeekOrigin::kCurrent);
      } else {
        // The bytes 0xC5 0x41 give five times 0x41. A count of 0 (0xC0) uses up its value byte and
        // adds nothing.
        output.insert(output.end(), b & pcx::kMaxRunLength, chunk[static_cast<std::size_t>(++i)]);
      }
    }
    const auto count = std::min(static_cast<std::int64_t>(output.size()), limit);
    destination.WriteBuffer(output.data(), count);
    limit -= count;
  } while (n == pcx::kChunkSize && limit > 0);
}

void RleDecodeInPlace(TMemoryStream& stream, std::int64_t limit) {
  // Decoded into a second stream because the output can outgrow the input and would overwrite
  // bytes not yet read.
  TMemoryStream decoded;
  RleDecodeStream(stream, decoded, limit);
  stream.SetSize(0);
  stream.WriteBuffer(decoded.Memory(), decoded.Size());
}

void RleEncodeStream(TStream& source, TStream& destination) {
  source.SetPosition(0);
  std::array<std::uint8_t, pcx::kChunkSize> chunk;
  std::vector<std::uint8_t> code;
  std::int64_t n;
  do {
    n = source.Read(chunk.data(), pcx::kChunkSize);
    code.clear();
    for (std::int64_t i = 0; i < n;) {
      const std::uint8_t b = chunk[static_cast<std::size_t>(i)];
      std::int64_t run = 1;
      // Runs stop at 48, so 100 equal bytes become runs of 48, 48 and 4 with the count bytes 0xF0,
      // 0xF0 and 0xC4.
      while (run < pcx::kMaxWrittenRun && i + run < n &&
             chunk[static_cast<std::size_t>(i + run)] == b) {
        ++run;
      }
      // At most 47 bytes are put back, so every full chunk still advances. A short chunk is the
      // end of the source, and its last run is written at once.
      if (i + run == n && n == pcx::kChunkSize && run >= 2 && run < pcx::kMaxWrittenRun) {
        // The run may go on in the next chunk: start that chunk with it.
        source.Seek(-run, SeekOrigin::kCurrent);
        break;
      }
      // Bytes from 0xC0 up would be read back as counts, so a single 0xC5 goes out as 0xC1 0xC5.
      if (run == 1 && b < pcx::kRunFlag) {
        code.push_back(b);
      } else {
        code.push_back(static_cast<std::uint8_t>(pcx::kRunFlag | run));
        code.push_back(b);
      }
      i += run;
    }
    destination.Write(code.data(), static_cast<std::int64_t>(code.size()));
  } while (n == pcx::kChunkSize);
}

void SetPaletteFromTriples(TBitmap& image, int n, const std::uint8_t* triples) {
  image.SetPalette(PaletteFromTriples(triples, n));
  image.PaletteModified();
}

// The buffer needs room for 3 * n bytes whatever the palette's size, as missing colours are
// written too.
void GetPaletteTriples(const TBitmap& image, int n, std::uint8_t* triples) {
  TriplesFromPalette(image.Palette(), triples, n);
}

}  // namespace quern
