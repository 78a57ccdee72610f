#!/usr/bin/env bash
# Builds the benchmarks in Release and runs each one; the `ratio` lines at the end of each
# run are the figures the README's tables quote. render_bench (bench/render_bench.sh) times
# kivplay against sox and builds kivplay in build-render/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh build bench
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKIV_BUILD_TESTS=OFF -DKIV_BUILD_BENCH=ON -DKIV_BUILD_TOOLS=OFF
cmake --build build-bench -j "${JOBS:-$(nproc)}"
for b in "${@:-fifo_bench routines_bench src_bench interrupt_bench clock_bench render_bench}"; do
  for name in $b; do
    # A benchmark of whole programs is a script; it builds what it runs.
    if [ -x "bench/$name.sh" ]; then
      echo "== $name"
      "bench/$name.sh"
      continue
    fi
    [ -x "build-bench/bench/$name" ] || continue
    echo "== $name"
    "build-bench/bench/$name"
  done
done
