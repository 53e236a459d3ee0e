#!/bin/sh
# SPDX-License-Identifier: MIT
# A short tour of the tav tool.
#   demo.sh BUILD_DIR
# With a real board attached the tour only reads: it never writes to devices
# it does not know. Otherwise it runs on two virtual boards, as one script
# under one tav-sim, so that the boards, and what is written to them, last
# from the first command to the last.
set -eu
build=${1:?usage: demo.sh BUILD_DIR}
build=$(cd "$build" && pwd)
tav="$build/tools/tav/tav"
sim="$build/sim/hidraw/tav-sim"
for tool in "$tav" "$sim"; do
    [ -x "$tool" ] || { echo "demo.sh: $tool is missing; run 'make build' first" >&2; exit 1; }
done

step() {
    printf '\n$ tav %s\n' "$*"
    "$tav" "$@"
}

if [ -z "${TAV_DEMO_UNDER_SIM:-}" ]; then
    if "$tav" list >/dev/null 2>&1; then
        echo "A board is attached: a read-only tour on it."
        step list
        step ping
        step version
        step i2c scan 0
        exit 0
    fi
    echo "No board attached: the tour runs on two virtual boards (tav-sim)."
    export TMPDIR="$build"
    TAV_DEMO_UNDER_SIM=1 exec "$sim" --boards 2 --serial DEMO-0001 --serial DEMO-0002 -- "$0" "$build"
fi

step list
step ping
step -i 2 version
step i2c list
step i2c scan 0
step i2c write 0 0x50 0x00 84 65 86 32 100 101 109 111  # one 8-byte page of the 24C02
# The 24C02 stores a page in up to 5 ms and acknowledges nothing meanwhile
# (tav eeprom write polls for it; a bare write does not).
sleep 0.02
step i2c read 0 0x50 0x00 32
step i2c transfer 0 w1@0x50 0x00 r8
printf '\n$ tav i2c read 0 0x23 0 4    (nothing answers at 0x23)\n'
"$tav" i2c read 0 0x23 0 4 2>&1 || echo "(exit status $?)"
head -c 256 /dev/urandom >"$build/demo-eeprom.bin"
step eeprom write -t 24c02 0 0x50 -d "$build/demo-eeprom.bin"
step eeprom verify -t 24c02 0 0x50 -d "$build/demo-eeprom.bin"
step gpio set B3=1 B4=0
step gpio get B3 B4
step gpio mode C 5 out2 1
step gpio info C
step gpio get B3 --json
printf '\nThe tour ran to its end.\n'
