# SPDX-License-Identifier: MIT
# shellcheck shell=sh
# Helpers of the tav-i2cdev tests. Source it after setting BRIDGE, SIM, TAV:
#   . "$(dirname "$0")/lib.sh"
# A test script calls under_sim first to run itself under one tav-sim, so
# that what the clients wrote to the virtual boards can be read back after.
# shellcheck source=SCRIPTDIR/../lib/shell.sh
. "$(dirname "$0")/../lib/shell.sh"

# The EEPROMs without their write cycle: a client here reads back at once
# what it wrote, where a real part (and tav-sim by default) would refuse its
# address for up to 5 ms.
under_sim() {
    if [ -z "${TAV_I2CDEV_TEST_UNDER_SIM:-}" ]; then
        TAV_I2CDEV_TEST_UNDER_SIM=1 exec "$SIM" --eeprom-write-ms 0 "$@" -- "$0" "$BRIDGE" "$SIM" "$TAV" "$CLIENT"
    fi
    make_scratch tav-i2cdev-test
}

# run COMMAND ARGS...: runs a command, keeping its stdout, stderr and status.
run() { run_command "$@"; }

# bridge ARGS...: runs tav-i2cdev with ARGS.
bridge() { run "$BRIDGE" "$@"; }

# Put before programs of others run under the bridge: under a sanitized
# tav-sim every child has the ASan runtime preloaded, and programs not built
# for it (python3, i2c-tools, the shell) fail its leak check at exit.
foreign="env ASAN_OPTIONS=${ASAN_OPTIONS:-}:detect_leaks=0"

# holds SERIAL PORT ADDR REG BYTES: the device holds BYTES ("0x.. 0x..")
# from REG on, read through the tav tool outside the bridge.
holds() {
    saved_last=$last saved_out=$out saved_err=$err saved_status=$status
    run "$TAV" -s "$1" i2c read --raw "$2" "$3" "$4" "$(echo "$5" | wc -w)"
    [ "$status" -eq 0 ] && [ "$out" = "$5" ] ||
        fail "$1 port $2 device $3 at $4 holds '$out', expected '$5'"
    last=$saved_last out=$saved_out err=$saved_err status=$saved_status
}
