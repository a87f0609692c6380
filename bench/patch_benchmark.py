#!/usr/bin/env python3
"""Measures diff and apply against their yardsticks.

Run after building (any Release build has the tool):
    python3 bench/patch_benchmark.py [BUILD_DIR] [--runs N]

Cases, each as medians of paired, alternating runs and their ratio:
- diff of two archives of 10,000 entries of 20 KB that differ in 100 (73 MB
  each with every entry packed, 137 MB with half of them raw), with the
  default --jobs and with --jobs 1, against reading both files once
  (`cat A B > /dev/null`), both warm;
- apply of a patch of 1,000 changed entries of 10 KB into a 10,000-entry
  archive, against the batch `add` of the same 1,000 files; both without
  backups, and both with them.
"""
import argparse
import os
import random
import shutil
import subprocess
import tempfile
import time

from command_benchmark import text, write_archive
from store_benchmark import paired as paired_runs


def paired(label, runs, first, second, names):
    return paired_runs(label, runs, first, second, names)


def run(argv, cwd, allowed=(0,)):
    """Runs argv; answers its wall time in seconds. Fails on another exit."""
    start = time.perf_counter()
    status = subprocess.run(argv, cwd=cwd, stdout=subprocess.DEVNULL).returncode
    elapsed = time.perf_counter() - start
    if status not in allowed:
        raise SystemExit(f"{argv[:2]} exited {status}")
    return elapsed


def diff_case(command, work, runs):
    """Two archives of 10,000 entries that differ in 100, in two layouts:
    every entry packed (texts, as the tool lays out what it stores), and half
    raw (random bytes) and half packed."""
    layouts = (("all packed", lambda rng, i: text(rng, 20000), False),
               ("half raw, half packed",
                lambda rng, i: rng.randbytes(20000) if i % 2 else text(rng, 20000),
                lambda name: int(name[1:6]) % 2 == 1))
    for layout, contents, raw in layouts:
        rng = random.Random(11)
        old = {f"r{i:05d}.bin": contents(rng, i) for i in range(10000)}
        new = dict(old)
        for i in range(0, 10000, 100):
            new[f"r{i:05d}.bin"] = contents(rng, i)
        a, b = os.path.join(work, "a.lod"), os.path.join(work, "b.lod")
        write_archive(a, old, raw)
        write_archive(b, new, raw)
        print(f"{layout}: two archives of {os.path.getsize(a) / 1e6:.1f} MB, 100 of 10,000 "
              "entries differ", flush=True)
        # Both warm.
        run(["sh", "-c", 'cat "$0" "$1" > /dev/null', a, b], work)
        for jobs in ([], ["--jobs", "1"]):
            paired(f"diff {' '.join(jobs) or '(default jobs)'} vs cat of both, {layout}", runs,
                   lambda _: run([command, "diff", a, b] + jobs, work, allowed=(1,)),
                   lambda _: run(["sh", "-c", 'cat "$0" "$1" > /dev/null', a, b], work),
                   ("diff", "cat"))
        os.remove(a)
        os.remove(b)


def changed_entries(command, work, seed=7):
    """In work: a 10,000-entry archive of 10 KB texts (big.lod.pristine), the
    files that change every tenth entry, and the patch of that change (p.lod).
    Answers the archive's path, the files' names and the patch's path."""
    rng = random.Random(seed)
    pristine = os.path.join(work, "big.lod.pristine")
    write_archive(pristine, {f"e{i:05d}.txt": text(rng, 10000) for i in range(10000)})
    files = []
    for i in range(0, 10000, 10):
        files.append(f"e{i:05d}.txt")
        with open(os.path.join(work, files[-1]), "wb") as f:
            f.write(text(rng, 10 * 1024))
    changed = os.path.join(work, "changed.lod")
    shutil.copy(pristine, changed)
    run([command, "add", "--no-backup", "-q", changed] + files, work)
    patch = os.path.join(work, "p.lod")
    run([command, "diff", pristine, changed, "--patch", patch], work, allowed=(0,))
    return pristine, files, patch


def apply_case(command, work, runs):
    pristine, files, patch = changed_entries(command, work)
    print(f"patch of 1,000 changed entries: {os.path.getsize(patch) / 1e6:.1f} MB", flush=True)
    archive = os.path.join(work, "big.lod")
    os.sync()

    for label, extra in (("without backups", ["--no-backup"]), ("with backups", [])):
        def fresh():
            shutil.copy(pristine, archive)
            shutil.rmtree(archive + " Backup", ignore_errors=True)

        def apply(_):
            fresh()
            return run([command, "apply", archive, patch] + extra, work)

        def add(_):
            fresh()
            return run([command, "add", "-q", archive] + extra + files, work)

        paired(f"apply of 1,000 changed entries vs add of the files, {label}", runs, apply, add,
               ("apply", "add"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build-bench")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    command = os.path.abspath(os.path.join(args.build, "quernpack"))
    with tempfile.TemporaryDirectory() as work:
        diff_case(command, work, args.runs)
        apply_case(command, work, args.runs)


if __name__ == "__main__":
    main()
