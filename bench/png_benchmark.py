#!/usr/bin/env python3
"""Measures PNG in and out of the quernpack command against libspng alone.

Run after building with -DQUERN_BENCH=ON (see README, Benchmarks):
    python3 bench/png_benchmark.py [BUILD_DIR] [--runs N]

1,000 pictures of 640 x 480, half 8-bit with a palette (type 16), half RGB
(type 17), each case as medians of paired, alternating runs:
- extract --png of all of them from an archive, against png_yardstick
  encoding the same pixels with libspng at the same settings in one process
  and writing the files;
- add of the 1,000 PNG files into a new archive, against png_yardstick
  decoding them plus add of their payloads as plain files (the batch add of
  the same bytes).
Both with the default jobs (one per processor) and with --jobs 1.
"""
import argparse
import os
import random
import shutil
import struct
import tempfile

from store_benchmark import paired
from command_benchmark import run

WIDTH, HEIGHT, COUNT = 640, 480, 1000


def picture(rng, indexed):
    """Pixels of a picture that packs as drawn art does: smooth runs with
    some noise. Answers (rows as the PNG holds them, payload pixels)."""
    channels = 1 if indexed else 3
    rows = bytearray()
    for y in range(HEIGHT):
        base = bytes((x // 8 + y // 6 + c * 40) % 256 for x in range(WIDTH) for c in range(channels))
        noise = rng.randbytes(WIDTH * channels // 16)
        row = bytearray(base)
        row[:len(noise)] = noise
        rows += row
    if indexed:
        return bytes(rows), bytes(rows)
    bgr = bytearray(len(rows))
    bgr[0::3], bgr[1::3], bgr[2::3] = rows[2::3], rows[1::3], rows[0::3]
    return bytes(rows), bytes(bgr)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build-bench")
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    command = os.path.abspath(os.path.join(args.build, "quernpack"))
    yardstick = os.path.abspath(os.path.join(args.build, "bench", "png_yardstick"))
    rng = random.Random(23)
    print(f"processors: {os.cpu_count()}; load: {os.getloadavg()}", flush=True)
    palette = bytes((i * 7 + c * 50) % 256 for i in range(256) for c in range(3))
    variants = [picture(rng, i % 2 == 0) for i in range(16)]

    with tempfile.TemporaryDirectory() as work:
        for folder in ("raw", "payloads", "png"):
            os.mkdir(os.path.join(work, folder))
        raws, payloads = [], []
        for i in range(COUNT):
            indexed = i % 2 == 0
            rows, pixels = variants[i % len(variants)]
            kind = 16 if indexed else 17
            raws.append(f"raw/p{i:04d}")
            with open(os.path.join(work, raws[-1]), "wb") as f:
                f.write(struct.pack("<III", WIDTH, HEIGHT, kind) + rows + (palette if indexed else b""))
            payloads.append(f"payloads/p{i:04d}.bin")
            with open(os.path.join(work, payloads[-1]), "wb") as f:
                f.write(struct.pack("<iii", len(pixels), WIDTH, HEIGHT) + pixels +
                        (palette if indexed else b""))
        run([yardstick, "encode", "png"] + raws, work)
        pngs = sorted(f"png/{name}" for name in os.listdir(os.path.join(work, "png")))
        size = sum(os.path.getsize(os.path.join(work, p)) for p in pngs)
        print(f"{COUNT} PNG files of {WIDTH} x {HEIGHT}: {size / 1e6:.1f} MB", flush=True)
        run([command, "add", "-q", "pictures.lod", "png"], work)
        os.sync()

        def fresh(folder):
            path = os.path.join(work, folder)
            shutil.rmtree(path, ignore_errors=True)
            os.mkdir(path)
            return folder

        def gone(*names):
            for name in names:
                if os.path.exists(os.path.join(work, name)):
                    os.remove(os.path.join(work, name))

        for jobs in ([], ["--jobs", "1"]):
            label = " ".join(jobs) or "default jobs"
            paired(f"extract --png ({label}) vs libspng encoding and writing", args.runs,
                   lambda i: run([command, "extract", "pictures.lod", "--png", "-C", fresh("out")] + jobs,
                                 work),
                   lambda i: run([yardstick, "encode", fresh("out")] + raws, work))

            def add_png(_):
                gone("a.lod")
                return run([command, "add", "-q", "a.lod"] + jobs + pngs, work)

            def decode_and_add(_):
                gone("b.lod")
                return (run([yardstick, "decode"] + pngs, work) +
                        run([command, "add", "-q", "b.lod"] + jobs + payloads, work))

            paired(f"add of the PNG files ({label}) vs libspng decoding plus add of the payloads",
                   args.runs, add_png, decode_and_add)


if __name__ == "__main__":
    main()
