#!/bin/sh
# SPDX-License-Identifier: MIT
# EEPROM images: written page by page and verified, read back to a file,
# compared; a geometry given in full; pages in the trace; a verify that
# finds differences; failures with their hints. (Every part by name:
# eeprom_parts.sh.)
set -eu
TAV=$1 SIM=$2
. "$(dirname "$0")/lib.sh"
under_sim --boards 1

# An image of 256 distinct bytes, and the first 20 of it.
i=0 octal=""
while [ "$i" -lt 256 ]; do octal="$octal\\$(printf '%03o' "$i")"; i=$((i + 1)); done
# shellcheck disable=SC2059
printf "$octal" >"$scratch/image"
helper head -c 20 "$scratch/image" >"$scratch/short"

run eeprom write -t 24c02 0 0x50 -d "$scratch/image"
expect_status 0
expect_out ""
run eeprom read -t 24c02 0 0x50 -o "$scratch/back"
expect_status 0
helper cmp -s "$scratch/image" "$scratch/back" || fail "the EEPROM read back differs from the image"
run eeprom verify -t 24c02 0 80 -d "$scratch/image"
expect_status 0
run eeprom read -t 24c02 0 0x50
expect_out_has "70: 70 71 72 73 74 75 76 77 78 79 7a 7b 7c 7d 7e 7f    pqrstuvwxyz{|}~?"
expect_out_has "f0: f0 f1 f2 f3 f4 f5 f6 f7 f8 f9 fa fb fc fd fe ff    ???????????????."

# A byte changed behind the image's back: the offset and both values.
run i2c write 0 0x50 0x10 0
sleep 0.01  # the part's write cycle (5 ms)
run eeprom verify -t 24c02 0 0x50 -d "$scratch/image"
expect_status 1
expect_err_has "verify failed: 1 of 256 bytes differ from '$scratch/image': 0x0010 (file 0x10, EEPROM 0x00)"

# The geometry in full, without a part name: the 4 KiB EEPROM with its 2
# address bytes.
run eeprom write 0 0x51 --size 4096 --page 32 --address-bytes 2 -d "$scratch/image"
expect_status 0
run i2c read 0 0x51 0x00fe 2 --reg-len 2 -x
expect_out "0xfe 0xff"

# Each page is its own write, split at page boundaries (8 bytes on a
# 24c02): 20 bytes from 0 go as 8 + 8 + 4.
# Writes up to 10 bytes travel as text lines, longer ones as blocks of type 2.
count_writes() {
    printf '%s\n' "$err" | grep -c -e "sent:.*|>I|0|W|" -e "sent:     01 3e 42 02 " || true
}
if trace_available; then
    run -vv eeprom write -t 24c02 0 0x50 -d "$scratch/short"
    expect_status 0
    [ "$(count_writes)" -eq 3 ] || fail "$(count_writes) writes, expected 3"
    run -vv eeprom write --size 256 --page 16 --address-bytes 1 0 0x50 --no-verify -d "$scratch/short"
    expect_status 0
    [ "$(count_writes)" -eq 2 ] || fail "$(count_writes) writes with 16-byte pages, expected 2"
fi

# -v on a whole 256-byte write: one short line per exchange (32 page writes,
# each with the acknowledge poll that finds the part back, and the
# read-back; the polls the part refuses during its write cycle come on top),
# no report dumps.
run -v eeprom write -t 24c02 0 0x50 -d "$scratch/image"
expect_status 0
expect_err_has "tav: i2c 0: msg 0: addr 0x50, write, len 9, buf 0x00 0x00 0x01 0x02 0x03 0x04 0x05 0x06 0x07"
expect_err_has "tav: i2c 0: msg 0: addr 0x50, write, len 1, buf 0xf8; msg 1: addr 0x50, read, len 1, buf 0xf8"
expect_err_has "tav: i2c 0: msg 0: addr 0x50, write, len 1, buf 0x00; msg 1: addr 0x50, read, len 256, buf 0x00 0x01 0x02 0x03 0x04 0x05 0x06 0x07 0x08 0x09 0x0a 0x0b 0x0c 0x0d 0x0e 0x0f ... (240 more)"
expect_err_lacks "sent:"
lines=$(printf '%s\n' "$err" | grep "^tav: i2c 0: " | grep -vc "failed: board error 0x05")
[ "$lines" -eq 65 ] || fail "$lines exchange lines, expected 65"
widest=$(printf '%s\n' "$err" | awk '{ if (length($0) > w) w = length($0) } END { print w }')
[ "$widest" -le 200 ] || fail "a line of $widest characters"

# A part that never acknowledges: the write fails with a sentence.
run eeprom write -t 24c02 0 0x33 -d "$scratch/short"
expect_status 1
expect_err_has "tav: eeprom write 0 0x33: writing at 0x0000 (device 0x33, register 0x00): board error 0x05 (NACK): no device at address"
expect_err_lacks "geometry"

# A part or a geometry that does not fit the part there: past the first
# 64 KiB the read goes to 0x51, which port 1 does not have; the failure
# comes with a hint.
while IFS='|' read -r geometry expected; do
    # shellcheck disable=SC2086
    run eeprom read $geometry 1 0x50
    expect_status 1
    expect_err_has "reading at 0x10000 (device 0x51, register 0x0000): board error 0x05 (NACK): no device at address; $expected"
done <<'CASES'
--size 65537 --page 64 --address-bytes 2|is the geometry right? --size 65537 takes 2 address bytes and devices 0x50 to 0x51
-t 24c1024|is the part right? -t 24c1024 takes 2 address bytes and devices 0x50 to 0x51
CASES

finish
