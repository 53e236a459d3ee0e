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

finish() {
    if [ "$failures" -ne 0 ]; then
        echo "$failures failure(s)"
        exit 1
    fi
    echo "all passed"
}
