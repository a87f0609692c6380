#!/usr/bin/env python3
"""Peak memory of each quernpack command on archives holding one entry of
MEGABYTES (default 1024: 1 GiB), highly compressible, so the archives stay
small (see docs/benchmarks.md). Run it once: it unpacks the entry some dozen
times.

  command_memory.py QUERNPACK [MEGABYTES]

Prints one line per command: the peak resident set size in KiB (GNU time's
%M), the seconds taken and the exit status.
"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from big_entry_archive import PIECE, write_archive  # noqa: E402


def text_pieces(megabytes, last):
    """megabytes MiB of text lines; the very last byte is last."""
    line = b"the quern turns and the stone grinds the grain to flour\n"
    block = (line * (PIECE // len(line) + 1))[:PIECE]
    for i in range(megabytes):
        yield block if i + 1 < megabytes else block[:-1] + last


def measure(folder, arguments):
    command = ["/usr/bin/time", "-f", "%M %e"] + arguments
    run = subprocess.run(command, cwd=folder, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True)
    peak, seconds = run.stderr.strip().splitlines()[-1].split()
    return int(peak), float(seconds), run.returncode


def main(argv):
    if len(argv) not in (2, 3):
        sys.exit(__doc__)
    quernpack = os.path.abspath(argv[1])
    megabytes = int(argv[2]) if len(argv) == 3 else 1024
    folder = tempfile.mkdtemp(prefix="quern-memory-")
    try:
        path = lambda name: os.path.join(folder, name)  # noqa: E731
        write_archive(path("a.lod"), "big.bin", 1, text_pieces(megabytes, b"a"))
        write_archive(path("b.lod"), "big.bin", 1, text_pieces(megabytes, b"b"))
        shutil.copy(path("a.lod"), path("work.lod"))
        steps = [
            ("list -l", ["list", "-l", "a.lod"]),
            ("check", ["check", "a.lod"]),
            ("extract", ["extract", "a.lod", "-C", "out"]),
            ("diff (last byte differs)", ["diff", "a.lod", "b.lod"]),
            ("diff --patch", ["diff", "a.lod", "b.lod", "--patch", "p.lod"]),
            ("apply --dry-run", ["apply", "work.lod", "p.lod", "--dry-run"]),
            ("apply --no-backup", ["apply", "work.lod", "p.lod", "--no-backup"]),
            ("copy", ["copy", "a.lod", "c.lod"]),
            ("rename", ["rename", "c.lod", "big.bin", "large.bin"]),
            ("compact", ["compact", "work.lod"]),
            ("remove (backs it up)", ["remove", "c.lod", "large.bin"]),
            ("restore", ["restore", "c.lod"]),
            ("add (the extracted file)", ["add", "-q", "--no-backup", "d.lod", "out/big.bin"]),
        ]
        print(f"{megabytes} MiB entries; peak RSS KiB, seconds, exit status")
        for label, arguments in steps:
            peak, seconds, status = measure(folder, [quernpack] + arguments)
            print(f"{label:28} {peak:>10} KiB {seconds:7.2f} s  exit {status}")
    finally:
        shutil.rmtree(folder)


if __name__ == "__main__":
    main(sys.argv)
