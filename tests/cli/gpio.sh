#!/bin/sh
# GPIO through the tool: levels, PWM, pin modes and their report.
set -eu
TAV=$1 SIM=$2
. "$(dirname "$0")/lib.sh"
under_sim --boards 1

# A written level reads back; the port letter may be given in lower case.
for level in 1 0 1; do
    run gpio write B 3 "$level"
    expect_status 0
    run gpio read b 3
    expect_status 0
    expect_out "$level"
done

# An unconfigured pin reports no mode; a write makes it an output.
run gpio config C 7
expect_status 0
expect_out "mode:  none (1)
value: 0"
run gpio write C 7 1
run gpio config C 7
expect_out "mode:  out1 (10)
value: 1"

# Pin modes by name, token and number; each is reported back by its name.
# mode given | level | mode reported
while read -r mode level reported; do
    run gpio mode D 2 "$mode" "$level"
    expect_status 0
    run gpio config D 2
    expect_status 0
    expect_out "mode:  $reported
value: $level"
done <<'CASES'
out3 1 out3 (12)
O5 0 out5 (14)
11 1 out2 (11)
CASES
run gpio mode D 2 analog
expect_status 0
expect_out "0"
run gpio config D 2
expect_out "mode:  analog (30)
value: 0"
run gpio mode D 4 out2 1
run gpio mode D 4 out2
expect_status 0
expect_out "1"

run gpio pwm A 5 1000 250
expect_status 0
run gpio pwm A 5 off
expect_status 0

# The board refuses a pin it does not have, with its code and message.
run gpio read A 200
expect_status 1
expect_err_has "tav: TAV_GpioRead1 failed: 0x00000004 ("
expect_err_has "): no such pin"
run gpio mode A 200 in1
expect_status 1
expect_err_has "tav: TAV_GpioRead2 failed: 0x00000004 ("

finish
