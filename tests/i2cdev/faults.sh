#!/bin/sh
# SPDX-License-Identifier: MIT
# Boards that answer late or go away under a client.
set -eu
BRIDGE=$1 SIM=$2 TAV=$3 CLIENT=$4
. "$(dirname "$0")/lib.sh"
under_sim --boards 0

# I2C_TIMEOUT sets the board's reply timeout.
run "$SIM" --reply-delay-ms 300 -- "$BRIDGE" -- "$CLIENT" timeout /dev/i2c-0
expect_status 0
expect_out ""

# Unplugged in the middle of a run of reads: ENODEV from then on, and the
# bridge, still serving what needs no board, ends with the client's status.
# Port discovery takes 3 scans (6 reports), 20 reads 40 more.
run "$SIM" --unplug-after 46 -- "$BRIDGE" -- "$CLIENT" unplug /dev/i2c-0
expect_status 0
expect_out ""

# The same in the middle of an i2cdump: the rest of the dump is XX.
run "$SIM" --unplug-after 46 -- "$BRIDGE" -- $foreign /usr/sbin/i2cdump -y 0 0x50 b
expect_status 0
expect_out_has "00: ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff"
expect_out_has "f0: XX XX XX XX XX XX XX XX XX XX XX XX XX XX XX XX"
after_first_xx=$(
    export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
    printf '%s\n' "$out" | sed -n 's/^[0-9a-f]0: \(.\{47\}\).*/\1/p' | tr -s ' ' '\n' | sed '1,/XX/d'
)
printf '%s\n' "$after_first_xx" | grep -q '^[0-9a-f][0-9a-f]$' && fail "a byte read after the board had gone"

finish
