#!/bin/sh
# SPDX-License-Identifier: MIT
# EEPROMs by part name: every part -t knows, written, verified and read back
# on a virtual part of its size, its last bytes found at its last device
# address; and the command lines that name no part or a wrong one, refused
# before the board is opened.
set -eu
TAV=$1 SIM=$2
. "$(dirname "$0")/lib.sh"

# part | port | address | size | address bytes. 24c02 and 24c32 are the
# virtual board's own parts at 0x50 and 0x51 of port 0; the others are
# added on port 1, each at the first of the addresses it spans.
parts='24c00 1 0x10 16 1
24c01 1 0x11 128 1
24c02 0 0x50 256 1
24c04 1 0x12 512 1
24c08 1 0x14 1024 1
24c16 1 0x18 2048 1
24c32 0 0x51 4096 2
24c64 1 0x20 8192 2
24c128 1 0x21 16384 2
24c256 1 0x22 32768 2
24c512 1 0x23 65536 2
24c1024 1 0x24 131072 2
24c2048 1 0x28 262144 2'
devices=$(printf '%s\n' "$parts" | awk '$2 == 1 { printf "--eeprom %s:%s:%s ", $2, $3, $4 }')
# No write cycle: the largest parts take thousands of pages.
# shellcheck disable=SC2086
under_sim --boards 1 --eeprom-write-ms 0 $devices

# image FILE SIZE SEED: bytes that differ from block to block, so that a
# write landing in the wrong block or page does not read back as right.
image() {
    helper /usr/bin/python3 -c 'import random, sys
sys.stdout.buffer.write(random.Random(int(sys.argv[2])).randbytes(int(sys.argv[1])))' "$2" "$3" >"$1"
}

printf '%s\n' "$parts" >"$scratch/parts"
seed=0
while read -r part port address size address_bytes; do
    seed=$((seed + 1))
    image "$scratch/$part" "$size" "$seed"
    run eeprom write -t "$part" "$port" "$address" -d "$scratch/$part"
    expect_status 0
    expect_err_empty
    run eeprom verify --type "$part" "$port" "$address" -d "$scratch/$part"
    expect_status 0
    run eeprom read -t "$part" "$port" "$address" -o "$scratch/$part.back"
    expect_status 0
    helper cmp -s "$scratch/$part" "$scratch/$part.back" || fail "$part: read back differs from the image"
    # The last two bytes, at the last device address the part spans.
    block=$((address_bytes == 1 ? 256 : 65536))
    last=$((address + (size - 1) / block))
    expected=$(tail -c 2 "$scratch/$part" | od -An -tx1 | awk '{ printf "0x%s 0x%s", $1, $2 }')
    run i2c read -x "$port" "$last" $(((size - 2) % block)) 2 --reg-len "$address_bytes"
    expect_out "$expected"
done <"$scratch/parts"

# The part's own values may be repeated beside -t; the geometry in full
# serves without it.
run eeprom verify -t 24c32 --size 4096 --page 32 --address-bytes 2 0 0x51 -d "$scratch/24c32"
expect_status 0
run eeprom verify --size 4096 --page 32 --address-bytes 2 0 0x51 -d "$scratch/24c32"
expect_status 0

# Refused before the board is opened (-v would say "opened board"), with
# the 4 KiB part untouched: a 256-byte image written there as a 24C02 used
# to change bytes far past its end.
image "$scratch/img256" 256 99
names="24c00, 24c01, 24c02, 24c04, 24c08, 24c16, 24c32, 24c64, 24c128, 24c256, 24c512, 24c1024, 24c2048"
while IFS='|' read -r arguments expected; do
    [ -n "$arguments" ] || continue
    # shellcheck disable=SC2086
    run -v $arguments
    expect_status 2
    expect_err_has "$expected"
    expect_err_lacks "opened board"
    expect_out ""
    run eeprom read -t 24c32 0 0x51 -o "$scratch/now"
    helper cmp -s "$scratch/24c32" "$scratch/now" || fail "the 4 KiB EEPROM changed"
done <<CASES
eeprom write 0 0x51 -d $scratch/img256|eeprom write: name the EEPROM with -t PART ($names), or give its geometry in full: --size N --page N --address-bytes 1|2
eeprom verify 0 0x51 -d $scratch/img256|eeprom verify: name the EEPROM with -t PART ($names)
eeprom read 0 0x51 -o $scratch/out|eeprom read: name the EEPROM with -t PART
eeprom write 0 0x51 --size 4096 -d $scratch/img256|--page and --address-bytes are missing: the geometry is given in full (--size N --page N --address-bytes 1|2), or the part named with -t PART ($names)
eeprom write 0 0x51 --size 4096 --page 32 -d $scratch/img256|--address-bytes is missing
eeprom write 0 0x51 --page 32 --address-bytes 2 -d $scratch/img256|--size is missing
eeprom write 0 0x51 --size 4096 --address-bytes 2 -d $scratch/img256|--page is missing
eeprom write 0 0x51 -t 24c99 -d $scratch/img256|unknown EEPROM part '24c99': one of $names (or give --size, --page and --address-bytes)
eeprom write 0 0x51 -t 24c1025 -d $scratch/img256|a 24c1025 keeps its upper 64 KiB at the device address 4 above the first
eeprom write 0 0x51 -t 24c32 --size 256 -d $scratch/img256|-t 24c32 has 4096 bytes, not --size 256: leave out -t to give a geometry of your own
eeprom write 0 0x51 -t 24c32 --page 64 -d $scratch/img256|-t 24c32 has 32-byte pages, not --page 64
eeprom write 0 0x51 --address-bytes 1 -t 24c32 -d $scratch/img256|-t 24c32 has 2 address bytes, not --address-bytes 1
eeprom write 0 0x51 -t 24c04 -d $scratch/img256|a 24c04 answers at 2 device addresses from a multiple of 2 (its block-select bits are the low address bits): give its first, 0x50, not 0x51
eeprom read 0 0x51 -t 24c2048|a 24c2048 answers at 4 device addresses from a multiple of 4
eeprom write 0 0x51 --type=24c32x -d $scratch/img256|unknown EEPROM part '24c32x'
CASES

# Names are the kernel's, in either case.
run eeprom verify -t 24C32 0 0x51 -d "$scratch/24c32"
expect_status 0

finish
