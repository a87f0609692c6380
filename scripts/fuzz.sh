#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for the given number
# of seconds (default 60), two at a time.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DQUERN_FUZZ=ON -DQUERN_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j"$(nproc)"

run() {
  local target=$1
  local seeds="build-fuzz/seeds/$target"
  mkdir -p "$seeds"
  # Seeds: the shared image corpus where it lies beside the checkout.
  case "$target" in
    FuzzBmp) cp ../shared/corpus/bmp/*/*.bmp "$seeds/" 2>/dev/null || true ;;
    FuzzPcx) cp ../shared/corpus/pcx/* "$seeds/" 2>/dev/null || true ;;
  esac
  "build-fuzz/fuzz/$target" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
    -print_final_stats=1 "$seeds" 2>&1 | tail -n 12
}

targets=$(cd build-fuzz/fuzz && find . -maxdepth 1 -type f -name 'Fuzz*' -perm -u+x -printf '%f\n')
export -f run
export seconds
status=0
printf '%s\n' $targets | xargs -P 2 -I{} bash -c 'run "$1" >"build-fuzz/$1.log" 2>&1' _ {} || status=1
for target in $targets; do
  echo "-- $target"
  cat "build-fuzz/$target.log"
done
exit $status
