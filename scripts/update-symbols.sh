#!/usr/bin/env bash
# Rewrites tests/symbols/libkivaudio.symbols, the exported symbols the exported_symbols test
# expects, from a build of the shared library: run it after a change to the interface made on
# purpose, and commit the list with the change. Then check the clang build agrees
# (CC=clang CXX=clang++ scripts/test.sh).
# Usage: scripts/update-symbols.sh [build-dir]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."

dir="${1:-build}"
if [ ! -f "$dir/CMakeCache.txt" ]; then
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
cmake --build "$dir" --target kivaudio
list=tests/symbols/libkivaudio.symbols
scripts/list-symbols.sh "$dir/libkivaudio.so" > "$list.new"
mv "$list.new" "$list"
echo "$list: $(wc -l < "$list") symbols"
git --no-pager diff --stat -- "$list" || true
