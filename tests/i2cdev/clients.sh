#!/bin/sh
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

# A client that dies inside a request (umockdev's preload aborts it when the
# bridge resolves an unmapped pointer) does not stop the bridge serving.
bridge -- $foreign sh -c '"$0" badpointer /dev/i2c-0; "$0" rw /dev/i2c-0' "$CLIENT"
expect_status 0
expect_out ""

finish
