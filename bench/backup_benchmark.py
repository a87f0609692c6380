#!/usr/bin/env python3
"""Measures what backups cost a batch: the same change with and without them.

Run after building (any Release build has the tool):
    python3 bench/backup_benchmark.py [BUILD_DIR] [--runs N]

Cases, each as medians of paired, alternating runs and their ratio:
- add of 300 files of 10 KB that replace entries of a 10,000-entry archive,
  with backups against --no-backup;
- apply of a patch replacing 1,000 such entries, with backups against
  --no-backup.
Every run starts from a fresh copy of the archive and no backup folder, and
the disk is synced before the pairs begin.
"""
import argparse
import os
import random
import shutil
import tempfile

from command_benchmark import text, write_archive
from patch_benchmark import run
from store_benchmark import paired


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--runs", type=int, default=7)
    args = parser.parse_args()
    command = os.path.abspath(os.path.join(args.build, "quernpack"))
    with tempfile.TemporaryDirectory(dir=os.getcwd()) as work:
        rng = random.Random(5)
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
        archive = os.path.join(work, "big.lod")
        os.sync()

        def fresh():
            shutil.copy(pristine, archive)
            shutil.rmtree(archive + " Backup", ignore_errors=True)

        def timed(argv):
            def one(_):
                fresh()
                return run(argv, work)
            return one

        add = [command, "add", "-q", archive] + files[:300]
        paired("add of 300 replacing files: with backups vs --no-backup", args.runs,
               timed(add), timed(add[:2] + ["--no-backup"] + add[2:]), ("backups", "none"))
        apply = [command, "apply", archive, patch]
        paired("apply of 1,000 replaced entries: with backups vs --no-backup", args.runs,
               timed(apply), timed(apply + ["--no-backup"]), ("backups", "none"))


if __name__ == "__main__":
    main()
