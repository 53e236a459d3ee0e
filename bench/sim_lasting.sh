#!/bin/sh
# SPDX-License-Identifier: MIT
# What a long tav-sim run holds: 2,000 unplug/replug cycles with a host that
# lists, opens and pings the board each time (the testbed's entries, tav-sim's
# descriptors, the time of one list, first against last 100 cycles), and
# 100,000 control connections (tav-sim's threads, mappings and memory).
# Usage: bench/sim_lasting.sh BUILD_DIR [CYCLES] [CONNECTIONS]
# Prints the figures and whether each stays flat; exits 1 when one does not.
set -u
build=${1:?usage: bench/sim_lasting.sh BUILD_DIR [CYCLES] [CONNECTIONS]}
cycles=${2:-2000}
connections=${3:-100000}
sim="$build/sim/hidraw/tav-sim"
host="$build/tests/integration/sim_lasting_host"
out=$(mktemp -d "${TMPDIR:-/tmp}/sim_lasting.XXXXXX") || exit 1
trap 'rm -rf "$out"' EXIT
status=0

# field FILE LINE-PATTERN WORD [after]: the number in front of WORD in the
# line (or after it: "sys 43").
field() {
    grep -- "$2" "$1" | head -n 1 | tr ';,' '  ' | awk -v w="$3" -v after="${4:-}" '{
        for (i = 2; i < NF; ++i) if ($i == w) { print after ? $(i + 1) : $(i - 1); exit } }'
}
# flat NAME FIRST LAST ALLOWANCE
flat() {
    if [ -n "$2" ] && [ -n "$3" ] && [ "$3" -le $(($2 + $4)) ]; then
        echo "  $1: $2 -> $3 (flat)"
    else
        echo "  $1: $2 -> $3 (GROWS; more than $4 allowed)"
        status=1
    fi
}

echo "== $cycles unplug/replug cycles: tav-sim --unplug-after 40 --replug-after-ms 5"
start=$(date +%s)
"$sim" --unplug-after 40 --replug-after-ms 5 -- "$host" replug "$cycles" >"$out/replug" 2>"$out/replug.err" || status=1
cat "$out/replug"
echo "  ($(($(date +%s) - start)) s)"
first="after the first cycle" last="after $cycles cycles"
for what in sys dev ioctl; do
    flat "testbed $what/ entries" "$(field "$out/replug" "$first" "$what" after)" \
        "$(field "$out/replug" "$last" "$what" after)" 2
done
flat "tav-sim descriptors" "$(field "$out/replug" "$first" descriptors)" "$(field "$out/replug" "$last" descriptors)" 2
awk '/^one list:/ { gsub(/[()]/, ""); f = $3; l = $11;
    printf "  one list: %.1f us -> %.1f us (last / first %.2f, %s)\n", f, l, l / f, l / f <= 1.5 ? "flat" : "GROWS"
    exit l / f <= 1.5 ? 0 : 1 }' "$out/replug" || status=1
if grep -q "Destroying IoctlClient" "$out/replug.err"; then
    echo "  umockdev: $(grep -c "Destroying IoctlClient" "$out/replug.err") clients destroyed with open streams"
    status=1
fi

echo
echo "== $connections control connections, one after another"
start=$(date +%s)
"$sim" -- "$host" control "$connections" >"$out/control" 2>"$out/control.err" || status=1
cat "$out/control"
echo "  ($(($(date +%s) - start)) s)"
first="after 100 connections" last="after $connections connections"
flat "tav-sim threads" "$(field "$out/control" "$first" threads)" "$(field "$out/control" "$last" threads)" 1
flat "tav-sim mappings" "$(field "$out/control" "$first" mappings)" "$(field "$out/control" "$last" mappings)" 32
flat "tav-sim resident KiB" "$(field "$out/control" "$first" KiB)" "$(field "$out/control" "$last" KiB)" 2048
[ -s "$out/control.err" ] && sed 's/^/  stderr: /' "$out/control.err" | head -5

echo
[ "$status" -eq 0 ] && echo "tav-sim stays flat" || echo "tav-sim does NOT stay flat"
exit "$status"
