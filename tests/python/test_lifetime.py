# SPDX-License-Identifier: MIT
"""Ending waits and handle lifetimes: Ctrl-C and signal handlers during a
blocking call, cancel and close from another thread, and boards inherited
by forked processes."""

from __future__ import annotations

import multiprocessing
import os
import signal
import subprocess
import sys
import threading
import time
from typing import Callable, Iterator, Optional

import pytest

import tav

# The late_replies setup answers 3 s late: every call below is cut short.
PROMPT = 0.2


@pytest.fixture
def late_board() -> Iterator[tav.Board]:
    with tav.Board() as b:
        yield b


def _later(seconds: float, action: Callable[[], None]) -> "list[float]":
    """Runs action on a timer thread after `seconds`; the list receives the
    moment it ran."""
    when: "list[float]" = []

    def run() -> None:
        when.append(time.monotonic())
        action()

    threading.Timer(seconds, run).start()
    return when


@pytest.mark.setup("late_replies")
@pytest.mark.parametrize("timeout", [tav.DEFAULT_TIMEOUT, None])
def test_ctrl_c_ends_a_blocking_call_at_once(timeout: Optional[float]) -> None:
    with tav.Board(timeout=timeout) as board:
        when = _later(0.3, lambda: os.kill(os.getpid(), signal.SIGINT))
        with pytest.raises(KeyboardInterrupt):
            board.ping()
        assert time.monotonic() - when[0] < PROMPT
        assert not board.closed


@pytest.mark.setup("late_replies")
def test_close_from_a_signal_handler_during_a_call() -> None:
    board = tav.Board()

    def on_alarm(signum: int, frame: object) -> None:
        board.close()

    previous = signal.signal(signal.SIGALRM, on_alarm)
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.3)
        started = time.monotonic()
        with pytest.raises(tav.ClosedError, match="closed during the call"):
            board.ping()
        assert time.monotonic() - started < 0.3 + PROMPT
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    assert board.closed
    with pytest.raises(tav.ClosedError):
        board.ping()
    # The lock went with it.
    with tav.Board():
        pass


@pytest.mark.setup("late_replies")
def test_cancel_from_another_thread(late_board: tav.Board) -> None:
    when = _later(0.3, late_board.cancel)
    with pytest.raises(tav.CancelledError) as caught:
        late_board.firmware_version
    assert time.monotonic() - when[0] < PROMPT
    assert caught.value.code == -15
    # A cancel with no call running changes nothing.
    late_board.cancel()


@pytest.mark.setup("late_replies")
def test_close_from_another_thread_cancels_the_call() -> None:
    board = tav.Board()
    closed_in: "list[float]" = []

    def close() -> None:
        started = time.monotonic()
        board.close()
        closed_in.append(time.monotonic() - started)

    when = _later(0.3, close)
    with pytest.raises(tav.ClosedError):
        board.ping()
    assert time.monotonic() - when[0] < PROMPT
    deadline = time.monotonic() + 5
    while not closed_in and time.monotonic() < deadline:
        time.sleep(0.01)
    assert closed_in and closed_in[0] < PROMPT


# -- fork ------------------------------------------------------------------

_inherited: Optional[tav.Board] = None


def _use_inherited(_: int) -> str:
    assert _inherited is not None
    try:
        _inherited.ping()
    except tav.Error as e:
        return f"{type(e).__name__}: {e}"
    return "answered"


OPEN_ELSEWHERE = "import sys, tav; b = tav.Board(sys.argv[1]); b.ping(); b.close()"


def test_a_pool_forked_after_the_open_holds_nothing() -> None:
    global _inherited
    _inherited = tav.Board("SIM0001")
    pool = multiprocessing.get_context("fork").Pool(2)
    try:
        answers = pool.map(_use_inherited, range(4))
        assert all(a.startswith("ForkedError: ") for a in answers), answers
        assert "open the board again" in answers[0]
        _inherited.ping()  # the parent's board is untouched
        _inherited.close()
        # The pool still lives, and the board is free for another process.
        subprocess.run([sys.executable, "-c", OPEN_ELSEWHERE, "SIM0001"], check=True, timeout=30)
    finally:
        pool.terminate()
        pool.join()
        _inherited = None


def test_a_forked_child_refuses_every_call() -> None:
    with tav.Board("SIM0002") as board:
        reader, writer = os.pipe()
        pid = os.fork()
        if pid == 0:  # the child: report, and leave without running pytest's exit
            codes = []
            for call in (board.ping, lambda: board.firmware_version, lambda: board.i2c[0].read(0x50, 0, 4)):
                try:
                    call()
                    codes.append("answered")
                except tav.ForkedError as e:
                    codes.append(str(e.code))
                except BaseException as e:  # noqa: BLE001
                    codes.append(repr(e))
            board.close()
            os.write(writer, ",".join(codes).encode())
            os._exit(0)
        os.close(writer)
        with os.fdopen(reader) as r:
            assert r.read() == "-14,-14,-14"
        os.waitpid(pid, 0)
        # The child's close freed its copy, not the parent's board.
        assert board.firmware_version == "1.0.0"


@pytest.mark.setup("late_replies")
def test_a_call_from_a_signal_handler_inside_a_call_is_refused(late_board: tav.Board) -> None:
    refused: "list[BaseException]" = []

    def on_alarm(signum: int, frame: object) -> None:
        try:
            late_board.ping()
        except RuntimeError as e:
            refused.append(e)
        late_board.cancel()

    previous = signal.signal(signal.SIGALRM, on_alarm)
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.3)
        with pytest.raises(tav.CancelledError):
            late_board.ping()
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    assert len(refused) == 1 and "inside a call on the same board" in str(refused[0])
