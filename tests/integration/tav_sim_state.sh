#!/bin/sh
# Every tav-sim run starts with fresh boards; --state-dir carries the I2C
# memories from one run to the next, per board serial, and a file of the
# wrong size is left out with a warning.
set -u
sim="$1" tav="$2"
failures=0
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
work=$(mktemp -d "${TMPDIR:-/tmp}/tav_sim_state.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT

read_byte() {  # SIM-OPTIONS... : the byte at 0x10 of the 24C02 at 0x50
    "$sim" "$@" -- "$tav" i2c read 0 0x50 0x10 1 -x 2>"$work/err"
}

"$sim" -- "$tav" i2c write 0 0x50 0x10 0xab || fail "write without a state folder"
[ "$(read_byte)" = "0xff" ] || fail "a new run is not fresh: $(read_byte)"

"$sim" --state-dir "$work/state" -s SIMA -s SIMB -- "$tav" -s SIMB i2c write 0 0x50 0x10 0xab ||
    fail "write with a state folder"
[ -f "$work/state/SIMB/i2c-0-0x50.bin" ] || fail "no image saved: $(ls -R "$work/state")"
[ "$(wc -c <"$work/state/SIMB/i2c-0-0x50.bin")" -eq 256 ] || fail "the image is not 256 bytes"
[ "$(read_byte --state-dir "$work/state" -s SIMB)" = "0xab" ] || fail "the image was not loaded"
[ "$(read_byte --state-dir "$work/state" -s SIMA)" = "0xff" ] || fail "another board's image was loaded"
[ "$(read_byte)" = "0xff" ] || fail "a run without the folder is not fresh"

head -c 100 /dev/zero >"$work/state/SIMB/i2c-0-0x50.bin"
[ "$(read_byte --state-dir "$work/state" -s SIMB)" = "0xff" ] || fail "a short image was loaded"
grep -q "holds 100 bytes" "$work/err" || fail "no warning for the short image: $(cat "$work/err")"

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "state folder: all passed"
