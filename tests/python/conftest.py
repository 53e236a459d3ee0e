# SPDX-License-Identifier: MIT
"""The Python package's tests, run under tav-sim against the real libtav.so.

Each ctest case starts tav-sim with one board setup and names it in
TAV_TEST_SETUP; a test declares the setup it needs with
@pytest.mark.setup(NAME) (unmarked: "two_boards") and is deselected in the
other runs. Setups (tests/python/CMakeLists.txt):

  two_boards     SIM0001 and SIM0002 with the default devices, FRAMs in
                 place of the EEPROMs (0x50 and 0x51 on port 0, 0x50 on 1)
  no_board       no board attached
  slow_replies   one board answering 300 ms late
  late_replies   one board answering 3 s late
  unplug         one board that leaves after 6 reports, back 20 ms later
  liveness       one board, faults injected through the control socket
"""

from __future__ import annotations

import os
import subprocess
import sys
from typing import Iterator, List

import pytest

SETUP = os.environ.get("TAV_TEST_SETUP")

# Users' projects, run by test_plugin.py in folders of their own.
collect_ignore = ["user_project", "lasting_project"]
DEFAULT_SETUP = "two_boards"

import tav  # noqa: E402  (found through PYTHONPATH, set by the ctest case)


def pytest_configure(config: pytest.Config) -> None:
    config.addinivalue_line("markers", "setup(name): the tav-sim board setup the test needs")


def pytest_collection_modifyitems(config: pytest.Config, items: List[pytest.Item]) -> None:
    if SETUP is None:
        skip = pytest.mark.skip(reason="run through ctest (tests/python), which starts tav-sim")
        for item in items:
            item.add_marker(skip)
        return
    selected, deselected = [], []
    for item in items:
        marker = item.get_closest_marker("setup")
        wanted = marker.args[0] if marker else DEFAULT_SETUP
        (selected if wanted == SETUP else deselected).append(item)
    if deselected:
        config.hook.pytest_deselected(items=deselected)
        items[:] = selected


@pytest.fixture
def board() -> Iterator[tav.Board]:
    """SIM0001, opened for the test and closed after it."""
    with tav.Board("SIM0001") as b:
        yield b


class Wire:
    """Records the reports a board sends and receives, through its trace
    hook, so a test can tell that nothing was sent, or what was."""

    def __init__(self, board: tav.Board) -> None:
        self.sent = 0
        self.received = 0
        self.lines: List[bytes] = []  # the payload of each sent report, without its zero padding
        self._board = board
        board.trace(self._trace)

    def _trace(self, direction: str, report: bytes) -> None:
        if direction == "sent":
            self.sent += 1
            self.lines.append(report[1:].rstrip(b"\0"))
        else:
            self.received += 1

    @property
    def commands(self) -> List[bytes]:
        """The sent lines but the presence checks the library adds to
        re-synchronise the stream."""
        return [line for line in self.lines if line != b">P\n"]

    def clear(self) -> None:
        self.sent = self.received = 0
        self.lines.clear()

    def off(self) -> None:
        if not self._board.closed:
            self._board.trace(None)


@pytest.fixture
def wire(board: tav.Board) -> Iterator[Wire]:
    w = Wire(board)
    yield w
    w.off()


def run_python(*args: str, timeout: float = 30, check: bool = True) -> subprocess.CompletedProcess:
    """Runs this interpreter on args in a child, which inherits tav-sim's
    environment and so sees the same boards."""
    result = subprocess.run(
        [sys.executable, *args], capture_output=True, text=True, timeout=timeout
    )
    if check and result.returncode != 0:
        raise AssertionError(
            f"{args} exited {result.returncode}\nstdout:\n{result.stdout}\nstderr:\n{result.stderr}"
        )
    return result


EXAMPLES = os.environ.get(
    "TAV_EXAMPLES", os.path.join(os.path.dirname(__file__), "..", "..", "examples")
)


def example(name: str) -> str:
    return os.path.join(EXAMPLES, name)
