#!/bin/sh
# SPDX-License-Identifier: MIT
# What is left when a command fails half way, here mostly by an unplug
# (each board unplugs after 40 reports and comes back 200 ms later): files
# the tool writes are made beside the target and renamed over it only when
# the whole read succeeded, so the old file stays as it was; gpio set says
# which lines it had set.
set -eu
TAV=$1 SIM=$2
. "$(dirname "$0")/lib.sh"
under_sim --boards 1 --unplug-after 40 --replug-after-ms 200

# wait_for_board: until the board is back after an unplug.
wait_for_board() {
    tries=0
    until "$TAV" list >/dev/null 2>&1; do
        tries=$((tries + 1))
        [ "$tries" -lt 100 ] || { fail "the board did not come back"; return 0; }
        sleep 0.05
    done
}

# expect_file FILE TEXT: FILE still holds TEXT and nothing was left beside it.
expect_file() {
    [ "$(cat "$1")" = "$2" ] || fail "'$1' holds '$(cat "$1")', expected '$2'"
    leftovers=$(find "$(dirname "$1")" -name '.*.tav-*' | wc -l)
    [ "$leftovers" -eq 0 ] || fail "$leftovers temporary file(s) left behind"
}

# A 4 KiB read is cut by the unplug: the old file stays, and the user is told.
echo precious >"$scratch/keep.bin"
chmod 640 "$scratch/keep.bin"
run eeprom read -t 24c32 0 0x51 -o "$scratch/keep.bin"
expect_status 1
expect_err_has "'$scratch/keep.bin' is left as it was"
expect_file "$scratch/keep.bin" precious
wait_for_board

# A device that does not answer: the same for a one-transfer read; a file
# that was not there is not made.
run i2c read -o "$scratch/keep.bin" 0 0x23 0 4
expect_status 1
expect_err_has "no device at address"
expect_err_has "'$scratch/keep.bin' is left as it was"
expect_file "$scratch/keep.bin" precious
run i2c read -o "$scratch/new.bin" 0 0x23 0 4
expect_status 1
expect_err_has "'$scratch/new.bin' was not created"
[ ! -e "$scratch/new.bin" ] || fail "a failed read made '$scratch/new.bin'"

# A read that succeeds replaces the file, keeping its permissions; through
# a link, the link's target is replaced and the link stays.
run i2c read -o "$scratch/keep.bin" 0 0x50 0 4
expect_status 0
[ "$(helper od -An -tx1 "$scratch/keep.bin" | tr -d ' ')" = "ffffffff" ] || fail "the new bytes are not in the file"
[ "$(stat -c %a "$scratch/keep.bin")" = 640 ] || fail "the file's permissions changed"
ln -s keep.bin "$scratch/link.bin"
run i2c read -o "$scratch/link.bin" 0 0x50 0 2
expect_status 0
[ -L "$scratch/link.bin" ] || fail "the link was replaced by a file"
[ "$(stat -c %s "$scratch/keep.bin")" -eq 2 ] || fail "the link's target was not written"
expect_file "$scratch/keep.bin" "$(cat "$scratch/keep.bin")"
wait_for_board

# A device node is written as it is, never replaced.
run i2c read -o /dev/null 0 0x50 0 4
expect_status 0
[ -c /dev/null ] || fail "/dev/null is no longer a device"

# A gpio set cut by an unplug, on a fresh board: every line was checked,
# some were driven; the message names the failing line and both lists.
run eeprom read -t 24c32 0 0x51 -o /dev/null
wait_for_board
run gpio set A0=1 A1=1 A2=1 A3=1 A4=1 A5=1 A6=1 A7=1 A8=1 A9=1 A10=1 A11=1
expect_status 1
printf '%s\n' "$err" |
    grep -Eq "^tav: gpio set: A([0-9]+): the board has been unplugged; set: A0( A[0-9]+)*; not set: (A[0-9]+ )*A11$" ||
    fail "the message does not name the lines set and not set"

finish
