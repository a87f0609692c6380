#!/usr/bin/env python3
"""Measures the same stores with the Linux build and both Windows builds under wine.

The three builds store the same input files into copies of the same archives:
the Linux build, the 64-bit Windows executable under the wine64 loader, and
the 32-bit one under wine32 emulated by qemu-i386 (scripts/emulate-i386.sh).
Before each store, each build's start is measured too (`quernpack --version`
under the same launcher), so that start cost and work can be told apart.

Build and set up first:
    cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DQUERN_BENCH=ON -DQUERN_TESTS=OFF
    cmake --build build-bench -j
    bash scripts/build-windows.sh            # build-windows/{x86_64,i686}/ship/quernpack.exe
    bash scripts/emulate-i386.sh setup       # qemu-user, wine32 and the registration

Then run it in a wine prefix of its own, with a server that stays up between
programs (the prefix takes a minute or two to make):
    export WINEPREFIX=$(mktemp -d) WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
    unset DISPLAY
    wineserver -p
    /usr/lib/wine/wine64 wineboot -i && /usr/lib/wine/wine64 wineboot
    python3 bench/wine_store_benchmark.py [BUILD_DIR] [--windows DIR] [--runs N] [--emulated-runs N]
    wineserver -k; rm -rf "$WINEPREFIX"

Each case runs in rounds, one start and one store of each build per round
(the emulated build only in the first --emulated-runs rounds: each of its
starts costs about half a second). Prints, per case and build, the median wall time with
the fastest and slowest run, each Windows build's ratio to the Linux build and
the start's times; at the end the same as Markdown tables, the second of which
shows the start's median and the rest (the median, over the rounds, of the
store's time less the start's before it).
"""
import argparse
import filecmp
import os
import shutil
import statistics
import sys
import tempfile

from store_benchmark import (MIB, big_archive, compressible, empty_archive, incompressible,
                             picture_files, run)

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


class Build:
    """One build: how its program is started, and the folder its copies store from."""

    def __init__(self, name, executable, launcher, windows, runs, work):
        self.name = name
        self.executable = os.path.abspath(executable)
        self.launcher = launcher
        self.windows = windows
        self.runs = runs
        self.folder = os.path.join(work, name)
        os.mkdir(self.folder)

    def program(self, stem):
        """The path of the copy named stem in the build's folder (its archive is stem.lod)."""
        return os.path.join(self.folder, stem + (".exe" if self.windows else ""))

    def install(self, stem):
        shutil.copy(self.executable, self.program(stem))

    def path(self, path):
        """path as this build's program is given it: wine shows / as drive Z:."""
        return "Z:" + path.replace("/", "\\") if self.windows else path

    def time(self, stem, arguments):
        """Runs the copy named stem in the build's folder; answers its wall time."""
        return run(self.launcher + [self.program(stem)] + arguments, self.folder)


def builds(args, work):
    windows = os.path.abspath(args.windows)
    return [
        Build("Linux", os.path.join(args.build, "quernpack"), [], False, args.runs, work),
        Build("wine64", os.path.join(windows, "x86_64", "ship", "quernpack.exe"),
              ["/usr/lib/wine/wine64"], True, args.runs, work),
        Build("wine32", os.path.join(windows, "i686", "ship", "quernpack.exe"),
              [os.path.join(ROOT, "scripts", "emulate-i386.sh"), "run", "/usr/lib/wine/wine"],
              True, args.emulated_runs, work),
    ]


def measure(label, builds, run_once):
    """Runs, in rounds, each build's start (`quernpack --version`) and then
    run_once(build): one of each per build and round. Prints and answers, per
    build, the times of the runs and of the starts."""
    runs = {build.name: [] for build in builds}
    starts = {build.name: [] for build in builds}
    for i in range(max(build.runs for build in builds)):
        for build in builds:
            if i < build.runs:
                starts[build.name].append(build.time("quernpack", ["--version"]))
                runs[build.name].append(run_once(build))
    print(f"{label}:", flush=True)
    linux = statistics.median(runs["Linux"])
    for build in builds:
        own = runs[build.name]
        ratio = f", {statistics.median(own) / linux:.1f} x Linux" if build.name != "Linux" else ""
        print(f"  {build.name}: {spread(own)}, {len(own)} runs{ratio}; "
              f"its start {spread(starts[build.name])}", flush=True)
    return label, runs, starts


def spread(times):
    """The median, then the fastest and the slowest run."""
    return f"{ms(statistics.median(times))} ({ms(min(times))} - {ms(max(times))})"


def ms(seconds):
    return f"{seconds * 1000:,.0f} ms" if abs(seconds) >= 1 else f"{seconds * 1000:.1f} ms"


def table(results, names):
    """Prints the results as Markdown: the wall times, then the start's median
    and what the store takes beyond it."""
    head = ("| Case | " + " | ".join(names) + " | " +
            " | ".join(f"{name} / Linux" for name in names[1:]) + " |\n" +
            "|---" * (2 * len(names)) + "|")
    print("\nWall time: median (fastest - slowest)\n" + head)
    for label, runs, _ in results:
        medians = {name: statistics.median(runs[name]) for name in names}
        print(row(label, [spread(runs[name]) for name in names], medians, names))
    print("\nThe start's median + the rest: the median of each round's store less the start "
          "before it; the ratios are the rest's\n" + head)
    for label, runs, starts in results:
        start = {name: statistics.median(starts[name]) for name in names}
        rest = {name: statistics.median(r - s for r, s in zip(runs[name], starts[name]))
                for name in names}
        print(row(label, [f"{ms(start[name])} + {ms(rest[name])}" for name in names], rest,
                  names))


def row(label, cells, medians, names):
    ratios = [f"{medians[name] / medians['Linux']:.1f}" for name in names[1:]]
    return f"| {label} | " + " | ".join(cells + ratios) + " |"


def same_archives(builds, stem):
    """Stops unless every build left the archive stem.lod as the Linux build did."""
    linux = os.path.join(builds[0].folder, stem + ".lod")
    for build in builds[1:]:
        if not filecmp.cmp(linux, os.path.join(build.folder, stem + ".lod"), shallow=False):
            sys.exit(f"wine_store_benchmark.py: the {build.name} build's {stem}.lod differs "
                     "from the Linux build's: the builds did not store the same")


def check_prefix():
    prefix = os.environ.get("WINEPREFIX", "")
    if not os.path.isfile(os.path.join(prefix, "system.reg")):
        sys.exit("wine_store_benchmark.py: WINEPREFIX names no prepared wine prefix; "
                 "make one as the start of bench/wine_store_benchmark.py shows")


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)
    return path


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build-bench")
    parser.add_argument("--windows", default="build-windows")
    parser.add_argument("--runs", type=int, default=11, help="runs of the Linux and wine64 builds")
    parser.add_argument("--emulated-runs", type=int, default=5, help="runs of the wine32 build")
    args = parser.parse_args()
    check_prefix()

    with tempfile.TemporaryDirectory() as work:
        every = builds(args, work)
        inputs = os.path.join(work, "inputs")
        os.mkdir(inputs)
        stores = [(f"store 16 MiB {kind}", write(os.path.join(inputs, f"{kind[:8]}.dat"),
                                                 make(16 * MIB)))
                  for kind, make in (("compressible", compressible),
                                     ("incompressible", incompressible))]
        stores.append(("store a 1024 x 768 8-bit BMP", picture_files(inputs)[0]))
        small = write(os.path.join(inputs, "small.txt"),
                      b"a small file, stored again and again\r\n" * 20)
        maker = os.path.join(inputs, "pristine")
        shutil.copy(every[0].executable, maker)
        pristine = empty_archive(maker, inputs, "pristine")
        big = os.path.join(inputs, "big.lod")
        big_archive(big)
        for build in every:
            for stem in ("quernpack", "h3bitmap", "big", "empty"):
                build.install(stem)
            shutil.copy(big, os.path.join(build.folder, "big.lod"))
            shutil.copy(pristine, os.path.join(build.folder, "empty.lod"))
        os.sync()  # the archives just written reach the disk before any run
        for build in every:  # and each build's files are read once, untimed
            build.time("quernpack", ["--version"])

        results = []
        for label, source in stores:
            def fresh(build, source=source):
                """Each run starts from the same empty archive."""
                shutil.copy(pristine, os.path.join(build.folder, "h3bitmap.lod"))
                return build.time("h3bitmap", ["/Silent", "/NoBackup", build.path(source)])
            results.append(measure(f"{label} into an empty archive", every, fresh))
            same_archives(every, "h3bitmap")
        # The steady state: one store into each archive adds the entry that
        # the timed runs then replace.
        for build in every:
            for stem in ("big", "empty"):
                build.time(stem, ["/Silent", "/NoBackup", build.path(small)])
        for stem, label in (("big", "the 10,000-entry archive"), ("empty", "an empty archive")):
            results.append(measure(f"store a small file into {label}", every,
                                   lambda build, stem=stem: build.time(
                                       stem, ["/Silent", "/NoBackup", build.path(small)])))
            same_archives(every, stem)
        table(results, [build.name for build in every])


if __name__ == "__main__":
    main()
