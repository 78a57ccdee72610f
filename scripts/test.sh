#!/usr/bin/env bash
# From a fresh clone: installs what is missing, configures, builds and runs every test.
# Usage: scripts/test.sh [address|thread]   (a sanitizer build in its own folder)
# CC=clang CXX=clang++ builds with clang, in folders of their own (build-clang, build-address-clang).
# JOBS caps the parallel build and test jobs (default: every processor).
set -euo pipefail
cd "$(dirname "$0")/.."

sanitize="${1:-}"
jobs="${JOBS:-$(nproc)}"
tag=""
purposes=(build tests)
case "${CXX:-}" in *clang*) tag="-clang"; purposes+=(clang) ;; esac
if [ -z "$sanitize" ]; then
  dir="build$tag"
  extra=()
  purposes+=(bench)
  # The device modules and the host are built when the tree has them.
  [ -f tools/CMakeLists.txt ] && purposes+=(devices)
else
  dir="build-$sanitize$tag"
  # Sanitizer builds run the tests only.
  extra=(-DKIV_BUILD_BENCH=OFF -DKIV_BUILD_TOOLS=OFF)
fi
[ -d tests/e2e ] && purposes+=(e2e)
scripts/deps.sh "${purposes[@]}"

cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKIV_SANITIZE="$sanitize" "${extra[@]}"
cmake --build "$dir" -j "$jobs"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
export ASAN_OPTIONS="detect_leaks=1 ${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1 ${UBSAN_OPTIONS:-}"
ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 900
