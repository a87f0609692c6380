#!/usr/bin/env bash
# Builds the portable code and the test suite as a 32-bit Linux program
# (cmake/linux-i386.cmake: -m32, linked statically) into build-linux32 and
# runs the suite: a quick check of everything that depends on the width of
# size_t, long and pointers, and of what a 32-bit build refuses as too large
# for its address space. Where the kernel does not start a 32-bit program,
# the suite runs under qemu-i386 and the tests start the tool through it
# themselves, so nothing is registered with the kernel; root (or sudo) is
# needed only to install missing packages. Arguments go to cmake.
set -euo pipefail
cd "$(dirname "$0")/.."

# zlib1g-dev:i386 brings the 32-bit zlib; install-deps.sh adds Debian's i386
# architecture first where it is missing. libspng is built for it from source.
scripts/install-deps.sh gcc-multilib g++-multilib zlib1g-dev:i386
scripts/build-spng.sh i386-linux-gnu

build=build-linux32
mkdir -p "$build"
# A static 32-bit program that does nothing, started as it is.
emulate=OFF
echo 'int main(void) { return 0; }' | gcc -m32 -static -x c - -o "$build/probe-i386"
if ! "$build/probe-i386" 2>/dev/null; then
  emulate=ON
  scripts/install-deps.sh qemu-user
fi
echo "32-bit programs run $([ $emulate = ON ] && echo 'under qemu-i386' || echo natively)"
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/linux-i386.cmake \
  -DCMAKE_BUILD_TYPE=Release -DQUERN_TESTS=ON -DQUERN_I386_EMULATE=$emulate "$@" >/dev/null
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" --output-on-failure --no-tests=error -j"$(nproc)"
