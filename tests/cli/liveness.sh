#!/bin/sh
# SPDX-License-Identifier: MIT
# Lost and late replies: once the faults are over, the next program on the
# board gets its own replies, whatever its timeout and mode. The faults come
# through tav-sim's control socket.
set -eu
TAV=$1 SIM=$2
. "$(dirname "$0")/lib.sh"
under_sim --boards 1

# control REQUEST: one line to the control socket; fails unless it says ok.
control() {
    # Under a sanitized tav-sim the interpreter gets the runtime too; its
    # leaks are not ours.
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" /usr/bin/python3 - "$1" <<'PY'
import os, socket, sys
s = socket.socket(socket.AF_UNIX)
s.connect(os.environ["TAV_SIM_CONTROL"])
s.sendall(sys.argv[1].encode() + b"\n")
answer = s.makefile().readline()
sys.exit(0 if answer.startswith("ok") else answer)
PY
}

for timeout in 100 5000; do
    for mode in "" --checked; do
        for fault in "noreply 1" "noreply 2" "delay 2 $((timeout * 3 / 2))"; do
            case $fault in delay*) [ "$timeout" -le 1000 ] || continue ;; esac
            control "fail 0 $fault"
            # The faulted program fails (or is late); none prints another's reply.
            run --timeout "$timeout" $mode version
            [ "$status" -ne 0 ] || { expect_out_has "firmware: 1.0.0"; expect_out_has "hardware: 1.0"; }
            control "fail 0 none"
            case $fault in delay*) sleep 0.2 ;; esac
            # The next programs: one more may fail at most, then each succeeds.
            failed=0
            for k in 1 2 3 4; do
                run --timeout "$timeout" $mode version
                if [ "$status" -ne 0 ]; then
                    failed=$((failed + 1))
                    [ "$k" -eq 1 ] || fail "$fault at $timeout ms $mode: call $k failed"
                else
                    expect_out_has "firmware: 1.0.0"
                    expect_out_has "hardware: 1.0"
                fi
            done
            [ "$failed" -le 1 ] || fail "$fault at $timeout ms $mode: $failed programs failed"
        done
    done
done

finish
