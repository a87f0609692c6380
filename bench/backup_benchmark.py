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
import shutil
import tempfile

from patch_benchmark import changed_entries, run
from store_benchmark import paired


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--runs", type=int, default=7)
    args = parser.parse_args()
    command = os.path.abspath(os.path.join(args.build, "quernpack"))
    with tempfile.TemporaryDirectory(dir=os.getcwd()) as work:
        pristine, files, patch = changed_entries(command, work, seed=5)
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
