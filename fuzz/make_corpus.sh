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

# Sample FIFO: byte 0 = ring size - 1, byte 1 = element size / 4 - 1, then operations
# (00 ReqGive dir n, 04 AckGive kind, 07 ReqTake dir offset n, 09 AckTake kind, 0b MoveTake ...).
seed fuzz_sample_fifo give_take_round "0f 00  00 01 00 0a  04 00  0b 01 00 0a  07 00 00 00 05 01  09 00"
seed fuzz_sample_fifo dual_wrap "0f 01  00 01 00 0d  04 00  0b 01 00 0d  00 01 00 00  03 00 00 05  04 00"
# A give that takes over the reverse data a held reverse take is still reading.
seed fuzz_sample_fifo give_over_held_take \
  "0f 00  00 01 00 0d  04 00  0b 01 00 0d  00 01 00 03  04 00  0b 01 00 03  07 00 00 00 05 01  00 01 00 0d  04 00  09 00"
# An acknowledgement of more than was requested (2-element ring).
seed fuzz_sample_fifo ack_beyond_request "01 00  09 c8 01 00 03  03 00 00 02"
# A move of the giver while its request is outstanding.
seed fuzz_sample_fifo move_past_request "24 00  00 00 00 21  06 01 00 0d"
seed fuzz_sample_fifo negative_slack "07 00  0e c8 01  00 01 00 07  04 00"

# Control FIFO: byte 0 = records - 1, then operations (00 GiveValue dir tag n vals ...).
seed fuzz_ctrl_fifo give_take "0f  00 01 00 0a 00 05 0a 00 00 00 00 00 00  03 01 00  05 01  06 00  07 00 00 05"
seed fuzz_ctrl_fifo negative_record "0f  00 01 ec 00"
seed fuzz_ctrl_fifo negative_slack "07  0b c8 01  00 00 00 05 00 01 02 00 00 00 00 00 00  05 00"

# Converters: type, quality, source rate, destination rate, swap, then Preflight and calls.
seed fuzz_converters linear_up "02 02 0b 0e 00  00 00 04  00  00  00 00  00 00"
seed fuzz_converters sinc_down "00 03 0e 0b 00  00 00 04  00  00  00 00  00 00"
seed fuzz_converters silence_final "01 00 0b 0e 00  00 00 04  c8 00 02 00  00 00 00 00"
seed fuzz_converters wrapped_limit "2e 08 00 19 08 88 00 19"
# Routines: op, then the routine's arguments.
seed fuzz_routines varispeed "02 00 00 04 00 00 40 00 00 20 00"
seed fuzz_routines two_piece_empty "04 00 0a 01 00 00 00 00 01 02 00 00 00 00 00 00 00"
seed fuzz_routines conversions "00 01 00 20  00 00 00 05 00 10"
# Filter: selector byte, then the band and the call's arguments.
seed fuzz_filter design "00 01 00 03 e8 00 02 58 00 03 e8 00 00 00"
seed fuzz_filter plot "01 00 03 00 01 00 03 e8 00 02 58 00 03 e8"
# Device: channels, busses, then operations.
seed fuzz_device fifos "01 00  00 00 00 00 02 00 40 00 02  02 00  03 00 00 06 00 10"
seed fuzz_device transport "01 00  03 00 00 06 c8  06 01 03  06 00 02"
echo "seed corpora in $out"
