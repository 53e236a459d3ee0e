# SPDX-License-Identifier: MIT
"""Tests whose tav-sim dies, each in its own way, with tests after each
that must run as if nothing had happened: run by test_plugin.py, which
checks the outcome of each."""

from __future__ import annotations

import os
import signal
import threading

import pytest

import tav


def _kill(tav_sim) -> None:
    # The testbed a killed tav-sim cannot remove: the plugin does.
    with open("testbeds", "a") as f:
        f.write(os.environ["UMOCKDEV_DIR"] + "\n")
    os.kill(tav_sim.pid, signal.SIGKILL)


def test_before(tav_board: tav.Board) -> None:
    tav_board.ping()


def test_killed_then_called(tav_sim, tav_board: tav.Board) -> None:
    tav_board.ping()
    _kill(tav_sim)
    tav_board.ping()  # fails the test, saying how tav-sim ended


def test_after_called(tav_board: tav.Board) -> None:
    tav_board.ping()


@pytest.mark.tav_sim("--reply-delay-ms", "3000")
def test_killed_during_a_call(tav_sim, tav_board: tav.Board) -> None:
    threading.Timer(0.2, _kill, (tav_sim,)).start()  # while the call waits
    tav_board.ping()


def test_after_during(tav_board: tav.Board) -> None:
    tav_board.ping()


def test_killed_then_opened(tav_sim) -> None:
    _kill(tav_sim)
    tav.Board(tav_sim.serial)


def test_killed_then_listed(tav_sim) -> None:
    _kill(tav_sim)
    tav.boards()


def test_killed_then_controlled(tav_sim) -> None:
    _kill(tav_sim)
    tav_sim.memory(0, 0x50, 0, 1)


def test_killed_unused(tav_sim, tav_board: tav.Board) -> None:
    tav_board.ping()
    _kill(tav_sim)  # errors at teardown


def test_killed_and_caught(tav_sim, tav_board: tav.Board) -> None:
    _kill(tav_sim)
    try:
        tav_board.ping()
    except Exception:  # not a tav.Error: the failure is not caught
        pass


@pytest.mark.parametrize("round", range(3))
def test_after_all(tav_sim, tav_board: tav.Board, round: int) -> None:
    assert tav_sim.memory(0, 0x50, 0x10, 1) == b"\xff"
    tav_board.ping()
    assert tav.boards()[0].serial == tav_sim.serial
