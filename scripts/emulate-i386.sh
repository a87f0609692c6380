#!/usr/bin/env bash
# Runs 32-bit x86 programs on a 64-bit machine: natively where the kernel
# starts them itself, else emulated by Debian's qemu-user; wine32 runs the
# 32-bit Windows executable either way.
#
#   scripts/emulate-i386.sh setup          packages, and where the kernel
#                                          refuses 32-bit programs, the
#                                          registration and the library
#   scripts/emulate-i386.sh run CMD ARGS   CMD with what the emulation needs
#   scripts/emulate-i386.sh undo           removes the registration setup made
#
# setup installs wine32:i386 and gcc-multilib (adding the i386 architecture
# to dpkg where it is missing: harmless to everything else). Where 32-bit
# programs still do not start, it also installs qemu-user, mounts
# binfmt_misc, registers qemu-i386 for 32-bit x86 programs under the name
# quernpack-i386, and builds the thread-slot library
# (scripts/qemu-thread-slots.c) into build-emulation/. The registration is
# the one system-wide change: it lets wine start its 32-bit loader and lets a
# program start 32-bit children, and undo takes it away again, when this
# checkout's setup made it (a registration that was there before is left
# alone). run preloads the library only where a registration of qemu-i386
# starts 32-bit programs. Packages and the registration need root.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
slots=$root/build-emulation
binfmt=/proc/sys/fs/binfmt_misc
entry=$binfmt/quernpack-i386
made_here=$slots/registered

# The usual ELF magic and mask of qemu-user for 32-bit x86 executables and
# shared objects; F opens qemu-i386 now, so it serves every mount namespace.
register_line=':quernpack-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386:F'

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

install_packages() {
  "$root/scripts/install-deps.sh" wine32:i386 gcc-multilib
}

# True when the kernel starts a 32-bit x86 program, through any registration.
runs_i386() {
  /usr/lib/wine/wine --version >/dev/null 2>&1
}

# True when an enabled binfmt_misc entry hands 32-bit x86 programs to an
# emulator (ours or one that was there before) instead of the kernel.
emulated() {
  local entry
  for entry in "$binfmt"/*; do
    [ -f "$entry" ] && [ "${entry##*/}" != register ] && [ "${entry##*/}" != status ] || continue
    grep -qx enabled "$entry" &&
      grep -Eq '^magic 7f454c46010101[0-9a-f]{18}02000300' "$entry" && return 0
  done
  return 1
}

register() {
  runs_i386 && return
  "$root/scripts/install-deps.sh" qemu-user
  [ -e "$binfmt/register" ] || as_root mount -t binfmt_misc binfmt_misc "$binfmt"
  echo "$register_line" | as_root tee "$binfmt/register" >/dev/null
  mkdir -p "$slots" && touch "$made_here"
  runs_i386 || { echo "emulate-i386: 32-bit programs still do not start after registering qemu-i386" >&2; exit 1; }
}

# One build per architecture, preloaded as $LIB: the 64-bit processes of a
# run (qemu-i386 itself, wine64, wineserver) load the empty x86_64 one.
build_slots() {
  local source=$root/scripts/qemu-thread-slots.c
  mkdir -p "$slots/lib/i386-linux-gnu" "$slots/lib/x86_64-linux-gnu"
  gcc -m32 -O2 -Wall -Wextra -Werror -shared -fPIC "$source" \
    -o "$slots/lib/i386-linux-gnu/libquern-thread-slots.so" -ldl -lpthread
  gcc -O2 -Wall -Wextra -Werror -shared -fPIC "$source" \
    -o "$slots/lib/x86_64-linux-gnu/libquern-thread-slots.so"
}

case "${1:-}" in
  setup)
    install_packages
    register
    if emulated; then build_slots; fi
    ;;
  undo)
    if [ -e "$made_here" ] && [ -e "$entry" ]; then echo -1 | as_root tee "$entry" >/dev/null; fi
    rm -f "$made_here"
    ;;
  run)
    shift
    emulated || exec "$@"
    # Below 0x80400000 wine cannot map its shared user data; unset, qemu
    # reserves the whole 4 GiB and a start takes two minutes.
    export QEMU_RESERVED_VA=0x80800000
    export LD_PRELOAD="$slots/\$LIB/libquern-thread-slots.so${LD_PRELOAD:+:$LD_PRELOAD}"
    exec "$@"
    ;;
  *)
    echo "usage: scripts/emulate-i386.sh setup | run COMMAND [ARGUMENT...] | undo" >&2
    exit 2
    ;;
esac
