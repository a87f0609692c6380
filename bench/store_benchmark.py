#!/usr/bin/env python3
"""Measures the tool storing files, against the deflate yardstick.

Run after building with -DQUERN_BENCH=ON:
    python3 bench/store_benchmark.py [BUILD_DIR] [--runs N]

Prints, for each case, the median wall time of the tool and of its yardstick
(paired runs, alternating), their ratio, and the tool's peak memory.
"""
import argparse
import os
import random
import shutil
import statistics
import struct
import subprocess
import tempfile
import time

MIB = 1024 * 1024


PEAK_RSS = None  # the launcher that measures a command's own peak memory


def run(argv, cwd):
    """Runs argv; answers its wall time in seconds. Fails on a non-zero exit."""
    start = time.perf_counter()
    subprocess.run(argv, cwd=cwd, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def peak_rss(argv, cwd):
    """Runs argv under the launcher; answers its peak resident memory in KiB."""
    out = subprocess.run([PEAK_RSS] + argv, cwd=cwd, check=True, capture_output=True, text=True)
    return int(out.stdout.split()[-1])


def compressible(size):
    rng = random.Random(1)
    words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9)))
             for _ in range(5000)]
    out = bytearray()
    while len(out) < size:
        out += rng.choice(words) + (b"\r\n" if rng.random() < 0.1 else b" ")
    return bytes(out[:size])


def incompressible(size):
    return random.Random(2).randbytes(size)


def empty_archive(tool, folder, name):
    """A new archive made by the tool itself (it stores a throwaway file)."""
    probe = os.path.join(folder, "probe.bin")
    with open(probe, "wb") as f:
        f.write(b"x")
    run([tool, "/Silent", "probe.bin"], folder)
    return os.path.join(folder, name + ".lod")


def big_archive(path, entries=10000, entry_size=20000):
    """An archive of `entries` raw entries of `entry_size` bytes, as the tool
    would lay it out: header, a full table of 10000 records, then the data."""
    names = sorted((f"e{i:05d}.bin" for i in range(entries)), key=lambda n: n.lower())
    table_end = 92 + 10000 * 32
    data_start = max(table_end, 92 + entries * 32)
    with open(path, "wb") as f:
        f.write(b"LOD\0" + struct.pack("<ii", 200, entries) + bytes(80))
        for i, name in enumerate(names):
            f.write(name.encode().ljust(16, b"\0") +
                    struct.pack("<iiii", data_start + i * entry_size, entry_size, 1, 0))
        f.write(bytes(data_start - f.tell()))
        chunk = random.Random(3).randbytes(entry_size)
        for _ in names:
            f.write(chunk)


def picture_files(folder, width=1024, height=768):
    """An 8-bit BMP with runs and noise, and the picture payload the tool
    stores for it (head, rows top first, 256 palette triples)."""
    rng = random.Random(4)
    rows = []
    for _ in range(height):
        row = bytearray()
        for x in range(width):
            row.append(row[-1] if x and rng.random() < 0.5 else rng.randrange(256))
        rows.append(bytes(row))
    palette = [(i, 255 - i, (i * 7) & 255) for i in range(256)]
    table = b"".join(bytes((b, g, r, 0)) for r, g, b in palette)
    offset = 14 + 40 + len(table)
    pixels = b"".join(reversed(rows))  # bottom row first; 1024 needs no padding
    bmp = (b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset) +
           struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 0, len(pixels), 2835, 2835, 256, 0) +
           table + pixels)
    payload = (struct.pack("<iii", width * height, width, height) + b"".join(rows) +
               b"".join(bytes(c) for c in palette))
    bmp_path = os.path.join(folder, "Sky.bmp")
    payload_path = os.path.join(folder, "Sky.payload")
    for path, data in ((bmp_path, bmp), (payload_path, payload)):
        with open(path, "wb") as f:
            f.write(data)
    return bmp_path, payload_path


def paired(label, runs, first, second, names=("tool", "reference")):
    """Alternates the two; each answers its time. Prints the medians, named by
    names, and the ratio first/second; returns the medians."""
    a, b = [], []
    for i in range(runs):
        a.append(first(i))
        b.append(second(i))
    ma, mb = statistics.median(a), statistics.median(b)
    print(f"{label}: {names[0]} {ma * 1000:.1f} ms, {names[1]} {mb * 1000:.1f} ms, "
          f"ratio {ma / mb:.3f}", flush=True)
    return ma, mb


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build-bench")
    parser.add_argument("--runs", type=int, default=11)
    args = parser.parse_args()
    global PEAK_RSS
    tool_built = os.path.abspath(os.path.join(args.build, "quernpack"))
    yardstick = os.path.abspath(os.path.join(args.build, "bench", "yardstick"))
    PEAK_RSS = os.path.abspath(os.path.join(args.build, "bench", "peak_rss"))

    with tempfile.TemporaryDirectory() as work:
        tool = os.path.join(work, "h3bitmap")
        shutil.copy(tool_built, tool)
        archive = empty_archive(tool, work, "h3bitmap")
        pristine = archive + ".pristine"
        shutil.copy(archive, pristine)

        def against_yardstick(label, tool_input, yardstick_input):
            """Each run starts from the same empty archive."""
            def tool_run(_):
                shutil.copy(pristine, archive)
                return run([tool, "/Silent", "/NoBackup", tool_input], work)

            def yardstick_run(_):
                out = os.path.join(work, "yardstick.out")
                shutil.copy(pristine, out)
                return run([yardstick, yardstick_input, out], work)

            paired(label, args.runs, tool_run, yardstick_run)

        for kind, make in (("compressible", compressible), ("incompressible", incompressible)):
            source = os.path.join(work, f"{kind[:8]}.dat")
            with open(source, "wb") as f:
                f.write(make(16 * MIB))
            against_yardstick(f"store 16 MiB {kind}", source, source)
            shutil.copy(pristine, archive)
            peak = peak_rss([tool, "/Silent", "/NoBackup", source], work)
            packed = os.path.getsize(archive) - os.path.getsize(pristine)
            budget = (16 * MIB + packed + 4 * MIB) / 1024
            print(f"  memory: peak {peak / 1024:.1f} MiB, budget (input + packed + 4 MiB) "
                  f"{budget / 1024:.1f} MiB")

        bmp, payload = picture_files(work)
        against_yardstick("store a 1024 x 768 8-bit BMP vs deflating its payload", bmp, payload)

        small = os.path.join(work, "small.txt")
        with open(small, "wb") as f:
            f.write(b"a small file, stored again and again\r\n" * 20)
        big_tool = os.path.join(work, "big")
        shutil.copy(tool_built, big_tool)
        big_archive(big_tool + ".lod")
        print(f"  big archive: {os.path.getsize(big_tool + '.lod') / 1e6:.0f} MB, 10000 entries")
        empty_tool = os.path.join(work, "empty")
        shutil.copy(tool_built, empty_tool)
        empty_archive(empty_tool, work, "empty")
        # Measure the steady state: the 200 MB just written reaches the disk
        # first, and one store into each archive adds the entry that the
        # timed runs then replace.
        os.sync()
        run([big_tool, "/Silent", "/NoBackup", small], work)
        run([empty_tool, "/Silent", "/NoBackup", small], work)
        paired("store a small file: 10,000-entry archive vs empty archive", args.runs,
               lambda i: run([big_tool, "/Silent", "/NoBackup", small], work),
               lambda i: run([empty_tool, "/Silent", "/NoBackup", small], work))


if __name__ == "__main__":
    main()
