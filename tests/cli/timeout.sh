#!/bin/sh
# SPDX-License-Identifier: MIT
# The reply timeout: every reply of this board comes 400 ms late.
set -eu
TAV=$1 SIM=$2
. "$(dirname "$0")/lib.sh"
under_sim --boards 1 --reply-delay-ms 400

run --timeout 50 ping
expect_status 1
expect_out ""
expect_err_has "tav: ping: no reply within 50 ms"
run i2c read 0 0x50 0 4 -x --timeout 50
expect_status 1
expect_err_has "tav: i2c read 0 0x50 0x00: no reply within 50 ms"
# Ended by a signal while it waits for its reply: an output file it was
# making is left as it was, with nothing beside it. (SIGTERM: a background
# job of a script ignores SIGINT.)
echo precious >"$scratch/keep.bin"
set +e
"$TAV" i2c read -o "$scratch/keep.bin" 0 0x50 0 4 2>"$scratch/err" &
pid=$!
sleep 0.2
kill -TERM "$pid"
wait "$pid"
status=$?
set -e
out="" err=$(cat "$scratch/err") last="tav i2c read -o FILE (SIGTERM)"
expect_status 143
[ "$(cat "$scratch/keep.bin")" = precious ] || fail "the file was changed"
[ "$(find "$scratch" -name '.keep.bin.tav-*' | wc -l)" -eq 0 ] || fail "a temporary file was left"

# The late replies of the runs that gave up are still on their way; a
# later program finds them waiting and drops them.
sleep 1
# The default waits long enough; 0 waits without bound.
run ping
expect_status 0
expect_out "PONG"
run --timeout 0 gpio get A1
expect_status 0
expect_out "A1=0"

finish
