#!/usr/bin/env bash
# From a fresh clone: installs what is missing, configures, builds and runs every test.
# Usage: scripts/test.sh [address|thread]   (a sanitizer build in its own folder)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh

sanitize="${1:-}"
jobs="$(nproc)"
if [ -z "$sanitize" ]; then
  dir=build
  extra=()
else
  dir="build-$sanitize"
  # Sanitizer builds run the tests only.
  extra=(-DKIV_BUILD_BENCH=OFF -DKIV_BUILD_TOOLS=OFF)
fi

cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKIV_SANITIZE="$sanitize" "${extra[@]}"
cmake --build "$dir" -j "$jobs"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
export ASAN_OPTIONS="detect_leaks=1 ${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1 ${UBSAN_OPTIONS:-}"
ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 900
