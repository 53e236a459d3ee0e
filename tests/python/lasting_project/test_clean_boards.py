# SPDX-License-Identifier: MIT
"""Each test's board starts clean, whatever the test before it left: run in
this order by test_plugin.py. The first call on a fresh board puts a known
number of reports on the wire; a board that took on the last test's owed
answers re-synchronises for them first (or times out waiting for them)."""

from __future__ import annotations

import threading
from typing import Dict, List

import pytest

import tav

_first_call: Dict[str, int] = {}
_leaked: List[tav.Board] = []


def _first_ping(board: tav.Board) -> Dict[str, int]:
    """The reports of the board's first call (a ping at 0.3 s)."""
    seen = {"sent": 0, "received": 0}
    board.trace(lambda direction, report: seen.__setitem__(direction, seen[direction] + 1))
    board.timeout = 0.3
    board.ping()  # a tav.TimeoutError here: the board waited for another's answers
    board.trace(None)
    return seen


def test_a_fresh_board_as_it_comes(tav_board: tav.Board) -> None:
    _first_call.update(_first_ping(tav_board))


@pytest.mark.tav_sim("--late-every", "1", "--late-ms", "400")
@pytest.mark.parametrize("checked", [False, True])
def test_leaves_answers_owed(tav_sim, checked: bool) -> None:
    with tav.Board(tav_sim.serial, timeout=0.05, checked=checked) as board:
        for call in (board.ping, lambda: board.firmware_version, lambda: board.i2c[0].read(0x50, 0, 4)):
            with pytest.raises(tav.TimeoutError):
                call()
    # Left open: the plugin closes it, owing the answers of a late call.
    board = tav.Board(tav_sim.serial, timeout=0.05)
    _leaked.append(board)
    with pytest.raises(tav.TimeoutError):
        board.ping()


@pytest.mark.parametrize("round", range(2))
def test_the_next_board_owes_nothing(tav_board: tav.Board, round: int) -> None:
    assert all(board.closed for board in _leaked), "a board opened in the last test is still open"
    assert _first_ping(tav_board) == _first_call


def test_leaves_a_call_cancelled(tav_sim) -> None:
    board = tav.Board(tav_sim.serial)
    tav_sim.fail_next("noreply", 1)
    threading.Timer(0.1, board.cancel).start()
    with pytest.raises(tav.CancelledError):
        board.ping()
    _leaked.append(board)


def test_after_a_cancelled_call(tav_board: tav.Board) -> None:
    assert all(board.closed for board in _leaked)
    assert _first_ping(tav_board) == _first_call
