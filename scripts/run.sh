#!/usr/bin/env bash
# The main job: builds what kivplay needs (installing missing Debian packages when run as
# root), then runs it with the arguments given. Without arguments it renders the built-in test
# programme to kivplay-out.wav in the current directory and prints where it went.
# Usage: scripts/run.sh [kivplay arguments...]     (scripts/run.sh --help lists them)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/deps.sh"

build="$root/build"
log="$build/run-build.log"
mkdir -p "$build"
if [ ! -f "$build/build.ninja" ]; then
  if ! cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >"$log" 2>&1; then
    cat "$log" >&2
    echo "run.sh: configuring failed (log: $log)" >&2
    exit 1
  fi
fi
jobs="$(nproc)"
[ "$jobs" -gt 6 ] && jobs=6
if ! cmake --build "$build" -j "$jobs" --target kivplay >"$log" 2>&1; then
  cat "$log" >&2
  echo "run.sh: building kivplay failed (log: $log)" >&2
  exit 1
fi
exec "$build/tools/kivplay" "$@"
