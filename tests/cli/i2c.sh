#!/bin/sh
# I2C through the tool: the scan grid, dumps, writes read back, failures.
set -eu
TAV=$1 SIM=$2
. "$(dirname "$0")/lib.sh"
under_sim --boards 1

# Port 0 of the virtual board: EEPROMs at 0x50 and 0x51, a sensor at 0x68.
run i2c scan 0
expect_status 0
expect_err_empty
expect_out "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f
00: -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- --
10: -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- --
20: -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- --
30: -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- --
40: -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- --
50: 50 51 -- -- -- -- -- -- -- -- -- -- -- -- -- --
60: -- -- -- -- -- -- -- -- 68 -- -- -- -- -- -- --
70: -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- --"

# A page written as text (up to 10 bytes) and as a block, then read back.
run i2c write 0 0x50 0x10 48 65 6c 6c 6f 00 7f 0a ff 20
expect_status 0
expect_out ""
run i2c write 0 50 1c 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13 14
expect_status 0

run i2c read 0 0x50 0x10 4 --raw
expect_status 0
expect_out "0x48 0x65 0x6c 0x6c"

# Rows are aligned to 16 and labelled with the register; cells outside the
# read stay blank; the text column shows '.' for what is not printable.
run i2c read 0 0x50 0x0e 0x22
expect_status 0
expect_err_empty
first_row="00: $(printf '%42s' '')ff ff    $(printf '%14s' '').."
expect_out "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f    0123456789abcdef
$first_row
10: 48 65 6c 6c 6f 00 7f 0a ff 20 ff ff 01 02 03 04    Hello.... ......
20: 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13 14    ................"

# A long read of the 4 KiB EEPROM (2-byte registers) in one block: without a
# terminal there is no progress line.
run i2c write 0 0x51 0x0ffe --reg-len 2 aa bb
expect_status 0
run i2c read 0 0x51 0x0800 2048 --reg-len 2 --raw
expect_status 0
expect_err_empty
[ "$(printf '%s\n' "$out" | wc -w)" -eq 2048 ] || fail "not 2048 bytes"
case "$out" in *" 0xaa 0xbb") ;; *) fail "the last two bytes are not 0xaa 0xbb" ;; esac
run i2c read 0 0x51 0x0ff0 16 --reg-len 2
expect_status 0
expect_out_has "0ff0: ff ff ff ff ff ff ff ff ff ff ff ff ff ff aa bb"

# On a terminal a long transfer goes in chunks at consecutive registers, with
# a progress line; what arrives is the same. script(1) lends the terminal.
# (Shell builtins where possible: under a sanitized tav-sim every child has
# the ASan runtime preloaded, and some tools fail its leak check at exit.)
if command -v script >/dev/null 2>&1; then
    numbers="" i=1
    while [ "$i" -le 1500 ]; do numbers="$numbers $((i % 251))"; i=$((i + 1)); done
    # shellcheck disable=SC2086
    pattern=$(printf '%02x ' $numbers)
    given=${ASAN_OPTIONS:-}
    set +e
    ASAN_OPTIONS="$given:detect_leaks=0" script -qec \
        "ASAN_OPTIONS='$given' exec $TAV i2c write 0 0x51 0x0100 --reg-len 2 $pattern" \
        /dev/null >"$scratch/tty"
    status=$?
    set -e
    last="i2c write of 1500 bytes on a terminal"
    out="" err=""
    expect_status 0
    grep -qF "tav: writing 1500 of 1500 bytes (100%)" "$scratch/tty" || fail "no progress line"
    run i2c read 0 0x51 0x0100 1500 --reg-len 2 --raw
    expect_status 0
    # shellcheck disable=SC2086
    [ "$out " = "$(printf '0x%02x ' $numbers)" ] || fail "the bytes written on a terminal do not read back"
fi

# No device at an address: the export, its code in hex and words, the
# board's message, and a failure status, for the text and the block forms.
for length in 4 64; do
    run i2c read 0 0x23 0 "$length"
    expect_status 1
    expect_err_has "tav: TAV_I2cRead failed: 0x00000005 (not a code of this library"
    expect_err_has "): no device at address"
    expect_out ""
done
run i2c write 0 0x23 0 01
expect_status 1
expect_err_has "tav: TAV_I2cWrite failed: 0x00000005 ("
run i2c scan 7
expect_status 1
expect_err_has "TAV_I2cScanBus failed: 0x00000003 ("
expect_err_has "): no such port"

run i2c speed 0 400k
expect_status 0
run i2c speed 0
expect_status 0
expect_out "100000"

finish
