#!/bin/sh
# SPDX-License-Identifier: MIT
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
run_tty i2c read 0 0x51 0 4089 --reg-len 2 -x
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
run_tty eeprom read -t 24c32 0 0x51 -o /dev/null
expect_status 0
expect_out_has "tav: reading 4096 of 4096 bytes (100%)"

# Ctrl-C during a long EEPROM write (about 2.5 s: 128 pages of 32 bytes, a
# fixed 20 ms wait after each): the progress line is cleared, where the
# write stopped is said, and the status is 130. Every page before that
# offset is written whole.
helper head -c 4096 /dev/urandom >"$scratch/image"
given=${ASAN_OPTIONS:-}
set +e
(sleep 0.6; printf '\003'; sleep 3) | helper script -qec "ASAN_OPTIONS='$given' exec $TAV eeprom write -t 24c32 0 0x51 --no-poll --write-time 20 -d '$scratch/image'" /dev/null >"$scratch/tty"
status=$?
set -e
tty=$(tr '\r' '\n' <"$scratch/tty")
out="$tty" err="" last="tav eeprom write (Ctrl-C on a terminal)"
expect_status 130
stopped=$(printf '%s\n' "$tty" | grep "stopped after" || true)
case $stopped in
    "tav: eeprom write: stopped after "*" of 4096 bytes written (offset 0x"*")") ;;
    *) fail "no 'stopped after N of 4096 bytes written (offset 0x...)' line" ;;
esac
done_bytes=$(printf '%s\n' "$stopped" | sed -n 's/.*stopped after \([0-9]*\) of.*/\1/p')
offset=$(printf '%s\n' "$stopped" | sed -n 's/.*(offset \(0x[0-9a-f]*\)).*/\1/p')
[ "$((offset))" -eq "${done_bytes:-0}" ] || fail "offset $offset is not $done_bytes"
[ "$((done_bytes % 32))" -eq 0 ] && [ "$done_bytes" -gt 0 ] && [ "$done_bytes" -lt 4096 ] ||
    fail "stopped after $done_bytes bytes, not between two pages"
# The line before the message is the erased progress line: blanks only.
before=$(printf '%s\n' "$tty" | grep -B1 "stopped after" | head -1)
[ -z "$(printf '%s' "$before" | tr -d ' ')" ] || fail "the progress line was not cleared: '$before'"
helper head -c "$done_bytes" "$scratch/image" >"$scratch/written"
run eeprom verify -t 24c32 0 0x51 -d "$scratch/written"
expect_status 0

if trace_available; then
    # The reports of a long write are the same on a terminal and off it.
    i=0 numbers=""
    while [ "$i" -lt 1500 ]; do numbers="$numbers\\$(printf '%03o' $((i % 251)))"; i=$((i + 1)); done
    # shellcheck disable=SC2059
    printf "$numbers" >"$scratch/data"
    run_tty -vv i2c write 0 0x51 0x0100 --reg-len 2 -d "$scratch/data"
    expect_status 0
    expect_out_has "tav: writing 1500 of 1500 bytes (100%)"
    printf '%s\n' "$tty" | grep "sent:" >"$scratch/sent-tty"
    run -vv i2c write 0 0x51 0x0100 --reg-len 2 -d "$scratch/data"
    expect_status 0
    printf '%s\n' "$err" | grep "sent:" >"$scratch/sent-pipe"
    helper cmp -s "$scratch/sent-tty" "$scratch/sent-pipe" ||
        fail "the reports sent differ with and without a terminal"
    [ "$(wc -l <"$scratch/sent-pipe")" -ge 24 ] || fail "fewer reports than 1500 bytes need"
    # Each trace line is whole: none is broken by a progress line.
    printf '%s\n' "$tty" | grep -e "sent:" -e "received:" | grep -vq "^tav: " &&
        fail "a trace line does not start a line"
    run i2c read 0 0x51 0x0100 4 --reg-len 2 -x
    expect_out "0x00 0x01 0x02 0x03"
fi

finish
