#!/usr/bin/env python3
"""Measures the quernpack command's batches on every processor against one.

Run after building (any build with the quernpack executable):
    python3 bench/jobs_benchmark.py [BUILD_DIR] [--runs N]

Cases, each as medians of paired, alternating runs of the default (one job
per processor) against --jobs 1, and their ratio:
- add of 1,000 files of 10 KB of text into a 10,000-entry archive, in one run;
- extract of all 10,000 entries of that archive;
- check of a 200 MB archive of 10,000 packed entries.
"""
import argparse
import os
import random
import shutil
import tempfile

from command_benchmark import run, text, write_archive
from store_benchmark import paired as paired_runs


def paired(label, runs, many, one):
    return paired_runs(label, runs, many, one, ("default jobs", "--jobs 1"))


def write_packed_archive(path, count, rng):
    """An archive of count packed entries of 24 KB that deflate little: about
    18 KB of stored bytes each."""
    payloads = [rng.randbytes(16 * 1024) + text(rng, 8 * 1024) for _ in range(50)]
    write_archive(path, {f"p{i:05d}.bin": payloads[i % len(payloads)] for i in range(count)})


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    command = os.path.abspath(os.path.join(args.build, "quernpack"))
    rng = random.Random(7)
    print(f"processors: {os.cpu_count()}; load: {os.getloadavg()}", flush=True)

    with tempfile.TemporaryDirectory() as work:
        archive = os.path.join(work, "big.lod")
        pristine = archive + ".pristine"
        write_archive(pristine, {f"e{i:05d}.txt": text(rng, 10000) for i in range(10000)})
        files = []
        for i in range(1000):
            files.append(f"n{i:04d}.bin")
            with open(os.path.join(work, files[-1]), "wb") as f:
                f.write(text(rng, 10 * 1024))
        os.sync()

        def add(jobs):
            def one_run(_):
                shutil.copy(pristine, archive)
                return run([command, "add", *jobs, "--no-backup", "-q", archive] + files, work)
            return one_run

        paired("add 1,000 x 10 KB into the 10,000-entry archive", args.runs, add([]),
               add(["--jobs", "1"]))

        shutil.copy(pristine, archive)

        def extract(jobs):
            def one_run(_):
                out = os.path.join(work, "out")
                shutil.rmtree(out, ignore_errors=True)
                os.mkdir(out)
                return run([command, "extract", *jobs, archive, "-C", out], work)
            return one_run

        paired("extract of the 10,000-entry archive", args.runs, extract([]),
               extract(["--jobs", "1"]))
        shutil.rmtree(os.path.join(work, "out"))

        write_packed_archive(archive, 10000, rng)
        print(f"packed archive for check: {os.path.getsize(archive) / 1e6:.1f} MB", flush=True)
        os.sync()
        paired("check of the packed archive", args.runs,
               lambda _: run([command, "check", archive], work),
               lambda _: run([command, "check", "--jobs", "1", archive], work))
    print(f"load after: {os.getloadavg()}", flush=True)


if __name__ == "__main__":
    main()
