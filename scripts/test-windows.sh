#!/usr/bin/env bash
# Builds both Windows executables with their test suites
# (scripts/build-windows.sh --tests) and runs both suites: the 64-bit one
# under wine64, the 32-bit one under wine32 (emulated by qemu-i386 where the
# kernel refuses 32-bit programs: scripts/emulate-i386.sh), each split into
# shards that run side by side.
# One `wineserver -p` serves every program of the run, so that each starts
# without waiting for a server; it is stopped, the emulator's registration
# taken away and the prefix removed at the end.
#   --64  only the 64-bit suite
set -euo pipefail
cd "$(dirname "$0")/.."
with_i686=true
[ "${1:-}" = --64 ] && with_i686=false

# A wine prefix of the run's own, headless and quiet, as root in CI too.
# A crash exits at once instead of waiting in the debugger.
WINEPREFIX=$(mktemp -d)
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
unset DISPLAY WAYLAND_DISPLAY
stop() {
  wineserver -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
  if $with_i686; then scripts/emulate-i386.sh undo; fi
}
trap stop EXIT

scripts/install-deps.sh wine wine64
if $with_i686; then scripts/emulate-i386.sh setup; fi
bash scripts/build-windows.sh --tests

wineserver -p
# The prefix is made once 32-bit programs can start (it then gets its 32-bit
# system folder too), and wine's own services are started before the tests:
# a service started by a test would inherit and hold open the test runner's
# output pipe.
/usr/lib/wine/wine64 wineboot -i </dev/null >/dev/null 2>&1
/usr/lib/wine/wine64 wineboot </dev/null >/dev/null 2>&1

echo "== the 64-bit suite under wine64"
ctest --test-dir build-windows/x86_64 --output-on-failure --no-tests=error -j"$(nproc)"
if $with_i686; then
  echo "== the 32-bit suite under wine32"
  ctest --test-dir build-windows/i686 --output-on-failure --no-tests=error -j"$(nproc)"
fi
