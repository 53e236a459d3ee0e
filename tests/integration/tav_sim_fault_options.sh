#!/bin/sh
# SPDX-License-Identifier: MIT
# tav-sim's reply-fault options: listed in its help, accepted in range and
# refused (status 2, with a message) out of it or without their partner.
set -u
sim="$1"
failures=0
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

work=$(mktemp -d "${TMPDIR:-/tmp}/tav_sim_faults.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

"$sim" --help >out.txt 2>&1 || fail "help: status $?"
for option in --stray-every --stray-seed --duplicate-every --late-every --late-ms; do
    grep -q -- "$option" out.txt || fail "help lists $option"
done

for good in "--stray-every 1" "--stray-every 5 --stray-seed 0" "--stray-every 2 --stray-seed 0xFFFFFFFF" \
            "--duplicate-every 3" "--late-every 2 --late-ms 0" "--late-every 1 --late-ms 600000" \
            "--stray-every 1 --duplicate-every 1 --late-every 1 --late-ms 5 --frame-model"; do
    # shellcheck disable=SC2086
    "$sim" $good -- true >out.txt 2>err.txt || fail "accepted: $good: status $? ($(cat err.txt))"
done

for bad in "--stray-every 0" "--stray-every x" "--stray-every -1" "--stray-seed 3" \
           "--stray-every 1 --stray-seed 0x100000000" "--stray-every 1 --stray-seed -1" \
           "--duplicate-every 0" "--duplicate-every x" "--late-every 2" "--late-ms 100" \
           "--late-every 0 --late-ms 10" "--late-every 2 --late-ms -1" "--late-every 2 --late-ms 600001"; do
    # shellcheck disable=SC2086
    "$sim" $bad -- true >out.txt 2>err.txt
    got=$?
    [ "$got" -eq 2 ] || fail "refused: $bad: status $got"
    [ -s err.txt ] || fail "refused without a message: $bad"
done

[ "$failures" -eq 0 ] || { echo "$failures failure(s)" >&2; exit 1; }
echo "tav-sim fault options: all passed"
