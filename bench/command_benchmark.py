#!/usr/bin/env python3
"""Measures the quernpack command against its yardsticks (bench/CommandYardstick.cpp).

Run after building with -DQUERN_BENCH=ON:
    python3 bench/command_benchmark.py [BUILD_DIR] [--runs N]

Cases, each as medians of paired, alternating runs and their ratio:
- add: 1,000 files of 10 KB into a 10,000-entry archive in one `quernpack add`,
  against deflating the same files in one process; and, once, 1,000 runs of
  the archive-named tool storing them one by one;
- list -l of the 10,000-entry archive against reading its table and printing
  the same lines with printf;
- extract of all 10,000 entries against inflating them and writing the files;
- compact of a 200 MB archive against cp of the same file, and against cp
  followed by `sync -d` of the copy (the durability compaction gives);
- copy of all 10,000 entries into a new archive against cp followed by
  `sync -d` of the copy, in three layouts: that 200 MB archive (18 KB raw
  entries, dead bytes between them), and the two of patch_benchmark.py's
  diff, 10,000 entries of 20 KB every one packed (73 MB) or half raw and half
  packed (137 MB). `--copy` runs these alone.
"""
import argparse
import os
import random
import shutil
import struct
import subprocess
import tempfile
import time

from store_benchmark import paired as paired_runs

# The command against its yardstick, as store_benchmark pairs the tool.
def paired(label, runs, first, second):
    return paired_runs(label, runs, first, second, ("command", "yardstick"))
import zlib


def run(argv, cwd):
    """Runs argv; answers its wall time in seconds. Fails on a non-zero exit."""
    start = time.perf_counter()
    subprocess.run(argv, cwd=cwd, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def text(rng, size):
    words = [bytes(rng.choice(b"abcdefghijklmnop") for _ in range(rng.randint(2, 8)))
             for _ in range(400)]
    out = bytearray()
    while len(out) < size:
        out += rng.choice(words) + b" "
    return bytes(out[:size])


def write_archive(path, payloads, raw=False, dead_every=0):
    """An archive as the tool lays it out: header, a table with room for
    10,000 records, then the stored bytes; dead_every > 0 leaves that many
    bytes of dead space after every entry. raw: whether entries are stored
    raw, or a function that tells it by name."""
    is_raw = raw if callable(raw) else (lambda _: raw)
    names = sorted(payloads, key=lambda n: n.lower())
    data_start = 92 + max(10000, len(names)) * 32
    table, data = bytearray(), bytearray()
    for name in names:
        contents = payloads[name]
        stored = contents if is_raw(name) else zlib.compress(contents, 6)
        offset = data_start + len(data)
        table += name.encode().ljust(16, b"\0") + struct.pack(
            "<iiii", offset, len(contents), 1 if not name.endswith(".txt") else 2,
            0 if is_raw(name) else len(stored))
        data += stored + bytes(dead_every)
    with open(path, "wb") as f:
        f.write(b"LOD\0" + struct.pack("<ii", 200, len(names)) + bytes(80))
        f.write(table + bytes(data_start - 92 - len(table)))
        f.write(data)


# The layouts of patch_benchmark.py's diff: 10,000 entries of 20 KB, every
# one packed (texts), or the odd ones raw (random bytes) and the rest packed.
# Each is (label, contents(rng, i), raw) as write_archive takes raw.
LAYOUTS = (("every entry packed", lambda rng, i: text(rng, 20000), False),
           ("half raw, half packed",
            lambda rng, i: rng.randbytes(20000) if i % 2 else text(rng, 20000),
            lambda name: int(name[1:6]) % 2 == 1))


def copy_case(command, work, runs):
    """copy of all 10,000 entries into a new archive against cp and then
    `sync -d` of the copy (copy makes its result durable once, as this does),
    in each layout."""
    target = os.path.join(work, "copy.lod")

    def fresh():
        if os.path.exists(target):
            os.remove(target)
        os.sync()

    def copy_entries(source):
        fresh()
        return run([command, "copy", "-q", "--no-backup", source, target], work)

    def durable_copy(source):
        fresh()
        return run(["sh", "-c", 'cp "$0" "$1" && sync -d "$1"', source, target], work)

    source = os.path.join(work, "copy-source.lod")
    payload = random.Random(9).randbytes(18000)
    archives = [("18 KB raw entries, dead bytes between them",
                 lambda: write_archive(source, {f"r{i:05d}.bin": payload for i in range(10000)},
                                       raw=True, dead_every=2000))]
    for label, contents, raw in LAYOUTS:
        def layout(contents=contents, raw=raw):
            rng = random.Random(11)
            write_archive(source, {f"r{i:05d}.bin": contents(rng, i) for i in range(10000)}, raw)
        archives.append((label, layout))
    for label, write in archives:
        write()
        size = os.path.getsize(source) / 1e6
        # Both read warm.
        run(["cat", source], work)
        paired(f"copy of 10,000 entries ({label}, {size:.0f} MB) into a new archive vs cp "
               "then sync -d", runs, lambda _: copy_entries(source), lambda _: durable_copy(source))
    os.remove(source)
    fresh()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build-bench")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--copy", action="store_true", help="run only the copy cases")
    args = parser.parse_args()
    command = os.path.abspath(os.path.join(args.build, "quernpack"))
    if args.copy:
        with tempfile.TemporaryDirectory() as work:
            copy_case(command, work, args.runs)
        return
    yardstick = os.path.abspath(os.path.join(args.build, "bench", "command_yardstick"))
    rng = random.Random(7)

    with tempfile.TemporaryDirectory() as work:
        archive = os.path.join(work, "big.lod")
        pristine = archive + ".pristine"
        write_archive(pristine, {f"e{i:05d}.txt": text(rng, 10000) for i in range(10000)})
        print(f"10,000-entry archive: {os.path.getsize(pristine) / 1e6:.1f} MB", flush=True)
        files = []
        for i in range(1000):
            files.append(f"n{i:04d}.bin")
            with open(os.path.join(work, files[-1]), "wb") as f:
                f.write(text(rng, 10 * 1024))
        os.sync()

        def add(_):
            shutil.copy(pristine, archive)
            return run([command, "add", "--no-backup", "-q", archive] + files, work)

        def deflate(_):
            out = os.path.join(work, "deflated.out")
            shutil.copy(pristine, out)
            return run([yardstick, "deflate", out] + files, work)

        batch, _ = paired("add 1,000 x 10 KB in one run vs deflating them in one process",
                          args.runs, add, deflate)
        shutil.copy(command, os.path.join(work, "big"))
        shutil.copy(pristine, os.path.join(work, "big.lod"))
        start = time.perf_counter()
        for name in files:
            subprocess.run([os.path.join(work, "big"), "/Silent", "/NoBackup", name], cwd=work,
                           check=True)
        single = time.perf_counter() - start
        print(f"  1,000 runs of the archive-named tool: {single * 1000:.0f} ms, "
              f"{single / batch:.1f} times the batch", flush=True)

        shutil.copy(pristine, archive)
        paired("list -l of 10,000 entries vs reading the table and printf", args.runs * 2,
               lambda i: run([command, "list", "-l", archive], work),
               lambda i: run([yardstick, "list", archive], work))

        def extract(_):
            out = os.path.join(work, "out-command")
            shutil.rmtree(out, ignore_errors=True)
            os.mkdir(out)
            return run([command, "extract", archive, "-C", out], work)

        def inflate(_):
            out = os.path.join(work, "out-yardstick")
            shutil.rmtree(out, ignore_errors=True)
            os.mkdir(out)
            return run([yardstick, "extract", archive, out], work)

        paired("extract 10,000 entries vs inflating and writing them", args.runs, extract, inflate)
        shutil.rmtree(os.path.join(work, "out-command"))
        shutil.rmtree(os.path.join(work, "out-yardstick"))

        os.remove(pristine)
        payload = random.Random(9).randbytes(18000)
        write_archive(pristine, {f"r{i:05d}.bin": payload for i in range(10000)}, raw=True,
                      dead_every=2000)
        print(f"200 MB archive: {os.path.getsize(pristine) / 1e6:.1f} MB, 20 MB of it dead",
              flush=True)
        os.sync()

        def compact(_):
            shutil.copy(pristine, archive)
            os.sync()
            return run([command, "compact", archive], work)

        def copy(_):
            target = os.path.join(work, "copy.lod")
            if os.path.exists(target):
                os.remove(target)
            os.sync()
            return run(["cp", pristine, target], work)

        paired("compact 200 MB vs cp", args.runs, compact, copy)

        # Compaction makes its new file durable before the rename; so does this copy.
        def durable_copy(_):
            target = os.path.join(work, "copy.lod")
            if os.path.exists(target):
                os.remove(target)
            os.sync()
            return run(["sh", "-c", 'cp "$0" "$1" && sync -d "$1"', pristine, target], work)

        paired("compact 200 MB vs cp then sync -d of the copy", args.runs, compact, durable_copy)
        os.remove(pristine)
        copy_case(command, work, args.runs)


if __name__ == "__main__":
    main()
