#!/usr/bin/env bash
# Builds both Windows executables (scripts/build-windows.sh) with the 64-bit
# test suite, and runs that suite under wine64 as one process. One
# `wineserver -p` serves every program the run starts, so that each starts in
# a fraction of a second; it is stopped at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh wine wine64
bash scripts/build-windows.sh --tests

# A wine prefix of the run's own, headless and quiet, as root in CI too.
WINEPREFIX=$(mktemp -d)
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
stop() {
  wineserver -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
trap stop EXIT
wineserver -p
# The prefix is made, and wine's own services started, before the tests: a
# service started by a test would inherit and hold open the test runner's
# output pipe.
wineboot -i </dev/null >/dev/null 2>&1
ctest --test-dir build-windows/x86_64 --output-on-failure --no-tests=error
