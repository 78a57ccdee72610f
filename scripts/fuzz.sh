#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang in build-fuzz/, writes their seed corpora
# and runs each target for SECONDS (default 60). Fails when any target reports a finding
# (a sanitizer report, a model mismatch, a crash or a timeout); the input that found it is
# kept as build-fuzz/findings/<target>/crash-*.
# Usage: scripts/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
shift || true

for tool in clang-14 clang++-14 xxd cmake ninja; do
  if ! command -v "$tool" > /dev/null; then
    echo "fuzz.sh: $tool is missing (Debian: clang-14 xxd cmake ninja-build)" >&2
    exit 2
  fi
done

dir=build-fuzz
CC=clang-14 CXX=clang++-14 cmake -S fuzz -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build "$dir" -j "${KIV_FUZZ_JOBS:-6}"

targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then
  for src in fuzz/fuzz_*.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi

fuzz/make_corpus.sh "$dir/corpus" > /dev/null
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:abort_on_error=1:${UBSAN_OPTIONS:-}"

failed=()
for t in "${targets[@]}"; do
  work="$dir/runs/$t"
  findings="$dir/findings/$t"
  rm -rf "$work" "$findings"
  mkdir -p "$work" "$findings"
  cp -r "$dir/corpus/$t/." "$work/"
  echo "== $t: $seconds s"
  if "$dir/$t" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 -print_final_stats=1 \
      -artifact_prefix="$findings/" "$work" > "$dir/$t.log" 2>&1; then
    grep -E "^stat::number_of_executed_units|^Done" "$dir/$t.log" | tr '\n' ' '
    echo
  else
    echo "FINDING in $t (log: $dir/$t.log):"
    grep -E "FUZZ FINDING|ERROR: (Address|libFuzzer)|runtime error|SUMMARY" "$dir/$t.log" | head -5 || true
    grep -A26 "^Recent operations" "$dir/$t.log" | grep -E "^\s+\[" | tail -12 || true
    ls "$findings"/* 2> /dev/null | sed 's/^/  reproducer: /' || true
    failed+=("$t")
  fi
done

if [ "${#failed[@]}" -gt 0 ]; then
  echo "fuzz.sh: findings in ${failed[*]}" >&2
  exit 1
fi
echo "fuzz.sh: every target ran $seconds s without a finding"
