#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs every benchmark from a build tree and prints their summary tables.
# Usage: bench/run.sh BUILD_DIR [REPETITIONS]
# Reports whether each goal is met (each binary judges its own, on ratios
# where the machine's load could decide); exits 0 all the same, so that a
# loaded machine never fails `make bench`. BENCH_STRICT=1 exits 1 on a miss.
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
# bench_hidraw writes 4080 bytes to 0x51 and reads it back: a FRAM there, as
# an EEPROM's write cycle would refuse the reads that follow.
memory="--fram 0:0x51:4096"
# shellcheck disable=SC2086
run "$build/sim/hidraw/tav-sim" $memory -- "$build/bench/bench_hidraw"
TAV_BENCH_BOARD=frames run "$build/sim/hidraw/tav-sim" $memory --frame-model -- "$build/bench/bench_hidraw"
TAV_BENCH_BOARD=instant,delay_ms=200 run "$build/sim/hidraw/tav-sim" $memory --reply-delay-ms 200 -- "$build/bench/bench_hidraw"
echo; echo "== Python package under tav-sim --frame-model"
TAV_LIBRARY="$build/src/libtav.so.1" PYTHONPATH="$(dirname "$0")/../python" "$build/sim/hidraw/tav-sim" --frame-model -- /usr/bin/python3 "$(dirname "$0")/python_bench.py" --repetitions "$reps" || status=1
echo; echo "== the pytest plugin: fresh tav_sim per test, a Python device model under --frame-model"
/usr/bin/python3 "$(dirname "$0")/virtual_board_bench.py" "$build" || status=1
# The handle API: N boards from N threads under the frame model, beside bare
# hidapi hosts in the same run, the boards spread over tav-sims of two each
# (one tav-sim serves all its boards from one umockdev thread: about 3,000
# exchanges a second in all); then eight in one tav-sim, its ceiling shown.
# Then the added latency with instant replies.
for spread in 1:1 1:2 2:2 4:2 1:8; do
    sims=${spread%:*} per_sim=${spread#*:}
    TAV_BENCH_BOARD=frames TAV_BENCH_SIMS=$sims TAV_BENCH_SIM="$build/sim/hidraw/tav-sim" \
        TAV_BENCH_SIM_ARGS="--boards $per_sim --frame-model" LD_PRELOAD=libumockdev-preload.so.0 \
        run "$build/bench/bench_handles"
done
TAV_BENCH_BOARD=instant run "$build/sim/hidraw/tav-sim" -- "$build/bench/bench_handles"
# Checked mode against default mode, one handle under the frame model.
run "$build/sim/hidraw/tav-sim" --frame-model -- "$build/bench/bench_checked"
# Opening by path at 30 boards, against bare hid_open_path.
run "$build/sim/hidraw/tav-sim" --boards 30 -- "$build/bench/bench_open"
# The /dev/i2c-N bridge: ioctls through it under the frame model, and
# i2cdetect's wall time against the tool's scan.
run "$build/sim/hidraw/tav-sim" --frame-model -- "$build/tools/i2cdev/tav-i2cdev" -- "$build/bench/bench_i2cdev"
echo; echo "== i2cdetect -y 0 through tav-i2cdev against tav i2c scan 0, under tav-sim --frame-model"
"$(dirname "$0")/i2cdetect_time.sh" "$build" 21 || status=1
# A long tav-sim run: 2,000 unplug/replug cycles and 100,000 control
# connections leave what it holds where it was.
echo; echo "== tav-sim over a long run"
"$(dirname "$0")/sim_lasting.sh" "$build" || status=1
echo
[ "$status" -eq 0 ] && echo "all benchmark goals met" || echo "some benchmark goals MISSED"
[ "${BENCH_STRICT:-0}" = 1 ] && exit "$status"
exit 0
