#!/usr/bin/env bash
# Builds the tool and stores a sample file with it, the way a user would:
# a copy named h3bitmap stores notes.txt into h3bitmap.lod beside itself.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target quernpack

place=$(mktemp -d)
cp build/quernpack "$place/h3bitmap"
cp samples/notes.txt "$place/"
(cd "$place" && ./h3bitmap /Silent notes.txt)
echo "Stored notes.txt into $place/h3bitmap.lod:"
ls -l "$place"
