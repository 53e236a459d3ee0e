#!/bin/sh
# SPDX-License-Identifier: MIT
# Wall time of `i2cdetect -y 0` through tav-i2cdev against `tav i2c scan 0`,
# each a whole process (start, open, scan, exit), under the frame model.
# Usage: bench/i2cdetect_time.sh BUILD_DIR [RUNS]   (prints medians in ms)
set -eu

# --median RUNS CMD...: runs CMD RUNS times, prints the median wall time in ms.
if [ "${1:-}" = --median ]; then
    runs=$2
    shift 2
    i=0
    while [ "$i" -lt "$runs" ]; do
        start=$(date +%s%N)
        "$@" >/dev/null
        end=$(date +%s%N)
        echo $(((end - start) / 1000))
        i=$((i + 1))
    done | sort -n | awk '{ t[NR] = $1 } END { printf "%.2f", t[int((NR + 1) / 2)] / 1000 }'
    exit 0
fi

build=${1:?usage: bench/i2cdetect_time.sh BUILD_DIR [RUNS]}
runs=${2:-21}
if [ -z "${TAV_I2CDETECT_UNDER_SIM:-}" ]; then
    TAV_I2CDETECT_UNDER_SIM=1 exec "$build/sim/hidraw/tav-sim" --frame-model -- "$0" "$build" "$runs"
fi
i2cdetect=$(command -v i2cdetect || echo /usr/sbin/i2cdetect)
[ -x "$i2cdetect" ] || { echo "i2cdetect is not installed (i2c-tools)"; exit 1; }

tav_ms=$("$0" --median "$runs" "$build/tools/tav/tav" i2c scan 0)
# The bridge starts once; each i2cdetect is a process of its own inside it.
detect_ms=$("$build/tools/i2cdev/tav-i2cdev" -- "$0" --median "$runs" "$i2cdetect" -y 0)
bridge_ms=$("$0" --median "$runs" "$build/tools/i2cdev/tav-i2cdev" -- true)
echo "i2cdetect -y 0 through tav-i2cdev:  ${detect_ms} ms (median of $runs runs)"
echo "tav i2c scan 0:                     ${tav_ms} ms"
echo "tav-i2cdev -- true (bridge start):  ${bridge_ms} ms"
awk -v d="$detect_ms" -v t="$tav_ms" 'BEGIN { printf "i2cdetect / tav i2c scan: %.2f\n", d / t }'
