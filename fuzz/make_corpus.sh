#!/usr/bin/env bash
# Writes the seed corpora of the fuzz targets into DIR/<target>/ (default build-fuzz/corpus).
# Each seed is a byte string in the targets' own encoding (FuzzInput.h reads values front to
# back): a few plain sequences per target, and the reproducers of faults found before, so that
# every run starts by replaying them.
set -euo pipefail
out="${1:-build-fuzz/corpus}"

seed() {  # seed TARGET NAME HEX
    mkdir -p "$out/$1"
    echo "$3" | tr -d ' \n' | xxd -r -p > "$out/$1/$2"
}

rep() {  # rep COUNT HEX: HEX repeated
    local i
    for ((i = 0; i < $1; i++)); do printf '%s ' "$2"; done
}

# Sample FIFO: byte 0 = ring elements - 1, byte 1 = element size / 4 - 1, then operations
# (00 ReqGive dir tag n, 03 dual, 04 AckGive kind, 07 ReqTake dir offset tag n typed,
# 09 AckTake kind, 0b MoveTake dir tag n, 0e SetSlack kind k).
seed fuzz_sample_fifo give_take_round "0f 00  00 01 00 0a  04 00  0b 01 00 0a  07 00 00 00 05 01  09 00"
seed fuzz_sample_fifo dual_wrap "0f 01  00 01 00 0d  04 00  0b 01 00 0d  00 01 00 00  03 00 00 05  04 00"
# The taker holds a reverse take of 5 while a forward give takes over the reverse data.
seed fuzz_sample_fifo give_over_held_take \
  "0f 00  00 01 00 0d  04 00  0b 01 00 0d  00 01 00 03  04 00  0b 01 00 03  07 00 00 00 05 01  00 01 00 0d  04 00  09 00"
# An acknowledgement of more than was requested, on a 2-element ring.
seed fuzz_sample_fifo ack_beyond_request "01 00  09 c8 01 00 03  03 00 00 02"
# A forward move while a reverse request is outstanding.
seed fuzz_sample_fifo move_past_request "24 00  00 00 00 21  06 01 00 0d"
# A take request at a negative offset, which lands in the region the giver holds.
seed fuzz_sample_fifo negative_offset "0f 00  00 00 00 04  07 00 c8 e6 f2 ff ff ff 00 01"
# A negative slack, then gives up to the whole ring.
seed fuzz_sample_fifo negative_slack "07 00  0e c8 01  00 01 00 07  04 00  00 01 00 01  04 00"

# Control FIFO: byte 0 = records - 1, then operations (00 GiveValue: dir, length tag and
# value, value kind, begin and end (two bytes each), five extra tags, extra[0] bit).
give_rev="00 00 00 05 00 00 00 00 00 00 00 00 00 00 00"
give_fwd="00 01 00 0a 00 e8 03 d0 07 00 00 00 00 00 00"
seed fuzz_ctrl_fifo give_take "0f  $give_fwd $give_fwd  03 01 00  05 01  05 00  06 00  07 00 00 05  04 00 00"
seed fuzz_ctrl_fifo negative_record "0f  00 01 ec 00"
# A negative slack, then reverse gives until the records meet.
seed fuzz_ctrl_fifo negative_slack "07  0b c8 01  $(rep 9 "$give_rev")  05 00"

# Converters: type, quality, source and destination rate (table index), swap; Preflight:
# size tag and value, total tag and value, PreAllocInternals tag; then calls (size tag, last tag,
# the samples).
seed fuzz_converters linear_up "02 02 0b 0e 00  00 00 04  00  ff  00 00"
seed fuzz_converters sinc_down "00 03 0e 0b 00  00 00 04  00  ff  00 00"
seed fuzz_converters high_quality "01 08 0e 0b 00  00 00 04  00  ff  00 00  00 00"
# A stream of 16 samples announced and given, then more input after the final buffer.
seed fuzz_converters silence_final \
  "01 00 0b 0e 00  96 0f  80 00 00  ff  00 00 $(rep 48 00)  00 c9 $(rep 48 00)  00 c9 $(rep 48 00)"
seed fuzz_converters sinc_final "02 04 0b 0e 00  96 0f  80 00 00  ff  00 00 $(rep 64 11)  00 c9 $(rep 64 22)"
# A limit that wraps: 1 -> 2147483647 with a buffer of 257.
seed fuzz_converters wrapped_limit "2e 08 00 19 08 88 00 19"

# Routines: op (0 contiguous, 1 strided, 2-3 varispeed, 4 two-piece), then its arguments.
seed fuzz_routines conversions "00 01 00 20  00 00 00 05 00 10"
seed fuzz_routines strided "01 00 00 10 06 02  00 00  $(rep 32 40)"
seed fuzz_routines varispeed "02 00 00 04 00 00 40 00 00 20 00"
# An interpolating read with a NaN step.
seed fuzz_routines varispeed_nan_step "02 00 00 04 00  00 c0 00  b4  01"
# Two empty pieces and a negative stride.
seed fuzz_routines two_piece_empty "04 00 0a 01 00 00 00 01 00  00 00 00  00 00 00  00"

# Filter: selector (even: design, odd: plot), then the bands and the call's arguments.
seed fuzz_filter design "00 01 00 03 e8 00 02 58 00 03 e8 00 00 00"
seed fuzz_filter plot "01 00 03 00 01 00 03 e8 00 02 58 00 03 e8"

# Device: channels - 1, busses - 1, then operations (0-1 CreateBiFifo, 3-4 parameters,
# 5 QuantizeSampleRate, 6 transport, 7 GetClipGain).
seed fuzz_device fifos "01 00  00 00 00 00 02 00 40 00 02  02 00  03 00 00 06 00 10"
# Underruns skip frames (mode 2, no samples to process); the frame and sample positions and the
# underrun counters near the 64-bit limit; then interrupts.
seed fuzz_device position_limit "01 00  03 00 00 12 00 06 00  03 00 00 11 00 05 00  03 00 00 05 c0 00  03 00 00 06 c0 00  03 00 00 13 c0 00  03 00 00 14 c0 00  06 01 05 00"
# A rate tolerance at the 32-bit limit, then rate quantising.
seed fuzz_device srtol_limit "00 00  03 00 00 02 a0 00 00 00 80  05 00 80 bb 03 44 ac 00 00 10 00 00 10"
# A FIFO size whose byte count leaves 64 bits (a huge count and a huge negative channel count).
seed fuzz_device fifo_size_overflow "00 00  00  00 00  00 00  e6 28 00 fe 67  dc ff ff ff 9f"
# A speed-ceiling skip interval of 2^31 (parameter 33), then interrupts.
seed fuzz_device skip_interval_limit "00 00  03 00 00 21 dc 02  06 00 05 00"
echo "seed corpora in $out"
