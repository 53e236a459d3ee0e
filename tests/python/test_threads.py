# SPDX-License-Identifier: MIT
"""Two boards in one script, several threads on one board, and a close from
another thread."""

from __future__ import annotations

import threading
from typing import Callable, List

import tav


def _in_threads(workers: List[Callable[[], None]]) -> List[BaseException]:
    """Runs each worker in a thread of its own; returns what they raised."""
    failures: List[BaseException] = []

    def guarded(worker: Callable[[], None]) -> None:
        try:
            worker()
        except BaseException as e:  # noqa: BLE001  (reported by the test)
            failures.append(e)

    threads = [threading.Thread(target=guarded, args=(w,)) for w in workers]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=60)
        assert not t.is_alive(), "a worker hung"
    return failures


def _eeprom_rounds(board: tav.Board, base: int, seed: int, rounds: int = 40) -> Callable[[], None]:
    """Writes and reads back a block of the 4 KiB EEPROM at 0x51, `rounds` times."""

    def work() -> None:
        port = board.i2c[0]
        for n in range(rounds):
            data = bytes((seed * 31 + n + i) & 0xFF for i in range(64))
            port.write(0x51, base, data, register_length=2)
            assert port.read(0x51, base, 64, register_length=2) == data

    return work


def test_two_boards_in_one_script_keep_apart() -> None:
    with tav.Board("SIM0001") as one, tav.Board("SIM0002") as two:
        one.i2c[0].write(0x50, 0x80, b"one")
        two.i2c[0].write(0x50, 0x80, b"two")
        one.gpio["E"][4].value = 1
        two.gpio["E"][4].value = 0
        assert one.i2c[0].read(0x50, 0x80, 3) == b"one"
        assert two.i2c[0].read(0x50, 0x80, 3) == b"two"
        assert (one.gpio["E"][4].value, two.gpio["E"][4].value) == (1, 0)
        # And at the same time, one thread per board.
        assert _in_threads([_eeprom_rounds(one, 0x100, 1), _eeprom_rounds(two, 0x100, 2)]) == []


def test_threads_on_one_board_each_get_their_own_replies(board: tav.Board) -> None:
    def toggler() -> None:
        pin = board.gpio["F"][9]
        for n in range(100):
            pin.value = n & 1
            assert pin.value == n & 1

    workers = [_eeprom_rounds(board, 0x200 + 0x100 * k, k) for k in range(4)] + [toggler]
    assert _in_threads(workers) == []


def test_close_from_another_thread_ends_the_users_calls_cleanly() -> None:
    board = tav.Board("SIM0001")
    started = threading.Event()
    outcome: List[BaseException] = []

    def reader() -> None:
        try:
            while True:
                board.i2c[0].read(0x51, 0, 64, register_length=2)
                started.set()
        except BaseException as e:  # noqa: BLE001
            outcome.append(e)

    threads = [threading.Thread(target=reader) for _ in range(3)]
    for t in threads:
        t.start()
    assert started.wait(30)
    board.close()
    for t in threads:
        t.join(timeout=30)
        assert not t.is_alive()
    assert len(outcome) == 3
    assert all(isinstance(e, tav.ClosedError) for e in outcome), outcome
    # The lock went with the handle.
    with tav.Board("SIM0001") as again:
        again.ping()
