#!/bin/sh
# SPDX-License-Identifier: MIT
# The default board's EEPROMs through the tool, as the parts answer on the
# bus: a write's first bytes are the address pointer, reads go on from it
# and wrap at the end of memory, the 4 KiB part takes two pointer bytes, and
# a part in its write cycle does not acknowledge.
set -eu
TAV=$1 SIM=$2
. "$(dirname "$0")/lib.sh"
# A write cycle of 200 ms: long enough that no scheduling delay ends it
# before the next command comes.
under_sim --boards 1 --eeprom-write-ms 200

# wait_for ADDR: polls the part until it acknowledges again.
wait_for() {
    tries=0
    while :; do
        run i2c read 0 "$1" 0 1 -x
        [ "$status" -ne 0 ] && [ "$tries" -lt 100 ] || break
        tries=$((tries + 1))
        sleep 0.01
    done
}

# The first two pages of the 24C02 at 0x50 hold their own offsets (eeprom
# write polls for the acknowledge after each page), and so does the last.
i=0 octal=""
while [ "$i" -lt 16 ]; do octal="$octal\\$(printf '%03o' "$i")"; i=$((i + 1)); done
# shellcheck disable=SC2059
printf "$octal" >"$scratch/offsets"
run eeprom write -t 24c02 0 0x50 --write-time 1000 -d "$scratch/offsets"
expect_status 0
run i2c write 0 0x50 0xf8 0xf8 0xf9 0xfa 0xfb 0xfc 0xfd 0xfe 0xff
expect_status 0
wait_for 0x50

# One byte written with no register bytes is the pointer.
run i2c transfer 0 w1@0x50 0x05
expect_status 0
run i2c transfer 0 r2@0x50
expect_out "0x05 0x06"
run i2c read 0 0x50 0 1 --reg-len 0 -x
expect_out "0x07"

# A sequential read wraps from the last byte to the first.
run i2c read 0 0x50 0xfe 4 -x
expect_out "0xfe 0xff 0x00 0x01"

# The 4 KiB part: a write with one register byte 0x01 and data 23 AA BB
# is the pointer 0x0123 and the data AA BB.
run i2c write 0 0x51 0x01 0x23 0xaa 0xbb
expect_status 0
# Its write cycle: right after the write the part is busy.
run i2c read 0 0x51 0x0123 2 --reg-len 2 -x
expect_status 1
expect_err_has "no device at address"
wait_for 0x51
run i2c read 0 0x51 0x0123 2 --reg-len 2 -x
expect_status 0
expect_out "0xaa 0xbb"
run i2c read 0 0x51 0x0001 1 --reg-len 2 -x
expect_out "0xff"

# The write cycle is why eeprom write polls: without polling or waiting, the
# second page meets a part that does not acknowledge.
run eeprom write -t 24c02 0 0x50 --no-poll --write-time 0 -d "$scratch/offsets"
expect_status 1
expect_err_has "writing at 0x0008"
expect_err_has "no device at address"

# A part whose write cycle outlasts --write-time: named, with the offset.
wait_for 0x50
run eeprom write -t 24c02 0 0x50 --write-time 20 -d "$scratch/offsets"
expect_status 1
expect_err_has "the EEPROM at 0x50 did not acknowledge within 20 ms of the write at 0x0000"

finish
