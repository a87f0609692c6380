#!/usr/bin/env bash
# Builds libspng, the PNG codec, as a static library for a target that has no
# package of it to link statically: the two Windows builds (mingw-w64) and
# the 32-bit Linux build. The source is Debian's own source package of the
# version pinned below, fetched with apt-get through a deb-src list made for
# that one call (the system's sources are not changed) and checked against the
# checksums pinned here. spng.c is a single C file: it is compiled with the
# target's C compiler against the target's zlib (the same zlib the rest of the
# build links) and archived as build-spng/TARGET/lib/libspng.a, with spng.h in
# build-spng/TARGET/include. A target built already is left as it is.
#
#   scripts/build-spng.sh x86_64-w64-mingw32|i686-w64-mingw32|i386-linux-gnu
set -euo pipefail
cd "$(dirname "$0")/.."

target=${1:?usage: build-spng.sh x86_64-w64-mingw32|i686-w64-mingw32|i386-linux-gnu}
version=0.7.3-3
upstream=${version%-*}
# The files of Debian's source package libspng 0.7.3-3 (Debian 12).
checksums="\
05f324accbf40d02f4d284047b9fb792e03481ede86c1425af01e4656c475028  libspng_0.7.3-3.dsc
a50cadbe808ffda1a7fab17d145f52a23b163f34b3eb3696c7ecb5a52340fc1d  libspng_0.7.3.orig.tar.gz
d24b992ef0839350dda99083a0c62a0bb1e403800ba9e9dfcf57754ba297d187  libspng_0.7.3-3.debian.tar.xz"

out=build-spng/$target
[ -f "$out/lib/libspng.a" ] && [ -f "$out/include/spng.h" ] && exit 0

case $target in
  x86_64-w64-mingw32) cc=(x86_64-w64-mingw32-gcc-posix) zlib_include=/usr/x86_64-w64-mingw32/include
    ar=x86_64-w64-mingw32-ar ;;
  # Without SSE2 guaranteed, the filters' vector code is left out.
  i686-w64-mingw32) cc=(i686-w64-mingw32-gcc-posix -DSPNG_DISABLE_OPT) zlib_include=/usr/i686-w64-mingw32/include
    ar=i686-w64-mingw32-ar ;;
  i386-linux-gnu) cc=(gcc -m32 -DSPNG_DISABLE_OPT) zlib_include=/usr/include ar=ar ;;
  *) echo "build-spng.sh: unknown target $target" >&2; exit 2 ;;
esac

sources=build-spng/source
if [ ! -f "$sources/libspng-$upstream/spng/spng.c" ]; then
  # dpkg-dev unpacks the source package.
  scripts/install-deps.sh dpkg-dev
  state=$(mktemp -d)
  trap 'rm -rf "$state"' EXIT
  mkdir -p "$state/lists/partial" "$state/cache/archives/partial" "$state/download"
  # The deb-src list: the system's Debian sources, as deb-src, for this call
  # alone.
  {
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
      [ -f "$file" ] && sed -n 's/^deb \(.*debian.*\)$/deb-src \1/p' "$file"
    done
    for file in /etc/apt/sources.list.d/*.sources; do
      [ -f "$file" ] || continue
      # Each stanza of the Debian archive's keyring, as deb-src.
      awk -v RS= -v ORS='\n\n' '/debian-archive-keyring/ { sub(/Types: deb/, "Types: deb-src"); print }' "$file" \
        >"$state/debian-src.sources"
    done
  } >"$state/sources.list"
  options=(-o "Dir::Etc::SourceList=$state/sources.list" -o "Dir::State::Lists=$state/lists"
    -o "Dir::Cache=$state/cache" -o Debug::NoLocking=1 -o APT::Sandbox::User=root)
  if [ -s "$state/debian-src.sources" ]; then
    mkdir -p "$state/parts"
    mv "$state/debian-src.sources" "$state/parts/"
    options+=(-o "Dir::Etc::SourceParts=$state/parts")
  else
    options+=(-o Dir::Etc::SourceParts=/dev/null)
  fi
  apt-get "${options[@]}" -q update >/dev/null
  (cd "$state/download" && apt-get "${options[@]}" -q source --download-only "libspng=$version" >/dev/null)
  (cd "$state/download" && echo "$checksums" | sha256sum --check --strict --quiet)
  rm -rf "$sources"
  mkdir -p "$sources"
  dpkg-source --no-check -x "$state/download/libspng_$version.dsc" "$sources/libspng-$upstream" >/dev/null
fi

mkdir -p "$out/lib" "$out/include"
"${cc[@]}" -O2 -DSPNG_STATIC -I"$zlib_include" -c "$sources/libspng-$upstream/spng/spng.c" \
  -o "$out/spng.o"
rm -f "$out/lib/libspng.a"
"$ar" rcs "$out/lib/libspng.a" "$out/spng.o"
cp "$sources/libspng-$upstream/spng/spng.h" "$out/include/spng.h"
echo "$out/lib/libspng.a: libspng $version for $target"
