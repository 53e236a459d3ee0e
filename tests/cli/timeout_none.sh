#!/bin/sh
# SPDX-License-Identifier: MIT
# --timeout 0: no timeout of the tool's. Every reply of this board comes
# 5.2 s late, past the library's own bound on a re-synchronisation: the
# wait either ends with the reply or fails as "no reply", never "within
# 0 ms".
set -eu
TAV=$1 SIM=$2
. "$(dirname "$0")/lib.sh"
under_sim --boards 1 --reply-delay-ms 5200

run --timeout 0 ping
case $status in
    0) expect_out "PONG" ;;
    *) expect_status 1
       expect_err_has "tav: ping: no reply"
       expect_err_lacks "within" ;;
esac

finish
