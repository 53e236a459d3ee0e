#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The Python package's exchange rate against the USB frame limit.

Run under tav-sim with the frame model, with the package and the library of
a build tree:

    TAV_LIBRARY=build/src/libtav.so.1 PYTHONPATH=python \\
        build/sim/hidraw/tav-sim --frame-model -- /usr/bin/python3 bench/python_bench.py

For each loop (a GPIO read through board.gpio['B'][3].value, a 64-byte I2C
read through board.i2c[0].read) it counts the reports of one exchange in
each direction with the library's trace hook, so the frame limit is the
model's own: n + m frames of 1 ms per exchange (docs/performance.md). It
prints exchanges per second, their ratio to the limit (median [min..max] of
the repetitions) and the host CPU per call (the board runs in tav-sim, so
this process's CPU time is the host's alone), and exits 1 when a median
ratio is below the goal: the Python layer must not cost a frame.
"""

from __future__ import annotations

import argparse
import statistics
import sys
import time
from typing import Callable, List, Tuple

import tav
from tav import _lib

GOAL = 0.9
FRAME_SECONDS = 0.001


def reports_per_exchange(board: tav.Board, call: Callable[[], object]) -> Tuple[int, int]:
    counts = [0, 0]

    def trace(context: int, direction: int, report: object, length: int) -> None:
        counts[direction] += 1

    fn = _lib.TRACE_FN(trace)
    board._call("tav_board_set_trace", fn, None)
    try:
        call()
    finally:
        board._call("tav_board_set_trace", _lib.TRACE_FN(), None)
    return counts[0], counts[1]


def rate(call: Callable[[], object], seconds: float) -> Tuple[float, float]:
    """Exchanges per second over about `seconds`, and CPU seconds per call."""
    count = 0
    cpu = time.process_time()
    start = time.perf_counter()
    deadline = start + seconds
    while True:
        for _ in range(50):
            call()
        count += 50
        now = time.perf_counter()
        if now >= deadline:
            break
    return count / (now - start), (time.process_time() - cpu) / count


def main() -> int:
    parser = argparse.ArgumentParser(description="Python exchange rate against the frame limit")
    parser.add_argument("--repetitions", type=int, default=5)
    parser.add_argument("--seconds", type=float, default=1.0, help="length of each repetition")
    args = parser.parse_args()

    with tav.Board() as board:
        pin = board.gpio["B"]
        port = board.i2c[0]
        loops: List[Tuple[str, Callable[[], object]]] = [
            ("gpio['B'][3].value", lambda: pin[3].value),
            ("i2c[0].read 64 bytes", lambda: port.read(0x50, 0x00, 64)),
        ]
        print(f"machine: {sys.implementation.name} {sys.version.split()[0]}, tav {tav.__version__}")
        print(f"{'loop':<24} {'reports':>7} {'limit/s':>8} {'python/s':>26} {'python/limit':>22} {'CPU us/call':>12}")
        status = 0
        for name, call in loops:
            for _ in range(20):  # warm up: the grid's anchor, caches
                call()
            sent, received = reports_per_exchange(board, call)
            limit = 1 / ((sent + received) * FRAME_SECONDS)
            runs = [rate(call, args.seconds) for _ in range(args.repetitions)]
            rates = [r for r, _ in runs]
            ratios = [r / limit for r in rates]
            cpu_us = statistics.median(c for _, c in runs) * 1e6
            median = statistics.median(ratios)
            print(
                f"{name:<24} {f'{sent}+{received}':>7} {limit:8.1f} "
                f"{statistics.median(rates):8.1f} [{min(rates):6.1f}..{max(rates):6.1f}] "
                f"{median:6.3f} [{min(ratios):.3f}..{max(ratios):.3f}] {cpu_us:12.1f}"
            )
            if median < GOAL:
                status = 1
    print(f"goal: python/limit >= {GOAL}: {'met' if status == 0 else 'MISSED'}")
    return status


if __name__ == "__main__":
    sys.exit(main())
