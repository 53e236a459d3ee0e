# SPDX-License-Identifier: MIT
"""Recovery after lost and late replies: once the faults are over, a board
returns its own replies again within a call or two, whatever its timeout,
on the same handle and on the next one opened on its node."""

from __future__ import annotations

import time
from typing import Callable

import pytest

import tav
import tav.sim

# Calls that may still fail once the last faulted reply is over.
AFTER_FAULTS = 2


def _version_reads(board: tav.Board) -> Callable[[int], bool]:
    """Alternating version reads, each checked against its own text, so that a
    reply taken for another call's shows."""

    def call(k: int) -> bool:
        text = board.hardware_version if k % 2 else board.firmware_version
        assert text == ("1.0" if k % 2 else "1.0.0"), f"call {k} returned another call's reply"
        return True

    return call


def _settle(call: Callable[[int], bool], start: int, calls: int = 8) -> int:
    """Runs calls from start on; returns how many failed before the first
    success, and checks that every call after it succeeds."""
    failed = 0
    k = start
    while True:
        try:
            call(k)
            break
        except (tav.TimeoutError, tav.Error) as e:  # a failed call, never a wrong one
            assert not isinstance(e, (tav.UnpluggedError, tav.ClosedError))
            failed += 1
            assert failed <= AFTER_FAULTS, f"{failed} calls failed after the faults were over"
        k += 1
    for j in range(k + 1, k + 1 + calls):
        call(j)
    return failed


# fault: (kind, count); "delay" replies come 1.5 timeouts late.
FAULTS = [("noreply", 1), ("noreply", 2), ("noreply", 3), ("delay", 1), ("delay", 3)]


@pytest.mark.setup("liveness")
@pytest.mark.parametrize("timeout", [0.1, 5.0], ids=["100ms", "5s"])
@pytest.mark.parametrize("checked", [False, True], ids=["default", "checked"])
@pytest.mark.parametrize("fault", FAULTS, ids=[f"{k}{n}" for k, n in FAULTS])
def test_a_handle_recovers_within_two_calls_of_the_last_fault(fault: tuple, checked: bool, timeout: float) -> None:
    kind, count = fault
    if timeout > 1 and kind == "delay":
        pytest.skip("a reply 7.5 s late: covered at 100 ms")
    with tav.sim.Control() as control, tav.Board("SIM0001", timeout=timeout, checked=checked) as board:
        call = _version_reads(board)
        call(0)
        late = 1.5 * timeout
        if kind == "delay":
            control.fail_next("delay", count, delay=late)
        else:
            control.fail_next("noreply", count)
        # The faulted calls fail (or a late reply is passed over); none returns another call's reply.
        k = 1
        for _ in range(count):
            try:
                call(k)
            except (tav.TimeoutError, tav.Error):
                pass
            k += 1
        control.clear_faults()
        if kind == "delay":
            time.sleep(late)  # the late replies are on the wire now
        _settle(call, k)
    # The next handle on the node starts clean too.
    with tav.Board("SIM0001", timeout=timeout, checked=checked) as again:
        assert _settle(_version_reads(again), 0) <= 1


@pytest.mark.setup("liveness")
def test_one_unanswered_ping_at_300ms_costs_at_most_one_more_call() -> None:
    with tav.sim.Control() as control:
        with tav.Board("SIM0001", timeout=0.3) as board:
            board.ping()
            control.fail_next("noreply", 1)
            with pytest.raises(tav.TimeoutError):
                board.ping()
            assert _settle(lambda k: board.ping() or True, 0) <= 1
            control.fail_next("noreply", 1)
            with pytest.raises(tav.TimeoutError):
                board.ping()
        # Closed with a PONG owed: the next board on the node is not poisoned.
        with tav.Board("SIM0001", timeout=0.3) as board:
            assert _settle(lambda k: board.ping() or True, 0) <= 1
