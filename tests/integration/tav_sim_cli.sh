#!/bin/sh
# SPDX-License-Identifier: MIT
# tav-sim's command line: the command's exit status comes back, its
# environment is prepared, and bad usage is refused with status 2.
set -u
sim="$1"
failures=0
# A shell child gets any sanitizer runtime preloaded; its own leaks are not ours.
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# expect STATUS DESCRIPTION tav-sim-arguments...
expect() {
    want="$1"; what="$2"; shift 2
    "$sim" "$@" >out.txt 2>err.txt
    got=$?
    [ "$got" -eq "$want" ] || fail "$what: status $got, expected $want ($(cat err.txt))"
}

work=$(mktemp -d "${TMPDIR:-/tmp}/tav_sim_cli.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

expect 0 "true" -- true
expect 7 "exit status" -- sh -c 'exit 7'
expect 143 "killed by SIGTERM" -- sh -c 'kill -TERM $$'
expect 0 "options of the command are its own" --boards 0 sh -c 'exit 0' --boards
expect 127 "missing command" -- ./no-such-command
grep -q "no-such-command" err.txt || fail "missing command not named: $(cat err.txt)"

expect 0 "help" --help
grep -q "^Usage: tav-sim" out.txt || fail "help text: $(head -1 out.txt)"
for option in --frame-model --reply-delay-ms --unplug-after --unplug-step --replug-after-ms \
    --state-dir --fram --serve --model-timeout-ms TAV_SIM_CONTROL; do
    grep -q -- "$option" out.txt || fail "help lists $option"
done
grep -q "one umockdev thread" out.txt || fail "help states the emulation's ceiling"
expect 2 "--serve with a command" --serve -- true
expect 0 "version" --version
grep -q "^tav-sim [0-9]" out.txt || fail "version text: $(cat out.txt)"

for bad in "--boards x" "--boards -1" "--boards 31" "--interfaces 0" "--eeprom 0:0x50" \
           "--eeprom 0:0x99:16" "--unplug-after x" "--no-such-option" "--boards 1 --serial A --serial B" \
           "--serial=" "--replug-after-ms x" "--replug-after-ms -1" "--unplug-step x" \
           "--unplug-step 1" "--unplug-after 2 --unplug-step -1" "--reply-delay-ms x" "--reply-delay-ms -5"; do
    # shellcheck disable=SC2086
    expect 2 "refused: $bad" $bad -- true
    [ -s err.txt ] || fail "refused without a message: $bad"
done
expect 2 "no command"

# The command sees the testbed, the preload library and its own TMPDIR.
mkdir given
# An instrumented tav-sim needs its sanitizer runtime first, as the command does.
asan=$(ldd "$sim" 2>/dev/null | sed -n 's/.*\(libasan\.so[^ ]*\) => \([^ ]*\).*/\2/p' | head -n 1)
TMPDIR="$work/given" LD_PRELOAD="${asan:+$asan:}libc.so.6" "$sim" --boards 2 --interfaces 2 -- sh -c \
    'echo "$LD_PRELOAD"; echo "$TMPDIR"; ls "$UMOCKDEV_DIR/dev"' >out.txt 2>err.txt ||
    fail "environment probe: $(cat err.txt)"
sed -n 1p out.txt | grep -q "libumockdev-preload.so.0" || fail "LD_PRELOAD: $(sed -n 1p out.txt)"
sed -n 1p out.txt | grep -q "libc.so.6" || fail "LD_PRELOAD kept: $(sed -n 1p out.txt)"
if [ -n "$asan" ]; then
    case "$(sed -n 1p out.txt)" in
        "$asan":*) ;;
        *) fail "sanitizer runtime not first: $(sed -n 1p out.txt)" ;;
    esac
fi
[ "$(sed -n 2p out.txt)" = "$work/given" ] || fail "TMPDIR: $(sed -n 2p out.txt)"
[ "$(sed -n '3,$p' out.txt | tr '\n' ' ')" = "hidraw0 hidraw1 hidraw2 hidraw3 " ] ||
    fail "device nodes: $(sed -n '3,$p' out.txt | tr '\n' ' ')"

# Sysfs as a kernel serves it: attribute values end with a newline (a
# serial's backslash kept), and each node is a character device whose number
# leads through /sys/dev/char to its entry.
"$sim" --serial 'A\B' -- sh -c 'e=/sys/class/hidraw/hidraw0
    cat "$e/device/../../idVendor" "$e/device/../../serial" "$e/dev"
    stat -L -c "%F %t:%T" /dev/hidraw0
    [ "$(readlink -f /sys/dev/char/241:0)" = "$(readlink -f "$e")" ] && echo linked' >out.txt 2>err.txt ||
    fail "sysfs probe: $(cat err.txt)"
printf '0483\nA\\B\n241:0\ncharacter special file f1:0\nlinked\n' >expected.txt
cmp -s out.txt expected.txt || fail "sysfs as a kernel serves it: $(od -c out.txt | head -5)"

# The testbed is removed when the command ends.
dir=$("$sim" -- sh -c 'echo "$UMOCKDEV_DIR"')
[ -n "$dir" ] && [ ! -e "$dir" ] || fail "testbed left behind: $dir"

[ "$failures" -eq 0 ] || { echo "$failures failure(s)" >&2; exit 1; }
echo "tav-sim command line: all passed"
