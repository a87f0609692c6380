#!/usr/bin/env python3
"""Writes samples/stone.bmp: a 32 x 32 picture of a quern stone (a grey disc
with a hole and grooves), 8 bits per pixel with a 256-grey palette. The file
is committed; this script says how it was made."""
import math
import os
import struct

SIZE = 32


def grey(x, y):
    dx, dy = x - 15.5, y - 15.5
    r = math.hypot(dx, dy)
    if r > 15 or r < 3:
        return 255                      # background and the hole: white
    groove = int(math.degrees(math.atan2(dy, dx)) // 30) % 2
    return 96 + 40 * groove + int(r * 3)


def main():
    rows = bytearray()
    for y in reversed(range(SIZE)):     # BMP rows run bottom up
        rows += bytes(grey(x, y) for x in range(SIZE))
    palette = b"".join(bytes((i, i, i, 0)) for i in range(256))
    offset = 14 + 40 + len(palette)
    header = b"BM" + struct.pack("<IHHI", offset + len(rows), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE, 1, 8, 0, len(rows), 2835, 2835, 256, 0)
    path = os.path.join(os.path.dirname(__file__), "..", "samples", "stone.bmp")
    with open(path, "wb") as f:
        f.write(header + info + palette + rows)


if __name__ == "__main__":
    main()
