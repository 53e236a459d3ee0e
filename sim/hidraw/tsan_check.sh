#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs tav-sim from a ThreadSanitizer build RUNS times with small hosts and
# counts the reports (glib's and umockdev's own are suppressed, see
# tsan.supp). Exit 0 when there are none.
#   cmake -S . -B build-tsan -DTAV_BUILD_TESTS=OFF -DCMAKE_C_FLAGS=-fsanitize=thread \
#         -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread \
#         -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread && cmake --build build-tsan
#   sim/hidraw/tsan_check.sh build-tsan 20
set -u
build="${1:?usage: tsan_check.sh BUILD_DIR [RUNS]}"
runs="${2:-20}"
here=$(cd "$(dirname "$0")" && pwd)
sim="$build/sim/hidraw/tav-sim"
tav="$build/tools/tav/tav"
work=$(mktemp -d "${TMPDIR:-/tmp}/tsan_check.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
export TSAN_OPTIONS="suppressions=$here/tsan.supp ${TSAN_OPTIONS:-}"
reports=0
failed=0
i=0
while [ "$i" -lt "$runs" ]; do
    for host in "list" "ping" "-s SIM0002 version"; do
        # shellcheck disable=SC2086
        "$sim" --boards 2 -- "$tav" $host >"$work/out" 2>&1 || failed=$((failed + 1))
        n=$(grep -c "WARNING: ThreadSanitizer" "$work/out")
        if [ "$n" -ne 0 ]; then
            reports=$((reports + n))
            cp "$work/out" "$work/../tsan_report.$i.txt" 2>/dev/null
            grep -A12 "WARNING: ThreadSanitizer" "$work/out" | head -40 >&2
        fi
    done
    i=$((i + 1))
done
echo "$runs rounds of 3 hosts: $reports ThreadSanitizer report(s), $failed failed run(s)"
[ "$reports" -eq 0 ] && [ "$failed" -eq 0 ]
