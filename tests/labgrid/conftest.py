# SPDX-License-Identifier: MIT
"""Runs under tav-sim with boards SIM0001..SIM0004 (see env.yaml), from
labgrid's pytest plugin: pytest --lg-env env.yaml. SIM0004 is the
board of test_agent.py."""

import subprocess
import sys
import threading
import time

import pytest
import tav.sim


@pytest.fixture
def control():
    with tav.sim.Control() as c:
        yield c


class LevelWatch:
    """The levels a pin of the virtual board took while a step ran, seen
    through the control interface."""

    def __init__(self, control, pin, board=0):
        self.levels = []
        self._control = control
        self._pin = pin
        self._board = board
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run)

    def _run(self):
        with tav.sim.Control() as c:
            while not self._stop.is_set():
                level = c.output(self._pin, board=self._board).level
                if not self.levels or self.levels[-1] != level:
                    self.levels.append(level)
                time.sleep(0.01)

    def __enter__(self):
        self._thread.start()
        time.sleep(0.05)
        return self

    def __exit__(self, *exc):
        time.sleep(0.05)
        self._stop.set()
        self._thread.join()


@pytest.fixture
def watch(control):
    return lambda pin, board=0: LevelWatch(control, pin, board)


@pytest.fixture
def holder():
    """Another process that holds a board while the test runs."""
    processes = []

    def hold(serial):
        child = subprocess.Popen(
            [sys.executable, "-c",
             "import sys, tav\nb = tav.Board(sys.argv[1])\nprint('held', flush=True)\nsys.stdin.read()", serial],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        assert child.stdout.readline() == "held\n"
        processes.append(child)
        return child

    yield hold
    for child in processes:
        child.stdin.close()
        child.wait(timeout=10)
