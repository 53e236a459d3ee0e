# shellcheck shell=sh
# Helpers of the tav tool tests. Source it after setting TAV and SIM:
#   . "$(dirname "$0")/lib.sh"
# A test script calls under_sim first to run itself under one tav-sim, so
# that the boards (and what was written to them) last for the whole group.

failures=0
out=""
err=""
status=0
scratch=""

# under_sim SIM-OPTIONS...: re-runs this script under tav-sim; there, makes
# the scratch directory (after the exec, so that its cleanup is not lost).
under_sim() {
    if [ -z "${TAV_CLI_TEST_UNDER_SIM:-}" ]; then
        TAV_CLI_TEST_UNDER_SIM=1 exec "$SIM" "$@" -- "$0" "$TAV" "$SIM"
    fi
    # Not mktemp: under a sanitized tav-sim every child has the ASan runtime
    # preloaded, and its leak check fails mktemp's exit.
    scratch="${TMPDIR:-/tmp}/tav-cli-test.$$"
    rm -rf "$scratch"
    mkdir "$scratch"
    trap 'rm -rf "$scratch"' EXIT
}

# run ARGS...: runs tav, keeping its stdout, stderr and exit status.
run() {
    set +e
    "$TAV" "$@" >"$scratch/out" 2>"$scratch/err"
    status=$?
    set -e
    out=$(cat "$scratch/out")
    err=$(cat "$scratch/err")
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

fail() {
    failures=$((failures + 1))
    printf 'FAIL: %s: %s\n' "$last" "$1"
    printf '  exit status: %s\n  stdout:\n%s\n  stderr:\n%s\n' "$status" "$out" "$err" | sed 's/^/  /'
}

expect_status() {
    [ "$status" -eq "$1" ] || fail "exit status $status, expected $1"
}

expect_out() {
    [ "$out" = "$1" ] || fail "unexpected output; expected:
$1"
}

# Fixed text, not a pattern: messages hold parentheses and brackets.
expect_out_has() {
    printf '%s\n' "$out" | grep -qF -- "$1" || fail "stdout lacks '$1'"
}

expect_err_has() {
    printf '%s\n' "$err" | grep -qF -- "$1" || fail "stderr lacks '$1'"
}

expect_err_empty() {
    [ -z "$err" ] || fail "stderr is not empty"
}

expect_err_lacks() {
    ! printf '%s\n' "$err" | grep -qF -- "$1" || fail "stderr holds '$1'"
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

finish() {
    if [ "$failures" -ne 0 ]; then
        echo "$failures failure(s)"
        exit 1
    fi
    echo "all passed"
}
