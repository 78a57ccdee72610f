#!/usr/bin/env bash
# The same render job done by kivplay and by sox in one run: 60 s of 8-channel 44.1 kHz 24-bit
# input to 48 kHz 24-bit, with -3 dB gain and a two-band EQ (a peak at 1 kHz, a low shelf at
# 100 Hz). sox uses its default rate conversion (high quality); kivplay quality 6 (129 taps).
# Neither dithers (sox -D), so both do the same work. The contenders take turns within each
# round, the first of a round alternating; the figure is the median of the per-round ratios.
# Prints `ratio render_vs_sox V` = sox's time / kivplay's time (above 1: kivplay is faster), and
# `ratio render_cpu_vs_sox V`, the same for the processor time of all threads.
#
# Usage: bench/render_bench.sh   (KIVPLAY=path uses that binary instead of building one;
#        RENDER_SECONDS, RENDER_ROUNDS change the job's length and the number of rounds)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${RENDER_SECONDS:-60}"
rounds="${RENDER_ROUNDS:-7}"
kivplay="${KIVPLAY:-}"
if [ -z "$kivplay" ]; then
  scripts/deps.sh build devices e2e
  cmake -S . -B build-render -G Ninja -DCMAKE_BUILD_TYPE=Release -DKIV_BUILD_TESTS=OFF -DKIV_BUILD_BENCH=OFF \
    -DKIV_BUILD_TOOLS=ON >/dev/null
  cmake --build build-render -j "${JOBS:-$(nproc)}" --target kivplay >/dev/null
  kivplay=build-render/tools/kivplay
fi
command -v sox >/dev/null || { echo "render_bench: sox is not installed (scripts/deps.sh e2e)" >&2; exit 1; }

work="$(mktemp -d /tmp/kiv-render-bench-XXXXXX)"
trap 'rm -rf "$work"' EXIT
in="$work/in.wav"
# Eight different tones at -6 dBFS, one per channel.
sox -n -r 44100 -c 8 -b 24 "$in" synth "$seconds" \
  sine 220 sine 330 sine 440 sine 550 sine 660 sine 770 sine 880 sine 990 vol 0.5

run_ours() {
  "$kivplay" "$in" -o "$work/ours.wav" --quiet --rate 48000 --quality 6 --bits 24 --gain -3 \
    --eq peak:1000:3:1 --eq lowshelf:100:-2:0.7
}
run_sox() {
  sox -D "$in" -b 24 "$work/sox.wav" rate 48000 gain -3 equalizer 1000 1q 3 bass -2 100 0.7q
}
# "wall cpu": the wall-clock seconds of one run of the named function, and the processor
# seconds (user + system, all threads) of the processes it ran. Called in a command
# substitution, whose subshell has waited for no other child, so `times` counts this run only.
timed() {
  local t0=$EPOCHREALTIME
  "$1"
  local t1=$EPOCHREALTIME
  # A builtin in a pipeline would run in yet another subshell: through a file it runs here.
  times >"$work/times.$BASHPID"
  awk -v a="$t0" -v b="$t1" 'NR == 2 {
    split($1, u, /[ms]/); split($2, s, /[ms]/)
    printf "%.6f %.6f", b - a, u[1] * 60 + u[2] + s[1] * 60 + s[2] }' "$work/times.$BASHPID"
}

# One untimed run each reads the input into the page cache and checks that the jobs match.
run_ours
run_sox
frames_ours=$(soxi -s "$work/ours.wav")
frames_sox=$(soxi -s "$work/sox.wav")
rms_ours=$(sox "$work/ours.wav" -n stat 2>&1 | awk '/RMS +amplitude/ { print $3 }')
rms_sox=$(sox "$work/sox.wav" -n stat 2>&1 | awk '/RMS +amplitude/ { print $3 }')
echo "job: ${seconds} s x 8 ch, 44100 -> 48000 Hz, 24-bit; frames ours $frames_ours sox $frames_sox;" \
  "RMS ours $rms_ours sox $rms_sox"
if [ "$frames_ours" != "$frames_sox" ] ||
  ! awk -v a="$rms_ours" -v b="$rms_sox" 'BEGIN { d = 20 * log(a / b) / log(10); exit !(d < 0.1 && d > -0.1) }'; then
  echo "render_bench: the two renders differ in length or level; the comparison would not be fair" >&2
  exit 1
fi

ours=()
theirs=()
ratios=()
cpu_ratios=()
for ((r = 0; r < rounds; r++)); do
  if ((r % 2 == 0)); then
    a=$(timed run_ours)
    b=$(timed run_sox)
  else
    b=$(timed run_sox)
    a=$(timed run_ours)
  fi
  read -r aw ac <<<"$a"
  read -r bw bc <<<"$b"
  ours+=("$aw")
  theirs+=("$bw")
  ratios+=("$(awk -v a="$aw" -v b="$bw" 'BEGIN { printf "%.4f", b / a }')")
  cpu_ratios+=("$(awk -v a="$ac" -v b="$bc" 'BEGIN { printf "%.4f", b / a }')")
  printf 'round %d: kivplay %.3f s (cpu %.3f s), sox %.3f s (cpu %.3f s)\n' "$((r + 1))" "$aw" "$ac" "$bw" "$bc"
done

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
mo=$(median "${ours[@]}")
ms=$(median "${theirs[@]}")
awk -v s="$seconds" -v o="$mo" -v x="$ms" \
  'BEGIN { printf "median: kivplay %.3f s (%.0fx real time), sox %.3f s (%.0fx real time)\n", o, s / o, x, s / x }'
echo "ratio render_vs_sox $(median "${ratios[@]}")"
# kivplay converts the channels on several cores; this one compares the processor time spent.
echo "ratio render_cpu_vs_sox $(median "${cpu_ratios[@]}")"
