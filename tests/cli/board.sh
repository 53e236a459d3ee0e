#!/bin/sh
# SPDX-License-Identifier: MIT
# Board listing and selection, and the board control commands.
set -eu
TAV=$1 SIM=$2
. "$(dirname "$0")/lib.sh"
# Two boards of two HID interfaces each.
under_sim --boards 2 --interfaces 2 --serial CLI-A1 --serial CLI-B2

# One entry per board, its interfaces under it; commands go to the first.
run list
expect_status 0
first_path=$(printf '%s\n' "$out" | helper sed -n '1,/^$/s/^  interface 0:  //p')
case $first_path in /dev/hidraw*) ;; *) fail "board 1 has no interface 0" ;; esac
expect_out "board 1
  serial:       CLI-A1
  manufacturer: TAV
  product:      TAV I2C/GPIO board
  release:      0x100
  interface 0:  $first_path
  interface 1:  $(printf '%s\n' "$out" | helper sed -n '1,/^$/s/^  interface 1:  //p')

board 2
  serial:       CLI-B2
  manufacturer: TAV
  product:      TAV I2C/GPIO board
  release:      0x100
  interface 0:  $(printf '%s\n' "$out" | helper sed -n '/^board 2/,$s/^  interface 0:  //p')
  interface 1:  $(printf '%s\n' "$out" | helper sed -n '/^board 2/,$s/^  interface 1:  //p')"
[ "$(printf '%s\n' "$out" | grep -c '^  interface [01]:  /dev/hidraw')" -eq 4 ] || fail "not four interfaces"
# Nothing of the library's own listing leaks through.
printf '%s\n' "$out" | grep -q "Device Found" && fail "the raw listing is printed"

run list --json
expect_status 0
expect_json "[b['serial'] for b in d['boards']] == ['CLI-A1', 'CLI-B2'] and d['boards'][1]['position'] == 2 and d['boards'][0]['release'] == 0x100 and [i['number'] for i in d['boards'][1]['interfaces']] == [0, 1] and d['boards'][0]['path'] == d['boards'][0]['interfaces'][0]['path'] and len(set(i['path'] for b in d['boards'] for i in b['interfaces'])) == 4"
# -i 2 is the second board (its first interface), not board 1's second one.
run -i 2 -v ping
expect_status 0
expect_err_has "opened board CLI-B2"
run -i 3 ping
expect_status 1
expect_err_has "no board at position 3 (2 attached)"

run ping
expect_status 0
expect_out "PONG"

run version
expect_status 0
expect_out_has "firmware: 1.0.0"
expect_out_has "hardware: 1.0"
expect_out_has "flat API: 1.1 (build 181023-175459)"
run -s CLI-B2 version --json
expect_status 0
expect_json "d['firmware'] == '1.0.0' and d['hardware'] == '1.0' and d['flat_api'].startswith('1.1') and d['library'] == d['tool']"

# Checked mode: the same answers, each proved by a presence check behind it.
run --checked -vv version
expect_status 0
expect_out_has "firmware: 1.0.0"
expect_err_has ">P"

# Each way of choosing a board reaches it; a board that is not there is named.
for selection in "-s CLI-A1" "-s CLI-B2" "-i 1" "-i 2" "--position=2" "--serial=CLI-B2"; do
    # shellcheck disable=SC2086
    run $selection ping
    expect_status 0
    # shellcheck disable=SC2086
    run ping $selection
    expect_status 0
done
run -s NO-SUCH ping
expect_status 1
expect_err_has "no board with serial number 'NO-SUCH' (attached: CLI-A1, CLI-B2)"
run -s CLI-A1 -i 1 ping
expect_status 2
expect_err_has "not both"

# An empty serial (an unset variable in "-s $SERIAL") names no board: it is
# refused wherever -s stands, before a board is opened, and the first
# board, which it used to choose, is left as it was.
run -i 1 gpio write B 3 0
run -i 1 i2c write 0 0x50 0x20 0x11
for form in before group after long i2c; do
    case $form in
        before) run -v -s "" gpio write B 3 1 ;;
        group) run -v gpio -s "" write B 3 1 ;;
        after) run -v gpio write B 3 1 -s "" ;;
        long) run -v --serial= gpio write B 3 1 ;;
        i2c) run -v i2c write 0 0x50 0x20 0x22 --serial "" ;;
    esac
    expect_status 2
    expect_err_has "a serial must not be empty: -s SERIAL names one board, as 'tav list' shows it"
    expect_err_lacks "opened board"
    run -i 1 gpio read B 3
    expect_out "0"
    run -i 1 i2c read -x 0 0x50 0x20
    expect_out "0x11"
done

# -p: the board at a node, by any name of the node (a udev link in /dev
# here); the path it reports is the node's own.
second_path=$(run list && printf '%s\n' "$out" | helper sed -n '/^board 2/,$s/^  interface 0:  //p')
ln -s "${second_path#/dev/}" "$UMOCKDEV_DIR/dev/tav-b2"
ln -s tav-gone "$UMOCKDEV_DIR/dev/tav-dangling"
for path in "$second_path" /dev/tav-b2 "/dev/./${second_path#/dev/}" "/dev/../dev/${second_path#/dev/}"; do
    run -v -p "$path" ping
    expect_status 0
    expect_out "PONG"
    expect_err_has "opened board CLI-B2 at $second_path,"
done
run ping --path=/dev/tav-b2 -s CLI-B2
expect_status 2
expect_err_has "choose the board with -s or with -p, not both"
run -p /dev/tav-dangling ping
expect_status 1
expect_err_has "no board at /dev/tav-dangling: No such file or directory"
run -p /dev/null ping
expect_status 1
expect_err_has "no board at /dev/null: not the hidraw node of a board (USB 0483:dada)"

# -i is the board's position after every command, never a file: with a file
# named 2 at hand, "-i 2" still picks board 2, and a write without data is
# refused with nothing sent.
printf 'FILE' >"$scratch/2"
run i2c write 0 0x50 0x10 0x00
run -i 2 i2c write 0 0x50 0x10 0x00
cd "$scratch"
run i2c write -i 2 0 0x50 0x10
expect_status 2
expect_err_has "missing arguments"
run -i 2 i2c read 0 0x50 0x10 1 --raw
expect_out "0x00"
run i2c write -i 2 0 0x50 0x10 0x42
cd - >/dev/null
expect_status 0
run -i 1 i2c read 0 0x50 0x10 1 --raw
expect_out "0x00"
run -i 2 i2c read 0 0x50 0x10 1 --raw
expect_out "0x42"
run i2c write -i "$scratch/2" 0 0x50 0x10 0x42
expect_status 2
expect_err_has "invalid board position '$scratch/2': not a number (a file to send is given with -d FILE)"

for command in identify reset "led 3"; do
    # shellcheck disable=SC2086
    run $command
    expect_status 0
    expect_out ""
done

# Raw: a text line gets its newline, bytes go as they are.
run raw '>P'
expect_status 0
expect_out "<1|PONG"
run raw 0x3e 0x50 0x0a
expect_status 0
expect_out "<1|PONG"
run raw 62 80 10
expect_status 0
expect_out "<1|PONG"
run raw -t '>D|V'
expect_status 0
expect_out "<1|1.0.0"
# A command the board refuses: its code and message, nothing else.
run raw '>Q'
expect_status 1
expect_err_has "tav: raw: board error 0x01 (UNKNOWN_COMMAND): unknown command"
expect_out ""

# -v: the board opened and one line per exchange, in words, on standard
# error; -vv adds every report in hex. Standard output holds the data alone.
run -v ping
expect_status 0
expect_out "PONG"
expect_err_has "opened board CLI-A1 at /dev/hidraw"
expect_err_has "reply timeout 5000 ms"
expect_err_has "tav: ping: PONG"
expect_err_lacks "sent:"
run -v version
expect_err_has "tav: firmware version: 1.0.0"
expect_err_has "tav: hardware version: 1.0"
run -vv ping
expect_status 0
expect_out "PONG"
expect_err_has "tav: ping: PONG"
if trace_available; then
    expect_err_has "tav: sent:     01 3e 50 0a (60 zero bytes)  |>P\\x0a|"
    expect_err_has "tav: received: 01 3c 31 7c 50 4f 4e 47 0a (55 zero bytes)  |<1|PONG\\x0a|"
fi
run --timeout 0 -v ping
expect_status 0
expect_err_has "no reply timeout"

# Global options and --json before the command, between a group and its
# command, and after; -y (i2c-tools' habit) is accepted and ignored.
for words in "--json -s CLI-B2 i2c scan 0" "i2c -s CLI-B2 --json scan 0" "i2c scan -s CLI-B2 0 --json" \
    "-y i2c -y scan -y 0 -s CLI-B2 --json" "--position 2 --json i2c scan 0"; do
    # shellcheck disable=SC2086
    run $words
    expect_status 0
    expect_json "d['addresses'] == [80, 81, 104]"
done

# Every command that prints data prints one JSON document with --json.
# arguments | the Python check over the document d
while IFS='|' read -r arguments check; do
    [ -n "$arguments" ] || continue
    # shellcheck disable=SC2086
    run --json $arguments
    expect_status 0
    expect_json "$check"
done <<'CASES'
list|[b['serial'] for b in d['boards']] == ['CLI-A1', 'CLI-B2']
ping|d == {'reply': 'PONG'}
version|d['firmware'] == '1.0.0'
raw >P|d == {'reply': '<1|PONG'}
i2c list|d == {'ports': [{'port': 0, 'serial': 'CLI-A1', 'devices': 3}, {'port': 1, 'serial': 'CLI-A1', 'devices': 1}]}
i2c read 0 0x50 0x10 2|d['data'] == [0, 255]
i2c transfer 0 w1@0x50 0x10 r2|d == {'port': 0, 'address': 80, 'data': [0, 255]}
eeprom read -t 24c02 0 0x50|d['size'] == 256 and len(d['data']) == 256 and d['data'][16] == 0
gpio read B 3|d == {'line': 'B3', 'port': 'B', 'pin': 3, 'value': 0}
gpio mode B 4 in1|d == {'line': 'B4', 'port': 'B', 'pin': 4, 'mode': 'in1', 'mode_number': 20, 'value': 0}
gpio config B 4|d == {'line': 'B4', 'port': 'B', 'pin': 4, 'mode': 'in1', 'mode_number': 20, 'value': 0}
gpio get B3|d['lines'][0]['value'] == 0
gpio info A|len(d['ports'][0]['pins']) == 16
CASES
# Commands without data print nothing with --json either.
run --json led 3
expect_status 0
expect_out ""

run --version
expect_status 0
expect_out_has "tav "
expect_out_has "(flat API version constant 1.1, build 181023-175459)"

finish
