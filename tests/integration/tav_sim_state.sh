#!/bin/sh
# SPDX-License-Identifier: MIT
# Every tav-sim run starts with fresh boards; --state-dir carries the I2C
# memories from one run to the next, per board serial, a file of the wrong
# size is left out with a warning, and what is not an image or cannot be
# written is refused at start.
set -u
sim="$1" tav="$2"
failures=0
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
work=$(mktemp -d "${TMPDIR:-/tmp}/tav_sim_state.XXXXXX") || exit 1
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT

read_byte() {  # SIM-OPTIONS... : the byte at 0x10 of the 24C02 at 0x50
    "$sim" "$@" -- "$tav" i2c read 0 0x50 0x10 1 -x 2>"$work/err"
}

"$sim" -- "$tav" i2c write 0 0x50 0x10 0xab || fail "write without a state folder"
[ "$(read_byte)" = "0xff" ] || fail "a new run is not fresh: $(read_byte)"

"$sim" --state-dir "$work/state" -s SIMA -s SIMB -- "$tav" -s SIMB i2c write 0 0x50 0x10 0xab ||
    fail "write with a state folder"
[ -f "$work/state/SIMB/i2c-0-0x50.bin" ] || fail "no image saved: $(ls -R "$work/state")"
[ "$(wc -c <"$work/state/SIMB/i2c-0-0x50.bin")" -eq 256 ] || fail "the image is not 256 bytes"
[ "$(read_byte --state-dir "$work/state" -s SIMB)" = "0xab" ] || fail "the image was not loaded"
[ "$(read_byte --state-dir "$work/state" -s SIMA)" = "0xff" ] || fail "another board's image was loaded"
[ "$(read_byte)" = "0xff" ] || fail "a run without the folder is not fresh"

head -c 100 /dev/zero >"$work/state/SIMB/i2c-0-0x50.bin"
[ "$(read_byte --state-dir "$work/state" -s SIMB)" = "0xff" ] || fail "a short image was loaded"
grep -q "holds 100 bytes" "$work/err" || fail "no warning for the short image: $(cat "$work/err")"

# A file far larger than the device is left out without being read.
truncate -s 1G "$work/state/SIMB/i2c-0-0x50.bin"
[ "$(read_byte --state-dir "$work/state" -s SIMB)" = "0xff" ] || fail "a huge image was loaded"
grep -q "holds 1073741824 bytes" "$work/err" || fail "no warning for the huge image: $(cat "$work/err")"
rm -f "$work/state/SIMB/i2c-0-0x50.bin"

# What cannot be loaded or saved is refused at start, before the command
# runs, with status 2 and a message naming the file. `timeout` only keeps a
# hang from stalling the suite; a hang is a failure of its own.
# refused DESCRIPTION PATTERN [WRAPPER...]: tav-sim --state-dir $work/bad -s SIMA
refused() {
    what="$1" pattern="$2"
    shift 2
    rm -f "$work/ran"
    timeout 20 "$@" "$sim" --state-dir "$work/bad" -s SIMA -- touch "$work/ran" 2>"$work/err"
    got=$?
    if [ "$got" -eq 124 ]; then
        fail "$what: tav-sim hung"
    elif [ "$got" -ne 2 ]; then
        fail "$what: status $got, expected 2 ($(cat "$work/err"))"
    fi
    grep -q -- "$pattern" "$work/err" || fail "$what: message $(cat "$work/err"), expected $pattern"
    [ ! -e "$work/ran" ] || fail "$what: the command ran"
}
image="$work/bad/SIMA/i2c-0-0x50.bin"
fresh() {
    chmod -R u+w "$work/bad" 2>/dev/null
    rm -rf "$work/bad"
    mkdir -p "$work/bad/SIMA"
}

fresh; mkfifo "$image"
refused "a FIFO image" "$image is a FIFO, not a memory image"
fresh; ln -s /dev/zero "$image"
refused "a link to /dev/zero" "$image is a symbolic link, not a memory image"
fresh; mkdir "$image"
refused "a directory image" "$image is a directory, not a memory image"
fresh; rmdir "$work/bad/SIMA"; : >"$work/bad/SIMA"
refused "a board folder that is a file" "$work/bad/SIMA is a regular file, not a folder of images"
rm -rf "$work/bad"; : >"$work/bad"
refused "a state folder that is a file" "$work/bad is not a folder"
rm -f "$work/bad"

# Unwritable files: root writes anything, so as root the run goes without
# the capability that lets it.
wrap=""
if [ "$(id -u)" -eq 0 ]; then
    wrap="setpriv --bounding-set -dac_override --"
    # shellcheck disable=SC2086
    $wrap true 2>/dev/null || wrap="none"
fi
if [ "$wrap" = none ]; then
    echo "skipped: unwritable images (root, and setpriv cannot drop CAP_DAC_OVERRIDE here)"
else
    fresh; head -c 256 /dev/zero >"$image"; chmod 0444 "$image"
    # shellcheck disable=SC2086
    refused "a read-only image" "cannot write $image (Permission denied)" $wrap
    fresh; chmod 0555 "$work/bad/SIMA"
    # shellcheck disable=SC2086
    refused "a read-only board folder" "cannot write in $work/bad/SIMA (Permission denied)" $wrap
    fresh; chmod 0555 "$work/bad"
    # shellcheck disable=SC2086
    refused "a read-only state folder" "cannot write in $work/bad (Permission denied)" $wrap
    fresh
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "state folder: all passed"
