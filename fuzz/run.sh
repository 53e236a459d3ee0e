#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs each fuzz target for a bounded time and fails on any finding.
#
#   fuzz/run.sh BUILD_DIR SECONDS
#
# BUILD_DIR is a tree configured with -DTAV_BUILD_FUZZ=ON and built. Each
# target first replays its kept reproducers (fuzz/regressions/TARGET), then
# fuzzes for SECONDS starting from a scratch copy of its seed corpus, so the
# committed corpus never grows. A finding leaves its input in
# ${FUZZ_ARTIFACTS:-BUILD_DIR/fuzz-artifacts}/TARGET/ and makes the script
# exit nonzero.
set -u

if [ $# -ne 2 ]; then
  echo "usage: $0 BUILD_DIR SECONDS" >&2
  exit 2
fi
build_dir=$(cd "$1" && pwd) || exit 2
seconds=$2
here=$(cd "$(dirname "$0")" && pwd)
artifacts_root=${FUZZ_ARTIFACTS:-$build_dir/fuzz-artifacts}
targets="fuzz_reply_parsing fuzz_commands fuzz_exchanges"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

status=0
summary=""
for target in $targets; do
  binary=$build_dir/fuzz/$target
  if [ ! -x "$binary" ]; then
    echo "$target: not built ($binary)" >&2
    status=1
    continue
  fi
  artifacts=$artifacts_root/$target
  mkdir -p "$artifacts" "$scratch/$target"
  cp "$here/corpus/$target/"* "$scratch/$target/" 2>/dev/null

  regressions=$(find "$here/regressions/$target" -type f 2>/dev/null | sort)
  if [ -n "$regressions" ]; then
    # shellcheck disable=SC2086
    if ! "$binary" -error_exitcode=1 $regressions >"$scratch/$target.replay.log" 2>&1; then
      echo "$target: a kept reproducer fails again:" >&2
      tail -n 40 "$scratch/$target.replay.log" >&2
      status=1
      summary="$summary$target: reproducer failed\n"
      continue
    fi
  fi

  log=$scratch/$target.log
  "$binary" -max_total_time="$seconds" -error_exitcode=1 -timeout=10 -rss_limit_mb=2048 -detect_leaks=0 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "$scratch/$target" >"$log" 2>&1
  rc=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  if [ $rc -ne 0 ]; then
    echo "$target: FINDING (exit $rc); input kept in $artifacts/" >&2
    grep -E 'ERROR|SUMMARY|fuzz_commands:|fuzz_reply_parsing:|fuzz_exchanges:|runtime error|Test unit written' "$log" >&2
    tail -n 60 "$log" >&2
    status=1
    summary="$summary$target: FINDING, ${runs:-?} executions\n"
  else
    summary="$summary$target: ok, ${runs:-?} executions in ${seconds} s\n"
  fi
done

printf "%b" "$summary"
exit $status
