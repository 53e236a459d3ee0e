#!/bin/sh
# SPDX-License-Identifier: MIT
# Other clients nobody here wrote, and a plain C one: smbus2 and periphery
# scripts as they run on any Linux I2C bus, read()/write() and every ioctl
# with malformed arguments. What they wrote is checked in the devices.
set -eu
BRIDGE=$1 SIM=$2 TAV=$3 CLIENT=$4
. "$(dirname "$0")/lib.sh"
under_sim
here=$(dirname "$0")

bridge -- $foreign /usr/bin/python3 "$here/smbus2_client.py" 0
expect_status 0
expect_out "byte 0x5a
word 0xbeef
block 0x10 0x20 0x30 0x40 0x50
rdwr 0xc0 0xff 0xee
nack 6"
holds SIM0001 0 0x50 0x30 "0x5a 0xff 0xef 0xbe"
holds SIM0001 0 0x50 0x40 "0x10 0x20 0x30 0x40 0x50"
holds SIM0001 0 0x50 0x48 "0xc0 0xff 0xee"

bridge -- $foreign /usr/bin/python3 "$here/periphery_client.py" /dev/i2c-1
expect_status 0
expect_out "periphery 0x11 0x22 0x33
unsupported 95"
holds SIM0001 1 0x50 0x60 "0x11 0x22 0x33"

bridge -- "$CLIENT" rw /dev/i2c-0
expect_status 0
expect_out ""
holds SIM0001 0 0x50 0x70 "0xc1 0xc2 0xc3"

bridge -- "$CLIENT" bad /dev/i2c-0
expect_status 0
expect_out ""
holds SIM0001 0 0x50 0x84 "0x3c"

# Null, unmapped and read-only buffers: EFAULT, nothing sent, the client
# alive and served.
bridge -- "$CLIENT" buffers /dev/i2c-0
expect_status 0
expect_out ""
holds SIM0001 0 0x50 0x90 "0xff 0xff 0xff 0xff 0x4b"

# A node closed by a raw system call, another opened at its number: what is
# sent on the new descriptor reaches its own port or nothing; the first port
# is untouched. Then a pipe at that number gets its write.
bridge -- "$CLIENT" reopen /dev/i2c-0 /dev/i2c-1
expect_status 0
holds SIM0001 0 0x50 0xa0 "0xff 0xff"
case $out in
"reopened works") holds SIM0001 1 0x50 0xa0 "0x5b 0x5c" ;;
"reopened refused") holds SIM0001 1 0x50 0xa0 "0xff 0xff" ;;
*) fail "unexpected output" ;;
esac
# The same from Python, closing with the system call as libuv does.
bridge -- $foreign /usr/bin/python3 -c '
import ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
fd = os.open("/dev/i2c-0", os.O_RDWR)
assert libc.syscall(3, fd) == 0  # SYS_close on x86-64
other = os.open("/dev/i2c-1", os.O_RDWR)
assert other == fd, (other, fd)
try:
    import fcntl
    fcntl.ioctl(other, 0x0703, 0x50)  # I2C_SLAVE
    os.write(other, bytes([0xa8, 0x6d]))
    print("works")
except OSError as e:
    print("refused", e.errno)
'
expect_status 0
holds SIM0001 0 0x50 0xa8 "0xff"
case $out in
works) holds SIM0001 1 0x50 0xa8 "0x6d" ;;
"refused 9" | "refused 19") holds SIM0001 1 0x50 0xa8 "0xff" ;;
*) fail "unexpected output" ;;
esac

finish
