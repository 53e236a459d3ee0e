#!/bin/sh
# SPDX-License-Identifier: MIT
# tav-i2cdev's own command line: the mapping, board choice and numbering,
# PROGRAM's exit status, the boards released however PROGRAM ends.
set -eu
BRIDGE=$1 SIM=$2 TAV=$3 CLIENT=${4:-}
. "$(dirname "$0")/lib.sh"
under_sim --serial SIMA001 --serial SIMB002
export PATH="/usr/sbin:/sbin:$PATH"

bridge --list
expect_status 0
expect_out "$(printf '/dev/i2c-0\tSIMA001\tport 0\t/dev/hidraw0
/dev/i2c-1\tSIMA001\tport 1\t/dev/hidraw0
/dev/i2c-2\tSIMB002\tport 0\t/dev/hidraw1
/dev/i2c-3\tSIMB002\tport 1\t/dev/hidraw1')"

# Boards in the order named, numbered from --first.
bridge -s SIMB002 --position 0 --first 4 --list
expect_status 0
expect_out "$(printf '/dev/i2c-4\tSIMB002\tport 0\t/dev/hidraw1
/dev/i2c-5\tSIMB002\tport 1\t/dev/hidraw1
/dev/i2c-6\tSIMA001\tport 0\t/dev/hidraw0
/dev/i2c-7\tSIMA001\tport 1\t/dev/hidraw0')"
bridge -i 1 -f 10 -- $foreign sh -c 'ls /dev/i2c-10 /dev/i2c-11 && i2cdetect -l'
expect_status 0
expect_out_has "i2c-11	i2c       	TAV SIMB002 port 1"
[ "$(printf '%s\n' "$out" | grep -c '^i2c-')" -eq 2 ] || fail "more than the chosen board's ports"

# PROGRAM's status, or 128 + its signal; PROGRAM that cannot be run.
bridge -- $foreign sh -c 'exit 7'
expect_status 7
bridge -- $foreign sh -c 'kill -TERM $$'
expect_status 143
bridge -- /nonexistent/program
expect_status 127
expect_err_has "cannot run /nonexistent/program"
# After each of them the boards are free again.
run "$TAV" -s SIMA001 ping
expect_status 0
run "$TAV" -s SIMB002 ping
expect_status 0

# A terminated bridge passes the signal on and releases the boards.
"$BRIDGE" -- $foreign sleep 30 &
pid=$!
sleep 1
kill -TERM "$pid"
set +e
wait "$pid"
status=$?
set -e
last="tav-i2cdev -- sleep 30, terminated"
expect_status 143
run "$TAV" -s SIMA001 ping
expect_status 0

# A bridge killed outright takes PROGRAM with it: gone (or a zombie nobody
# has reaped yet) within a generous bound, polled.
"$BRIDGE" -- $foreign sh -c 'echo $$ >"$0"; exec sleep 300' "$scratch/program.pid" &
pid=$!
tries=0
while [ ! -s "$scratch/program.pid" ] && [ "$tries" -lt 300 ]; do sleep 0.1; tries=$((tries + 1)); done
program=$(cat "$scratch/program.pid" 2>/dev/null || echo 0)
last="tav-i2cdev -- sleep 300, killed"
[ "$program" -gt 0 ] || fail "PROGRAM did not start"
kill -KILL "$pid"
wait "$pid" 2>/dev/null || true
alive() { [ -r "/proc/$1/stat" ] && ! sed 's/.*) //' "/proc/$1/stat" | grep -q '^Z'; }
tries=0
while [ "$program" -gt 0 ] && alive "$program" && [ "$tries" -lt 300 ]; do sleep 0.1; tries=$((tries + 1)); done
if [ "$program" -gt 0 ] && alive "$program"; then
    fail "PROGRAM (process $program) outlived the killed bridge"
    kill -KILL "$program" 2>/dev/null || true
fi
run "$TAV" -s SIMA001 ping
expect_status 0

# The bridge's own failures: 125 and a message.
bridge -s NOSUCH -- $foreign true
expect_status 125
expect_err_has "no board NOSUCH"
bridge -s SIMA001 -i 0 -- $foreign true
expect_status 125
expect_err_has "named twice"
# A board another bridge holds (PROGRAM itself sees only the nodes).
"$BRIDGE" -s SIMA001 -- $foreign sleep 3 &
holder=$!
sleep 1
bridge -s SIMA001 -- $foreign true
expect_status 125
expect_err_has "SIMA001 (/dev/hidraw0) is in use by process"
wait "$holder"
bridge --first 300 --list
expect_status 125
bridge
expect_status 125
expect_err_has "no program given"
bridge --list true
expect_status 125
bridge --version
expect_status 0
expect_out_has "tav-i2cdev "
bridge -h
expect_status 0
expect_out_has "Usage: tav-i2cdev"

# No board at all.
run "$SIM" --boards 0 -- "$BRIDGE" -- $foreign true
expect_status 125
expect_err_has "no board attached"

finish
