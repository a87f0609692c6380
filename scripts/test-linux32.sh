#!/usr/bin/env bash
# Builds the portable code and the test suite as a 32-bit Linux program
# (cmake/linux-i386.cmake: -m32, linked statically) into build-linux32 and
# runs the suite under qemu-i386: a quick check of everything that depends on
# the width of size_t, long and pointers, and of what a 32-bit build refuses
# as too large for its address space. The tests start the tool through
# qemu-i386 themselves, so nothing is registered with the kernel; root (or
# sudo) is needed only to install missing packages. Arguments go to cmake.
set -euo pipefail
cd "$(dirname "$0")/.."

# zlib1g-dev:i386 brings the 32-bit zlib; install-deps.sh adds Debian's i386
# architecture first where it is missing. libspng is built for it from source.
scripts/install-deps.sh gcc-multilib g++-multilib qemu-user zlib1g-dev:i386
scripts/build-spng.sh i386-linux-gnu

build=build-linux32
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/linux-i386.cmake \
  -DCMAKE_BUILD_TYPE=Release -DQUERN_TESTS=ON "$@" >/dev/null
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" --output-on-failure --no-tests=error -j"$(nproc)"
