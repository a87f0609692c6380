#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for the given number
# of seconds (default 60), QUERN_FUZZ_JOBS at a time (default 2).
#   bash scripts/fuzz.sh [SECONDS] [TARGET...]
# Each target starts from its seeds (written by make_seeds from the project's
# own code and samples), its regression inputs and what earlier runs kept in
# build-fuzz/corpus/<target>, with fuzz/dict/<target>.dict where there is one.
# Findings go to build-fuzz/findings/<target>/; the log of each run, ending
# with its statistics, to build-fuzz/<target>.log.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh clang libclang-rt-dev
seconds=${1:-60}
shift || true
jobs=${QUERN_FUZZ_JOBS:-2}

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DQUERN_FUZZ=ON -DQUERN_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j"$(nproc)"
rm -rf build-fuzz/seeds
build-fuzz/fuzz/make_seeds build-fuzz/seeds samples/notes.txt

run() {
  local target=$1
  local corpus="build-fuzz/corpus/$target" findings="build-fuzz/findings/$target"
  mkdir -p "$corpus" "$findings"
  local inputs=("$corpus" "build-fuzz/seeds/$target")
  [ -d "fuzz/regressions/$target" ] && inputs+=("fuzz/regressions/$target")
  local options=(-max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1
    -close_fd_mask=2 -artifact_prefix="$findings/")
  [ -f "fuzz/dict/$target.dict" ] && options+=(-dict="fuzz/dict/$target.dict")
  "build-fuzz/fuzz/$target" "${options[@]}" "${inputs[@]}"
}

if [ $# -gt 0 ]; then
  targets=("$@")
else
  mapfile -t targets < <(cd build-fuzz/fuzz && find . -maxdepth 1 -type f -name 'Fuzz*' -perm -u+x -printf '%f\n' | sort)
fi
export -f run
export seconds
status=0
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run "$1" >"build-fuzz/$1.log" 2>&1' _ {} || status=1
for target in "${targets[@]}"; do
  echo "-- $target"
  grep -E "DONE|^stat::|ERROR|SUMMARY|Test unit written" "build-fuzz/$target.log" || tail -n 12 "build-fuzz/$target.log"
done
exit $status
