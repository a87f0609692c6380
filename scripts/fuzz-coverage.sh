#!/usr/bin/env bash
# The lines of each parser file that fuzzing reaches: builds the fuzz targets'
# replay programs with clang's source-based coverage, replays every target's
# seeds, regression inputs and the corpus earlier fuzz runs kept
# (build-fuzz/corpus/<target>), and prints llvm-cov's report per file, then
# the share of lines reached in the parser files (goal: 90% or more).
#   bash scripts/fuzz-coverage.sh            # the table
#   QUERN_COVERAGE_HTML=1 bash scripts/fuzz-coverage.sh   # and build-coverage/html
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh clang llvm

# The default versions where installed, else the ones of LLVM 14.
tool() {
  local name
  for name in "$1" "$1-14"; do
    if command -v "$name" >/dev/null; then
      echo "$name"
      return
    fi
  done
  echo "fuzz-coverage: $1 is not installed" >&2
  exit 1
}
clangxx=$(tool clang++)
profdata=$(tool llvm-profdata)
cov=$(tool llvm-cov)

build=build-coverage
flags="-fprofile-instr-generate -fcoverage-mapping"
CXX=$clangxx cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DQUERN_TESTS=ON \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$build" -j"$(nproc)" --target fuzz_replays make_seeds >/dev/null
rm -rf "$build/seeds" "$build/profiles"
LLVM_PROFILE_FILE=/dev/null "$build/fuzz/make_seeds" "$build/seeds" samples/notes.txt

objects=()
for program in "$build"/fuzz/replay_Fuzz*; do
  target=${program##*/replay_}
  inputs=("$build/seeds/$target")
  for folder in "fuzz/regressions/$target" "build-fuzz/corpus/$target"; do
    [ -d "$folder" ] && inputs+=("$folder")
  done
  LLVM_PROFILE_FILE="$build/profiles/$target-%p.profraw" "$program" "${inputs[@]}" >/dev/null 2>&1
  objects+=(-object "$program")
done
"$profdata" merge -sparse "$build"/profiles/*.profraw -o "$build/fuzz.profdata"
# The replay programs share the libraries, so llvm-cov meets each function
# several times; the warning that it keeps one copy says nothing here.

# The parser files: the archive, BMP, PCX, picture payload, package and
# object-list code.
parsers=(lod/*.cpp images/Bitmap.cpp images/BmpCodec.cpp images/KvGraphics.cpp images/KvJvPcx.cpp images/PngCodec.cpp
  images/PictureEntry.cpp objects/ObjectPackage.cpp objects/ObjectList.cpp support/KvStrUtils.cpp)
others=(tool/*.cpp support/Exceptions.cpp support/KvArrayStream.cpp
  support/KvSysUtils.cpp support/Streams.cpp support/ZlibStreams.cpp)
"$cov" report "${objects[@]:1}" -instr-profile="$build/fuzz.profdata" \
  "${parsers[@]}" "${others[@]}" 2>/dev/null | sed "s|$PWD/||"
if [ -n "${QUERN_COVERAGE_HTML:-}" ]; then
  "$cov" show "${objects[@]:1}" -instr-profile="$build/fuzz.profdata" -format=html \
    -output-dir="$build/html" "${parsers[@]}" "${others[@]}"
fi
"$cov" export "${objects[@]:1}" -instr-profile="$build/fuzz.profdata" -summary-only \
  "${parsers[@]}" 2>/dev/null | python3 -c '
import json, sys
files = json.load(sys.stdin)["data"][0]["files"]
covered = sum(f["summary"]["lines"]["covered"] for f in files)
count = sum(f["summary"]["lines"]["count"] for f in files)
print(f"parser files: {covered} of {count} lines reached, {100 * covered / count:.1f}% (goal 90%)")
'
