#!/bin/sh
# SPDX-License-Identifier: MIT
# i2c-tools, unmodified, on the bridge's nodes: the listing, scans, byte and
# block access, dumps, combined transfers and a shape the board cannot carry.
# Each write is checked in the virtual board's devices afterwards.
set -eu
BRIDGE=$1 SIM=$2 TAV=$3 CLIENT=${4:-}
. "$(dirname "$0")/lib.sh"
under_sim --serial SIMA001 --serial SIMB002
export PATH="/usr/sbin:/sbin:$PATH"

bridge -- $foreign i2cdetect -l
expect_status 0
expect_out "$(printf 'i2c-0\ti2c       \tTAV SIMA001 port 0              \tI2C adapter
i2c-1\ti2c       \tTAV SIMA001 port 1              \tI2C adapter
i2c-2\ti2c       \tTAV SIMB002 port 0              \tI2C adapter
i2c-3\ti2c       \tTAV SIMB002 port 1              \tI2C adapter')"

grid="     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f
00:                         -- -- -- -- -- -- -- -- 
10: -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- 
20: -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- 
30: -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- 
40: -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- 
50: 50 51 -- -- -- -- -- -- -- -- -- -- -- -- -- -- 
60: -- -- -- -- -- -- -- -- 68 -- -- -- -- -- -- -- 
70: -- -- -- -- -- -- -- --                         "
# Quick writes (answered from the bus scan) and read-byte probes by default;
# -r reads a byte everywhere.
bridge -- $foreign i2cdetect -y 0
expect_status 0
expect_out "$grid"
bridge -- $foreign i2cdetect -y -r 2
expect_status 0
expect_out "$grid"
bridge -- $foreign i2cdetect -y -q 1
expect_status 0
expect_out_has "50: 50 -- --"

# The done-when line: a byte written, read back by i2cget in the same run.
bridge -- $foreign sh -c 'i2cset -y 0 0x50 0x10 0xab && sleep 0.01 && i2cget -y 0 0x50 0x10'
expect_status 0
expect_out "0xab"
holds SIMA001 0 0x50 0x10 "0xab"

# Word access (low byte first on the wire) and an I2C block write, on the
# second board's first port.
bridge -- $foreign sh -c 'i2cset -y 2 0x50 0x20 0x1234 w && i2cget -y 2 0x50 0x20 w && i2cset -y 2 0x50 0x30 0xde 0xad 0xbe i'
expect_status 0
expect_out "0x1234"
holds SIMB002 0 0x50 0x20 "0x34 0x12"
holds SIMB002 0 0x50 0x30 "0xde 0xad 0xbe"
holds SIMA001 0 0x50 0x20 "0xff 0xff"

# i2cdump by bytes and by I2C blocks, over what was written.
bridge -- $foreign i2cdump -y -r 0x10-0x1f 0 0x50 b
expect_status 0
expect_out "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f    0123456789abcdef
10: ab ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff    ?..............."
bridge -- $foreign i2cdump -y -r 0x30-0x3f 2 0x50 i
expect_status 0
expect_out_has "30: de ad be ff ff ff ff ff ff ff ff ff ff ff ff ff    ???............."

# i2ctransfer: a write with its register address, then the done-when read
# (register address, repeated start, four bytes).
bridge -- $foreign sh -c 'i2ctransfer -y 0 w5@0x50 0x40 0x01 0x02 0x03 0x04 && i2ctransfer -y 0 w1@0x50 0x40 r4'
expect_status 0
expect_out "0x01 0x02 0x03 0x04"
holds SIMA001 0 0x50 0x40 "0x01 0x02 0x03 0x04"
# The sensor's identity register.
bridge -- $foreign i2ctransfer -y 0 w1@0x68 0x0f r1
expect_status 0
expect_out "0x5a"

# Shapes the board cannot carry: refused before anything is sent.
bridge -- $foreign i2ctransfer -y 0 w2@0x50 0x48 0x99 w2@0x50 0x49 0x99
expect_status 1
expect_err_has "Operation not supported"
bridge -- $foreign i2ctransfer -y 0 w1@0x50 0x40 r2 r2
expect_status 1
expect_err_has "Operation not supported"
holds SIMA001 0 0x50 0x48 "0xff 0xff"

# Nobody at 0x33: the address is not acknowledged.
bridge -- $foreign i2cget -y 0 0x33 0x00
expect_status 2
expect_err_has "Read failed"
bridge -- $foreign i2ctransfer -y 0 w1@0x33 0x00 r1
expect_status 1
expect_err_has "No such device or address"

finish
