# SPDX-License-Identifier: MIT
# shellcheck shell=sh
# Checks shared by the shell tests of the tools: each group's lib.sh
# (tests/cli, tests/i2cdev) sources it and adds its own. A check that fails
# says so with what was run and goes on; finish ends the script, failing it
# if any check did.

failures=0
out=""
err=""
status=0
scratch=""
last=""

# make_scratch NAME: the script's scratch directory, removed at exit. Called
# after the script has re-run itself under tav-sim, so that its cleanup is
# not lost to the exec. Not mktemp: under a sanitized tav-sim every child
# has the ASan runtime preloaded, and its leak check fails mktemp's exit.
make_scratch() {
    scratch="${TMPDIR:-/tmp}/$1.$$"
    rm -rf "$scratch"
    mkdir "$scratch"
    trap 'rm -rf "$scratch"' EXIT
}

# run_command COMMAND ARGS...: runs a command, keeping its stdout, stderr
# and exit status.
run_command() {
    set +e
    "$@" >"$scratch/out" 2>"$scratch/err"
    status=$?
    set -e
    out=$(cat "$scratch/out")
    err=$(cat "$scratch/err")
    last="$*"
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

finish() {
    if [ "$failures" -ne 0 ]; then
        echo "$failures failure(s)"
        exit 1
    fi
    echo "all passed"
}
