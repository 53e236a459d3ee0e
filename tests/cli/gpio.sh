#!/bin/sh
# SPDX-License-Identifier: MIT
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
0x0d 1 out4 (13)
CASES
run gpio mode D 2 analog
expect_status 0
expect_out "0"
run gpio config D 2
expect_out "mode:  analog (30)
value: 0"
run gpio mode D 4 in2
expect_status 0
expect_out "0"
run gpio config D 4
expect_out "mode:  in2 (21)
value: 0"

run gpio pwm A 5 1000 250
expect_status 0
run gpio pwm A 5 off
expect_status 0

# libgpiod's line syntax: set several lines, read them back in the order
# asked, as text and as JSON.
run gpio set E1=1 E2=0 e3=1
expect_status 0
expect_out ""
run gpio get E3 E2 E1
expect_status 0
expect_out "E3=1 E2=0 E1=1"
run gpio get E1 E2 --json
expect_status 0
expect_json "d == {'lines': [{'line': 'E1', 'port': 'E', 'pin': 1, 'value': 1}, {'line': 'E2', 'port': 'E', 'pin': 2, 'value': 0}]}"

# gpio set checks every line before it drives any: a line the board lacks
# or an input stops it with nothing set; --as-output switches inputs.
run gpio write F 5 0
run gpio write F 6 0
run gpio mode F 7 in1
# settings | words the message must hold
while IFS='|' read -r settings expected; do
    [ -n "$settings" ] || continue
    # shellcheck disable=SC2086
    run gpio set $settings
    expect_status 1
    expect_err_has "$expected"
    run gpio get F5 F6
    expect_out "F5=0 F6=0"
done <<'CASES'
F5=1 A200=1 F6=1|tav: gpio set: A200: board error 0x04 (NO_PIN): no such pin; no line was set
F5=1 F7=1 F6=1|tav: gpio set: F7 is an input (in1); --as-output switches it to an output; no line was set
CASES
run gpio config F 7
expect_out_has "mode:  in1 (20)"
run gpio set --as-output F5=1 F7=1
expect_status 0
run gpio get F5 F7
expect_out "F5=1 F7=1"

# gpio write refuses an input just as gpio set does: the pin's mode is
# asked, and nothing that would change the pin is sent (-v tells every
# exchange); --as-output drives it.
run gpio mode F 8 in3
run gpio mode F 9 analog
# pin | words the message must hold | mode after
while IFS='|' read -r pin expected mode; do
    [ -n "$pin" ] || continue
    # shellcheck disable=SC2086
    run -v gpio write F $pin 1
    expect_status 1
    expect_err_has "$expected"
    expect_err_lacks ": write 1"
    run gpio config F "$pin"
    expect_out "mode:  $mode
value: 0"
done <<'CASES'
8|tav: gpio write: F8 is an input (in3); --as-output switches it to an output; the pin was not written|in3 (22)
9|tav: gpio write: F9 is an input (analog); --as-output switches it to an output; the pin was not written|analog (30)
CASES
run gpio write F 200 1
expect_status 1
expect_err_has "tav: gpio write F200: board error 0x04 (NO_PIN): no such pin"
run gpio write --as-output F 8 1
expect_status 0
run gpio config F 8
expect_out "mode:  out1 (10)
value: 1"

# Every pin of a port with its mode and value; the port's 16 pins are all
# found and no more.
run gpio info E
expect_status 0
expect_out_has "port E - 16 pins:"
expect_out_has "	E1	out1	1"
expect_out_has "	E2	out1	0"
expect_out_has "	E15	none	0"
printf '%s\n' "$out" | grep -q "E16" && fail "a pin past the port's last is listed"
run gpio info --json
expect_status 0
expect_json "[p['port'] for p in d['ports']] == list('ABCDEFGH') and all(len(p['pins']) == 16 for p in d['ports']) and d['ports'][4]['pins'][1] == {'line': 'E1', 'pin': 1, 'mode': 'out1', 'mode_number': 10, 'value': 1} and d['ports'][3]['pins'][2]['mode'] == 'analog'"

# The board refuses a pin it does not have, with its code and message.
run gpio read A 200
expect_status 1
expect_err_has "tav: gpio read A200: board error 0x04 (NO_PIN): no such pin"

finish
