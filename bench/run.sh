#!/bin/sh
# Runs every benchmark from a build tree and prints their summary tables.
# Usage: bench/run.sh BUILD_DIR [REPETITIONS]
# Exits nonzero when any goal is missed (each binary judges its own).
set -u
build=${1:?usage: bench/run.sh BUILD_DIR [REPETITIONS]}
reps=${2:-5}
args="--benchmark_repetitions=$reps --benchmark_report_aggregates_only=true --benchmark_enable_random_interleaving=true"
status=0

run() {
    echo
    echo "== $*"
    # shellcheck disable=SC2086
    "$@" $args || status=1
}

echo "machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //'), Linux $(uname -r)"
run "$build/bench/bench_cpu_cost"
run "$build/bench/bench_exchange_rate"
run "$build/sim/hidraw/tav-sim" -- "$build/bench/bench_hidraw"
TAV_BENCH_BOARD=frames run "$build/sim/hidraw/tav-sim" --frame-model -- "$build/bench/bench_hidraw"
TAV_BENCH_BOARD=instant,delay_ms=200 run "$build/sim/hidraw/tav-sim" --reply-delay-ms 200 -- "$build/bench/bench_hidraw"
echo; echo "== Python package under tav-sim --frame-model"
TAV_LIBRARY="$build/src/libtav.so.1" PYTHONPATH="$(dirname "$0")/../python" "$build/sim/hidraw/tav-sim" --frame-model -- /usr/bin/python3 "$(dirname "$0")/python_bench.py" --repetitions "$reps" || status=1
echo; echo "== the pytest plugin: fresh tav_sim per test, a Python device model under --frame-model"
/usr/bin/python3 "$(dirname "$0")/virtual_board_bench.py" "$build" || status=1
# The handle API: N boards from N threads under the frame model, then its
# added latency with instant replies.
for n in 1 2 4 8; do
    TAV_BENCH_BOARD=frames run "$build/sim/hidraw/tav-sim" --boards "$n" --frame-model -- "$build/bench/bench_handles"
done
TAV_BENCH_BOARD=instant run "$build/sim/hidraw/tav-sim" -- "$build/bench/bench_handles"
echo
[ "$status" -eq 0 ] && echo "all benchmark goals met" || echo "some benchmark goals MISSED"
exit "$status"
