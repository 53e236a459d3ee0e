#!/bin/sh
# SPDX-License-Identifier: MIT
# I2C through the tool: the scan grid and its forms, dumps, numbers as
# i2c-tools reads them, combined transfers, files, failures.
set -eu
TAV=$1 SIM=$2
. "$(dirname "$0")/lib.sh"
# 0x50 and 0x51 on port 0 are FRAMs here, so that writes of any length read
# back as written at once: this is about the tool; wire_level.sh has the
# EEPROMs' own ways.
under_sim --boards 1 --eeprom 1:0x03:256 --fram 0:0x50:256 --fram 0:0x51:4096

grid_head="     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f"
# Port 0 of the virtual board: memories at 0x50 and 0x51, a sensor at 0x68.
# The reserved addresses are not shown unless -a asks for them.
run i2c scan 0
expect_status 0
expect_err_empty
expect_out "$grid_head
00:                         -- -- -- -- -- -- -- --
10: -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- --
20: -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- --
30: -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- --
40: -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- --
50: 50 51 -- -- -- -- -- -- -- -- -- -- -- -- -- --
60: -- -- -- -- -- -- -- -- 68 -- -- -- -- -- -- --
70: -- -- -- -- -- -- -- --"

# A range, the address list and JSON show only what lies inside it; port 1
# has a device at the reserved 0x03, found only with -a.
run i2c scan 0 0x51 0x60
expect_status 0
expect_out "$grid_head
00:
10:
20:
30:
40:
50:    51 -- -- -- -- -- -- -- -- -- -- -- -- -- --
60: --
70:"
run i2c scan 0 81 104 -L
expect_status 0
expect_out "0x51
0x68"
run i2c scan 1 --json
expect_status 0
expect_json "d == {'port': 1, 'first': 8, 'last': 119, 'addresses': [80]}"
run i2c scan 1 -a --json
expect_status 0
expect_json "d['first'] == 0 and d['last'] == 127 and d['addresses'] == [3, 80]"
run i2c scan 1 -a -L 0 0x10
expect_out "0x03"

run i2c list
expect_status 0
expect_out "port 0	SIM0001	3 devices
port 1	SIM0001	2 devices"

# Numbers: plain digits are decimal, 0x is hexadecimal, for addresses,
# registers, data and counts alike. A page written as text (up to 10 bytes)
# and as a block, then read back.
run i2c write 0 80 16 72 101 108 108 111 0 0x7f 10 255 32
expect_status 0
expect_out ""
run i2c write 0 0x50 0x1c 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20
expect_status 0
run i2c read 0 0x50 0x10 4 --raw
expect_status 0
expect_out "0x48 0x65 0x6c 0x6c"
run i2c read 0 80 16 0x4 --json
expect_status 0
expect_json "d == {'port': 0, 'address': 80, 'register': 16, 'register_length': 1, 'data': [72, 101, 108, 108]}"

# Rows are aligned to 16 and labelled with the register; cells outside the
# read stay blank; the text column is i2cdump's: '.' for 0x00 and 0xff, '?'
# for the other bytes that do not print.
run i2c read 0 0x50 0x0e 0x22
expect_status 0
expect_err_empty
first_row="00: $(printf '%42s' '')ff ff    $(printf '%14s' '').."
expect_out "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f    0123456789abcdef
$first_row
10: 48 65 6c 6c 6f 00 7f 0a ff 20 ff ff 01 02 03 04    Hello.??. ..????
20: 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13 14    ????????????????"

# The 4 KiB memory (2-byte registers): a long read in one piece; a read
# with no register bytes continues where the last transfer ended.
run i2c write 0 0x51 0x0ffe --reg-len 2 0xaa 0xbb
expect_status 0
run i2c read 0 0x51 0x0800 2048 --reg-len 2 --raw
expect_status 0
expect_err_empty
[ "$(printf '%s\n' "$out" | wc -w)" -eq 2048 ] || fail "not 2048 bytes"
case "$out" in *" 0xaa 0xbb") ;; *) fail "the last two bytes are not 0xaa 0xbb" ;; esac
run i2c read 0 0x51 0x0ff0 16 --reg-len 2
expect_status 0
expect_out_has "0ff0: ff ff ff ff ff ff ff ff ff ff ff ff ff ff aa bb"
run i2c read 0 0x50 0x10 2 -x
run i2c read 0 0x50 0 2 -x --reg-len 0
expect_status 0
expect_out "0x6c 0x6c"

# i2ctransfer's syntax: a register-address write then a read of the same
# device; a read at the pointer; a lone write whose first byte(s) are the
# register (-l says how many).
# messages | what is printed
while IFS='|' read -r messages printed; do
    [ -n "$messages" ] || continue
    # shellcheck disable=SC2086
    run i2c transfer 0 $messages
    expect_status 0
    expect_out "$printed"
done <<'CASES'
w1@0x50 0x10 r4|0x48 0x65 0x6c 0x6c
w1@80 16 r2@80|0x48 0x65
w2@0x51 0x0f 0xfe r2|0xaa 0xbb
w0@0x50 r2|0x6c 0x6c
r2@0x50|0x6f 0x00
w3@0x50 0x40 0x11 0x22|
w1@0x50 0x40 r2|0x11 0x22
w4@0x51 0x01 0x00 0x33 0x44 -l 2|
w2@0x51 0x01 0x00 r2|0x33 0x44
CASES

# i2c-tools habits: i2cget's one byte by default and its word mode, -y
# ignored, i2cset's -m (read-modify-write) and -r (read-back), and
# i2ctransfer's suffixes that fill a message.
# arguments | what is printed
while IFS='|' read -r arguments printed; do
    [ -n "$arguments" ] || continue
    # shellcheck disable=SC2086
    run $arguments
    expect_status 0
    expect_out "$printed"
done <<'CASES'
i2c read 0 0x50 0x10|0x48
i2c read -y 0 0x50 0x11 1|0x65
i2c read -w 0 0x50 0x10|0x6548
i2c read --word 0 0x50 0x10 2|0x6548
i2c read -w --json 0 0x50 0x10|{"port":0,"address":80,"register":16,"register_length":1,"data":[72,101],"word":25928}
i2c write 0 0x50 0x60 0xa5|
i2c write -m 0x0f 0 0x50 0x60 0x3c|
i2c read 0 0x50 0x60|0xac
i2c write -r 0 0x50 0x61 0x42|Value 0x42 written, readback matched
i2c write -m 0xf0 -r 0 0x50 0x61 0x17|Value 0x12 written, readback matched
i2c write -r 0 0x50 0x62 1 2 3|3 bytes written, readback matched
i2c transfer 0 w5@0x50 0x70 0x01+|
i2c read -x 0 0x50 0x70 4|0x01 0x02 0x03 0x04
i2c transfer 0 w4@0x50 0x70 0xaa=|
i2c read -x 0 0x50 0x70 4|0xaa 0xaa 0xaa 0x04
i2c transfer 0 w17@0x50 0x70 0xff-|
i2c transfer 0 w1@0x50 0x7e r4|0xf1 0xf0 0xff 0xff
i2c transfer 0 w4@0x50 0x80 0xfe+|
i2c read -x 0 0x50 0x80 3|0xfe 0xff 0x00
CASES

# The sensor's identity register (0x0f, 0x5a) ignores writes: i2cset's
# warning, and a failure.
run i2c write -r 0 0x68 0x0f 0x42
expect_status 1
expect_out ""
expect_err_has "tav: i2c write 0 0x68 0x0f: Warning - data mismatch - wrote 0x42, read back 0x5a"
run i2c write -r 0 0x68 0x0e 1 2 3
expect_status 1
expect_err_has "Warning - data mismatch - wrote 0x02, read back 0x5a (byte 2 of 3)"
run i2c write -r 0 0x23 0x0f 0x42
expect_status 1
expect_err_has "tav: i2c write 0 0x23 0x0f: board error 0x05"
run i2c write -m 0x0f 0 0x23 0x0f 0x42
expect_status 1
expect_err_has "tav: i2c write 0 0x23 0x0f: Error: Failed to read old value: board error 0x05"

# -v tells each exchange as i2ctransfer -v tells its messages.
run -v i2c transfer 0 w1@0x50 0x10 r4
expect_status 0
expect_out "0x48 0x65 0x6c 0x6c"
expect_err_has "tav: i2c 0: msg 0: addr 0x50, write, len 1, buf 0x10; msg 1: addr 0x50, read, len 4, buf 0x48 0x65 0x6c 0x6c"
run -v i2c read 0 0x50 0 2 -l 0 --raw
expect_err_has "tav: i2c 0: msg 0: addr 0x50, read, len 2, buf"
run -v i2c write 0 0x51 0x0ffe --reg-len 2 0xaa 0xbb
expect_err_has "tav: i2c 0: msg 0: addr 0x51, write, len 4, buf 0x0f 0xfe 0xaa 0xbb"
run -v i2c read 0 0x23 0x10 4
expect_err_has "tav: i2c 0: msg 0: addr 0x23, write, len 1, buf 0x10; msg 1: addr 0x23, read, len 4: failed: board error 0x05 (NACK): no device at address"
run -v i2c scan 0
expect_err_has "tav: i2c 0: scan: 0x50 0x51 0x68"
run -v gpio write B 9 1
expect_err_has "tav: gpio B9: write 1"
run -v gpio config B 9
expect_err_has "tav: gpio B9: config: mode out1 (10), value 1"

# Files: -o writes the raw bytes, -d sends a file's bytes.
printf 'TAV image\n' >"$scratch/image"
run i2c write 0 0x50 0x80 -d "$scratch/image"
expect_status 0
run i2c read 0 0x50 0x80 10 -o "$scratch/back"
expect_status 0
expect_out ""
helper cmp -s "$scratch/image" "$scratch/back" || fail "the file read back differs from the one written"
run i2c read 0 0x50 0x80 3 -o -
expect_out "TAV"

# Data that cannot be written to standard output is a failure, never lost
# in silence.
while read -r arguments; do
    [ -n "$arguments" ] || continue
    # shellcheck disable=SC2086
    run_full $arguments
    expect_status 1
    expect_err_has "tav: cannot write standard output: No space left on device"
done <<'CASES'
i2c read 0 0x50 0 16
i2c read 0 0x50 0 4 -o -
eeprom read -t 24c02 0 0x50
list --json
list
version
ping
i2c scan 0
gpio get A1
raw >P
--help
i2c read --help
i2c help
CASES

# Failures: what failed, then the board's code and message, and a failure
# status, for the text and the block forms.
# arguments | the message
while IFS='|' read -r arguments expected; do
    [ -n "$arguments" ] || continue
    # shellcheck disable=SC2086
    run $arguments
    expect_status 1
    expect_err_has "$expected"
    expect_out ""
done <<'CASES'
i2c read 0 0x23 0x10 4|tav: i2c read 0 0x23 0x10: board error 0x05 (NACK): no device at address
i2c read 0 0x23 0 64|tav: i2c read 0 0x23 0x00: board error 0x05 (NACK): no device at address
i2c read 0 0x23 0 4 -l 0|tav: i2c read 0 0x23: board error 0x05
i2c read 0 0x23 0x10 4 -l 2|tav: i2c read 0 0x23 0x0010: board error 0x05
i2c write 0 0x23 0 1|tav: i2c write 0 0x23 0x00: board error 0x05 (NACK): no device at address
i2c transfer 0 w1@0x23 0x10 r2|tav: i2c transfer 0 0x23 0x10: board error 0x05
i2c scan 7|tav: i2c scan 7: board error 0x03 (NO_PORT): no such port
i2c speed 0 5M|tav: i2c speed 0 5000000: board error 0x09
gpio read A 200|tav: gpio read A200: board error 0x04 (NO_PIN): no such pin
gpio get A1 A200|tav: gpio get A200: board error 0x04 (NO_PIN): no such pin
gpio mode A 200 in1|tav: gpio mode A200: board error 0x04
raw >Q|tav: raw: board error 0x01 (UNKNOWN_COMMAND): unknown command
CASES
run i2c speed 0 400k
expect_status 0
expect_out ""
run i2c speed 0 0x61a80
expect_status 0

# Octal as i2c-tools reads it: 0120 is 0x50, 020 is 0x10.
run i2c read 0 0120 020 2 --raw
expect_status 0
expect_out "0x48 0x65"

finish
