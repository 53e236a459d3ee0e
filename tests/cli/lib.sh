# SPDX-License-Identifier: MIT
# shellcheck shell=sh
# Helpers of the tav tool tests. Source it after setting TAV and SIM:
#   . "$(dirname "$0")/lib.sh"
# A test script calls under_sim first to run itself under one tav-sim, so
# that the boards (and what was written to them) last for the whole group.
# shellcheck source=SCRIPTDIR/../lib/shell.sh
. "$(dirname "$0")/../lib/shell.sh"

# under_sim SIM-OPTIONS...: re-runs this script under tav-sim; there, makes
# the scratch directory.
under_sim() {
    if [ -z "${TAV_CLI_TEST_UNDER_SIM:-}" ]; then
        TAV_CLI_TEST_UNDER_SIM=1 exec "$SIM" "$@" -- "$0" "$TAV" "$SIM"
    fi
    make_scratch tav-cli-test
}

# run ARGS...: runs tav, keeping its stdout, stderr and exit status.
run() {
    run_command "$TAV" "$@"
    last="tav $*"
}

# run_full ARGS...: runs tav with standard output on a full disk.
run_full() {
    set +e
    "$TAV" "$@" >/dev/full 2>"$scratch/err"
    status=$?
    set -e
    out=""
    err=$(cat "$scratch/err")
    last="tav $* >/dev/full"
}

# Helper programs run with the leak check off: under a sanitized tav-sim
# every child has the ASan runtime preloaded, and some fail it at exit.
helper() {
    ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" "$@"
}

# expect_json EXPRESSION: stdout is one JSON document, and the Python
# expression over it (as d) holds.
expect_json() {
    printf '%s' "$out" | helper /usr/bin/python3 -c \
        "import json, sys; d = json.load(sys.stdin); sys.exit(0 if ($1) else 1)" ||
        fail "JSON check failed: $1"
}

# run_tty ARGS...: runs tav on a pseudo-terminal lent by script(1). $tty is
# what the terminal received, with each carriage return made a line break.
run_tty() {
    given=${ASAN_OPTIONS:-}
    command="ASAN_OPTIONS='$given' exec $TAV"
    for word in "$@"; do command="$command '$word'"; done
    set +e
    helper script -qec "$command" /dev/null >"$scratch/tty"
    status=$?
    set -e
    tty=$(tr '\r' '\n' <"$scratch/tty")
    out="$tty" err=""
    last="tav $* (on a terminal)"
}

# trace_available: the library traces reports for -vv (a failure if not,
# so that the checks that rely on it never pass by being skipped).
trace_available() {
    "$TAV" -vv ping 2>&1 >/dev/null | grep -q "sent:" || fail "tav -vv prints no reports"
    return 0
}
