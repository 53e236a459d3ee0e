#!/bin/sh
# SPDX-License-Identifier: MIT
# With no board attached every board command fails clearly.
set -eu
TAV=$1 SIM=$2
. "$(dirname "$0")/lib.sh"
under_sim --boards 0

run list
expect_status 1
expect_out ""
expect_err_has "tav: no board attached"
# With --json the empty list is printed first, then the failure.
for words in "list --json" "--json list"; do
    # shellcheck disable=SC2086
    run $words
    expect_status 1
    expect_out '{"boards":[]}'
    expect_err_has "tav: no board attached"
done

for command in ping version "i2c scan 0" "gpio read A 1" "-s SIM0001 ping"; do
    # shellcheck disable=SC2086
    run $command
    expect_status 1
    expect_err_has "tav: no board"
    # The library's own notice is not left on standard output.
    expect_out ""
done

finish
