#!/usr/bin/env python3
"""Writes an archive that holds one highly compressible entry of any size, for
measuring the peak memory of `quernpack check` and `quernpack extract` on it
(see docs/benchmarks.md). The entry is deflated piece by piece, so the script
itself needs little memory.

  big_entry_archive.py list OUT.lod MEGABYTES     an object list ZEOBJTS.txt
  big_entry_archive.py picture OUT.lod WIDTH HEIGHT   an 8-bit picture sky.pcx
"""
import struct
import sys
import zlib

TABLE_ROOM = 10000  # records, as in an archive the tool creates
PIECE = 1 << 20


def list_pieces(megabytes):
    line = b"Tree.def 0 0 1 2 3 4 5 6 7 8 9\r\n"
    total = megabytes << 20
    count = total // len(line)
    yield b"%d\r\n" % count
    block = line * (PIECE // len(line))
    written = 0
    while written + len(block) <= total:
        yield block
        written += len(block)


def picture_pieces(width, height):
    yield struct.pack("<iii", width * height, width, height)
    row = bytes(i % 256 for i in range(width))
    for _ in range(height):
        yield row
    yield bytes(range(256)) * 3


def write_archive(path, name, type_code, pieces):
    data_offset = 92 + 32 * TABLE_ROOM
    packer = zlib.compressobj(9)
    size = 0
    with open(path, "wb") as out:
        out.seek(data_offset)
        for piece in pieces:
            size += len(piece)
            out.write(packer.compress(piece))
        out.write(packer.flush())
        packed = out.tell() - data_offset
        out.seek(0)
        out.write(b"LOD\0" + struct.pack("<ii", 200, 1) + bytes(80))
        out.write(name.encode().ljust(16, b"\0"))
        out.write(struct.pack("<iiii", data_offset, size, type_code, packed))
    print(f"{path}: {name}, {size} bytes unpacked, {packed} packed")


def main(argv):
    if len(argv) == 4 and argv[1] == "list":
        write_archive(argv[2], "ZEOBJTS.txt", 2, list_pieces(int(argv[3])))
    elif len(argv) == 5 and argv[1] == "picture":
        write_archive(argv[2], "sky.pcx", 16, picture_pieces(int(argv[3]), int(argv[4])))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
