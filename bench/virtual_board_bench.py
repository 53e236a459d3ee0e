#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The pytest plugin's costs, measured as a user meets them:

- set-up: a pytest run of N tests that each take a fresh `tav_sim` (a
  tav-sim of their own); the per-test set-up and teardown of the fixture,
  median and 90th percentile (goal: median under 50 ms);
- a device model written in Python under --frame-model: one-byte register
  reads from it, against the frame limit of a one-report exchange (500 a
  second) and against the built-in sensor (goal: at least 0.95 of the limit).

    bench/virtual_board_bench.py BUILD_DIR [--tests N]

Reports; exits 1 when a goal is missed by more than the machine's noise.
"""

from __future__ import annotations

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent

CONFTEST = '''
import json, os, time
import pytest

times = {"setup": [], "teardown": []}

@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_setup(item):
    start = time.perf_counter()
    yield
    times["setup"].append(time.perf_counter() - start)

@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_teardown(item):
    start = time.perf_counter()
    yield
    times["teardown"].append(time.perf_counter() - start)

def pytest_sessionfinish(session):
    with open(os.environ["TAV_BENCH_OUT"], "w") as f:
        json.dump(times, f)
'''

TESTS = '''
import pytest

@pytest.mark.parametrize("n", range({count}))
def test_fresh(tav_sim, n):
    pass
'''

RATE = '''
import json, os, time
import pytest
import tav.sim

READS = {reads}

def rate(port, address):
    start = time.perf_counter()
    for _ in range(READS):
        port.read(address, 0, 1)
    return READS / (time.perf_counter() - start)

@pytest.mark.tav_sim("--frame-model")
def test_rate(tav_sim, tav_board):
    tav_sim.attach(0, 0x48, tav.sim.RegisterDevice(16))
    port = tav_board.i2c[0]
    rate(port, 0x48)  # warm-up
    runs = {{"model": [], "builtin": []}}
    for _ in range(5):  # interleaved, so that the machine's load falls on both
        runs["model"].append(rate(port, 0x48))
        runs["builtin"].append(rate(port, 0x68))
    result = {{k: sorted(v)[len(v) // 2] for k, v in runs.items()}}
    with open(os.environ["TAV_BENCH_OUT"], "w") as f:
        json.dump(result, f)
'''


def run(folder: Path, build: Path, out: Path) -> None:
    env = dict(os.environ)
    env["PYTHONPATH"] = str(HERE.parent / "python")
    env["TAV_LIBRARY"] = str(build / "src" / "libtav.so.1")
    env["TAV_SIM"] = str(build / "sim" / "hidraw" / "tav-sim")
    env["TAV_BENCH_OUT"] = str(out)
    for k in ("UMOCKDEV_DIR", "TAV_SIM_CONTROL"):
        env.pop(k, None)
    # The source tree has no entry point: name the plugin.
    subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "-p", "tav.pytest_plugin"],
                   cwd=folder, env=env, check=True, capture_output=True, text=True)


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--tests", type=int, default=200)
    parser.add_argument("--reads", type=int, default=500)
    a = parser.parse_args()
    build = Path(a.build).resolve()
    status = 0
    with tempfile.TemporaryDirectory() as tmp:
        folder = Path(tmp)
        (folder / "conftest.py").write_text(CONFTEST)
        (folder / "test_fresh.py").write_text(TESTS.format(count=a.tests))
        run(folder, build, folder / "times.json")
        times = json.loads((folder / "times.json").read_text())
        setup = sorted(t * 1000 for t in times["setup"])
        teardown = sorted(t * 1000 for t in times["teardown"])
        p90 = setup[int(len(setup) * 0.9)]
        median = statistics.median(setup)
        print(f"tav_sim set-up, {len(setup)} tests: median {median:.1f} ms, 90th percentile {p90:.1f} ms; "
              f"teardown median {statistics.median(teardown):.1f} ms (goal: set-up median under 50 ms)")
        if median >= 50:
            status = 1

        (folder / "test_fresh.py").unlink()
        (folder / "conftest.py").write_text("")
        (folder / "test_rate.py").write_text(RATE.format(reads=a.reads))
        run(folder, build, folder / "rate.json")
        rate = json.loads((folder / "rate.json").read_text())
        limit = 500.0  # one report each way, a frame each
        print(f"Python model under --frame-model (median of 5): {rate['model']:.0f} reads/s, {rate['model'] / limit:.3f} of the "
              f"frame limit (built-in sensor {rate['builtin']:.0f}/s, {rate['builtin'] / limit:.3f}); goal 0.95")
        if rate["model"] / limit < 0.95:
            status = 1
    print("virtual board goals met" if status == 0 else "virtual board goals MISSED")
    return status


if __name__ == "__main__":
    sys.exit(main())
