#!/bin/sh
# On a terminal (a pseudo-terminal lent by script(1)): progress only for
# long transfers, erased before the data is printed, and the same reports
# on the wire as without a terminal.
set -eu
TAV=$1 SIM=$2
. "$(dirname "$0")/lib.sh"
# A FRAM at 0x51: long writes read back as written (an EEPROM wraps in its page).
under_sim --boards 1 --fram 0:0x51:4096
command -v script >/dev/null 2>&1 || { echo "SKIP: script(1) is missing"; exit 0; }

# A long read shows its progress; the bytes then start a line of their own.
run_tty i2c read 0 0x51 0 4089 --reg-len 2 -r
expect_status 0
expect_out_has "tav: reading 4089 of 4089 bytes (100%)"
printf '%s\n' "$tty" | grep -q "^0xff 0xff 0xff" || fail "the bytes do not start a line"
printf '%s\n' "$tty" | grep "bytes (" | grep -q "0x" && fail "progress and data share a line"

# A short one draws nothing: the dump is all there is.
run_tty i2c read 0 0x50 0 32
expect_status 0
printf '%s\n' "$tty" | grep -q "bytes (" && fail "a progress line for 32 bytes"
printf '%s\n' "$tty" | grep -q "^     0  1  2  3" || fail "the dump's head does not start a line"

# Several transfers make one progress line.
run_tty eeprom read 0 0x51 --size 4096 -o /dev/null
expect_status 0
expect_out_has "tav: reading 4096 of 4096 bytes (100%)"

if trace_available; then
    # The reports of a long write are the same on a terminal and off it.
    i=0 numbers=""
    while [ "$i" -lt 1500 ]; do numbers="$numbers\\$(printf '%03o' $((i % 251)))"; i=$((i + 1)); done
    # shellcheck disable=SC2059
    printf "$numbers" >"$scratch/data"
    run_tty -v i2c write 0 0x51 0x0100 --reg-len 2 -i "$scratch/data"
    expect_status 0
    expect_out_has "tav: writing 1500 of 1500 bytes (100%)"
    printf '%s\n' "$tty" | grep "sent:" >"$scratch/sent-tty"
    run -v i2c write 0 0x51 0x0100 --reg-len 2 -i "$scratch/data"
    expect_status 0
    printf '%s\n' "$err" | grep "sent:" >"$scratch/sent-pipe"
    helper cmp -s "$scratch/sent-tty" "$scratch/sent-pipe" ||
        fail "the reports sent differ with and without a terminal"
    [ "$(wc -l <"$scratch/sent-pipe")" -ge 24 ] || fail "fewer reports than 1500 bytes need"
    # Each trace line is whole: none is broken by a progress line.
    printf '%s\n' "$tty" | grep -e "sent:" -e "received:" | grep -vq "^tav: " &&
        fail "a trace line does not start a line"
    run i2c read 0 0x51 0x0100 4 --reg-len 2 -r
    expect_out "0x00 0x01 0x02 0x03"
else
    echo "SKIP: the library does not trace reports yet"
fi

finish
