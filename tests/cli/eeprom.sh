#!/bin/sh
# EEPROM images: written page by page and verified, read back to a file,
# compared; the 24C04..24C16 scheme of memory beyond 256 bytes at the next
# device addresses; a file too long; a verify that finds differences.
set -eu
TAV=$1 SIM=$2
. "$(dirname "$0")/lib.sh"
under_sim --boards 1 --eeprom 0:0x54:512

# An image of 256 distinct bytes, and the first 20 of it.
i=0 octal=""
while [ "$i" -lt 256 ]; do octal="$octal\\$(printf '%03o' "$i")"; i=$((i + 1)); done
# shellcheck disable=SC2059
printf "$octal" >"$scratch/image"
helper head -c 20 "$scratch/image" >"$scratch/short"

run eeprom write 0 0x50 -i "$scratch/image"
expect_status 0
expect_out ""
run eeprom read 0 0x50 -o "$scratch/back"
expect_status 0
helper cmp -s "$scratch/image" "$scratch/back" || fail "the EEPROM read back differs from the image"
run eeprom verify 0 80 -i "$scratch/image"
expect_status 0
run eeprom read 0 0x50
expect_out_has "f0: f0 f1 f2 f3 f4 f5 f6 f7 f8 f9 fa fb fc fd fe ff    ................"

# A byte changed behind the image's back: the offset and both values.
run i2c write 0 0x50 0x10 0
sleep 0.01  # the part's write cycle (5 ms)
run eeprom verify 0 0x50 -i "$scratch/image"
expect_status 1
expect_err_has "verify failed: 1 of 256 bytes differ from '$scratch/image': 0x0010 (file 0x10, EEPROM 0x00)"

# A 24C04: 512 bytes with 1 address byte, the second half at the next
# device address (its block-select bit).
cat "$scratch/image" "$scratch/image" >"$scratch/double"
run eeprom write 0 0x54 --size 512 -i "$scratch/double"
expect_status 0
run i2c read 0 0x55 0xfe 2 -r
expect_out "0xfe 0xff"

# The 4 KiB EEPROM takes 2 address bytes by default from its size on.
run eeprom write 0 0x51 --size 4096 -i "$scratch/image"
expect_status 0
run i2c read 0 0x51 0x00fe 2 --reg-len 2 -r
expect_out "0xfe 0xff"

# Each page is its own write, split at page boundaries (8 bytes by
# default for 256 bytes): 20 bytes from 0 go as 8 + 8 + 4.
# Writes up to 10 bytes travel as text lines, longer ones as blocks of type 2.
count_writes() {
    printf '%s\n' "$err" | grep -c -e "sent:.*|>I|0|W|" -e "sent:     01 3e 42 02 " || true
}
if trace_available; then
    run -v eeprom write 0 0x50 -i "$scratch/short"
    expect_status 0
    [ "$(count_writes)" -eq 3 ] || fail "$(count_writes) writes, expected 3"
    run -v eeprom write 0 0x50 --page 16 --no-verify -i "$scratch/short"
    expect_status 0
    [ "$(count_writes)" -eq 2 ] || fail "$(count_writes) writes with 16-byte pages, expected 2"
else
    echo "SKIP: the library does not trace reports yet"
fi

# A part that never acknowledges: the write fails with a sentence.
run eeprom write 0 0x33 -i "$scratch/short"
expect_status 1
expect_err_has "writing at 0x0000: board error 0x05: no device at address"

finish
