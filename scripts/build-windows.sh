#!/usr/bin/env bash
# Cross-builds quernpack.exe for 64-bit (x86_64) and 32-bit (i686) Windows
# with mingw-w64, checks that each imports nothing but Windows' own DLLs, and
# packs each, stripped, with README-windows.txt as
# build-windows/quernpack-VERSION-win64.zip and -win32.zip.
# --tests also builds both test suites, for scripts/test-windows.sh; the
# 64-bit one is split into 2 processes that run side by side, the emulated
# 32-bit one into QUERN_I686_SHARDS (default 4).
set -euo pipefail
cd "$(dirname "$0")/.."
tests=OFF
[ "${1:-}" = --tests ] && tests=ON

scripts/install-deps.sh g++-mingw-w64-x86-64 g++-mingw-w64-i686 libz-mingw-w64-dev \
  binutils-mingw-w64-x86-64 binutils-mingw-w64-i686 zip
version=$(sed -n 's/^project(Quernpack VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

# The DLLs every Windows installation has; anything else (the compiler's
# runtime, zlib) would have to travel beside the exe.
system_dlls='^(kernel32|user32|shell32|advapi32|msvcrt)\.dll$'

check_imports() {
  local exe=$1 triple=$2 dll status=0
  for dll in $("$triple-objdump" -p "$exe" | sed -n 's/^\s*DLL Name: //p'); do
    if ! echo "$dll" | tr 'A-Z' 'a-z' | grep -Eq "$system_dlls"; then
      echo "$exe imports $dll, which is not one of Windows' own DLLs" >&2
      status=1
    fi
  done
  return $status
}

pack() {
  local exe=$1 zip=$2 folder
  folder=$(mktemp -d)
  cp "$exe" "$folder/quernpack.exe"
  # Notepad and every other Windows editor read CR LF.
  sed 's/$/\r/' packaging/README-windows.txt >"$folder/README-windows.txt"
  rm -f "$zip"
  (cd "$folder" && zip -q -X "$OLDPWD/$zip" quernpack.exe README-windows.txt)
  rm -rf "$folder"
}

for pair in x86_64:win64 i686:win32; do
  arch=${pair%%:*}
  label=${pair##*:}
  build=build-windows/$arch
  scripts/build-spng.sh "$arch-w64-mingw32"
  shards=2
  [ "$arch" = i686 ] && shards=${QUERN_I686_SHARDS:-4}
  cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="cmake/mingw-$arch.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DQUERN_TESTS="$tests" -DQUERN_TEST_SHARDS="$shards" >/dev/null
  cmake --build "$build" -j"$(nproc)"
  check_imports "$build/quernpack.exe" "$arch-w64-mingw32"
  # The zip gets the stripped exe; $build/quernpack.exe keeps the symbols
  # for looking up a reported address.
  if "$arch-w64-mingw32-objdump" -h "$build/ship/quernpack.exe" | grep -q '\.debug_'; then
    echo "$build/ship/quernpack.exe still carries debug information" >&2
    exit 1
  fi
  pack "$build/ship/quernpack.exe" "build-windows/quernpack-$version-$label.zip"
  echo "build-windows/quernpack-$version-$label.zip: $("$arch-w64-mingw32-objdump" -p "$build/quernpack.exe" |
    sed -n 's/^\s*DLL Name: //p' | tr '\n' ' ')"
done
