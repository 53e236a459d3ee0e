# SPDX-License-Identifier: MIT
"""The pytest plugin of the tav package (entry point "tav").

Fixtures:
  tav_sim    fresh virtual boards for the test: a tav-sim of its own (clean
             memories, no faults), with tav.sim.Control's methods and
             attach(port, address, device) for models written in Python;
  tav_board  a tav.Board opened on it (or on the real board with
             --tav-hardware), closed after the test.

Every tav.Board opened on a test's virtual boards is closed when the test
ends. A tav-sim that dies during its test fails that test (see
VirtualBoards); the later tests run as usual.

Options:
  --tav-hardware[=SERIAL]  run on a real board (the first, or SERIAL);
                           tests that need tav_sim are skipped, saying so.
                           Without such a board attached the run stops at
                           once (a usage error, exit status 4).
  ini tav_sim_args         tav-sim options for every test's boards; a test
                           adds its own with @pytest.mark.tav_sim("--boards", "2").

How the test process sees the virtual boards: the library reaches them
through umockdev's preload library, which must be in the process from its
start. When it is not, the plugin runs pytest again, at once and with the
same arguments, with LD_PRELOAD=libumockdev-preload.so.0 (the library only
passes calls through while no testbed is named). Each test then starts
`tav-sim --serve`, which makes its testbed and boards, and names them in
the process's environment (UMOCKDEV_DIR, TAV_SIM_CONTROL) until the test
ends. pytest-xdist workers inherit the preload and start their own
tav-sims, so parallel tests never share boards. TAV_SIM names the tav-sim
program (default: the one on PATH); TAV_SIM=off, or -p no:tav, leaves the
process alone.
"""

from __future__ import annotations

import glob
import os
import shutil
import signal
import subprocess
import sys
import threading
import weakref
from typing import Dict, Iterator, List, Optional

import pytest

import tav
import tav.board

from .sim import Control

_PRELOAD = "libumockdev-preload.so.0"
_REEXEC_MARK = "TAV_PYTEST_PRELOADED"
_LIBRARY_DIRS = ("/usr/lib/*-linux-gnu", "/usr/lib", "/usr/local/lib/*-linux-gnu", "/usr/local/lib", "/lib/*-linux-gnu")


def _preload_found() -> bool:
    return any(glob.glob(os.path.join(d, _PRELOAD)) for d in _LIBRARY_DIRS)


def _tav_sim_program() -> Optional[str]:
    given = os.environ.get("TAV_SIM")
    if given and given != "off":
        return given if os.access(given, os.X_OK) else None
    return shutil.which("tav-sim")


def _preloaded() -> bool:
    return "libumockdev-preload" in os.environ.get("LD_PRELOAD", "")


def _started_as_pytest() -> bool:
    """True when this process is the pytest program or `python -m pytest`,
    which can be run again with the same arguments."""
    argv = getattr(sys, "orig_argv", None) or [sys.executable] + sys.argv
    if len(argv) >= 3 and argv[1] == "-m" and argv[2] in ("pytest", "py.test"):
        return True
    script = os.path.basename(argv[1]) if len(argv) >= 2 else ""
    return script in ("pytest", "py.test", "pytest-3", "py.test-3") or script.startswith("pytest-3.")


def _restart_argv() -> List[str]:
    argv = getattr(sys, "orig_argv", None)
    if argv:
        return [sys.executable] + list(argv[1:])
    return [sys.executable] + sys.argv


def pytest_addoption(parser: pytest.Parser) -> None:
    group = parser.getgroup("tav", "the TAV board")
    group.addoption(
        "--tav-hardware",
        nargs="?",
        const="",
        default=None,
        metavar="SERIAL",
        help="run on a real TAV board (the first one, or --tav-hardware=SERIAL); tests needing tav_sim are skipped",
    )
    parser.addini("tav_sim_args", type="args", default=[], help="tav-sim options for every test's virtual boards")


@pytest.hookimpl(hookwrapper=True, tryfirst=True)  # type: ignore[misc]
def pytest_load_initial_conftests(early_config: pytest.Config, parser: pytest.Parser, args: List[str]) -> Iterator[None]:
    # Before output capture starts: the process is replaced here or not at all.
    hardware = getattr(early_config.known_args_namespace, "tav_hardware", None)
    asks_only = any(a in ("-h", "--help", "--version", "-V") for a in args)
    if (
        hardware is None
        and not asks_only
        and not _preloaded()
        and os.environ.get(_REEXEC_MARK) != "1"
        and os.environ.get("TAV_SIM") != "off"
        and "PYTEST_XDIST_WORKER" not in os.environ
        and _started_as_pytest()
        and _preload_found()
        and _tav_sim_program() is not None
    ):
        env = dict(os.environ)
        # A sanitizer's runtime must stay first in the list.
        given = [p for p in env.get("LD_PRELOAD", "").replace(" ", ":").split(":") if p]
        runtimes = [p for p in given if "libasan" in p or "libtsan" in p]
        env["LD_PRELOAD"] = ":".join(runtimes + [_PRELOAD] + [p for p in given if p not in runtimes])
        env[_REEXEC_MARK] = "1"
        sys.stdout.flush()
        sys.stderr.flush()
        os.execve(sys.executable, _restart_argv(), env)
    yield


def pytest_configure(config: pytest.Config) -> None:
    config.addinivalue_line("markers", "tav_sim(*options): tav-sim options for this test's virtual boards")


def pytest_sessionstart(session: pytest.Session) -> None:
    # A hardware run without its board would skip or fail every test and
    # could pass having tested nothing: it stops before collecting.
    config = session.config
    hardware = config.getoption("tav_hardware")
    if hardware is None or config.getoption("collectonly") or "PYTEST_XDIST_WORKER" in os.environ:
        return
    option = f"--tav-hardware={hardware}" if hardware else "--tav-hardware"
    if hardware and os.path.exists(hardware):
        # `--tav-hardware tests/` takes the folder for the serial.
        option += f" (a serial; for the first board and the tests in {hardware}, write --tav-hardware= {hardware})"
    try:
        serials = [info.serial for info in tav.boards()]
    except tav.Error as e:
        raise pytest.UsageError(f"{option}: cannot list the attached boards: {e}") from None
    if not serials:
        raise pytest.UsageError(
            f"{option}: no TAV board attached (`tav list` shows none): plug the board in and check that "
            "it is yours to open (udev rule), or run without --tav-hardware to use virtual boards"
        )
    if hardware and hardware not in serials:
        raise pytest.UsageError(
            f"{option}: no board with serial {hardware} attached (attached: {', '.join(serials)}): "
            "name one of those, or give --tav-hardware alone for the first board"
        )


def _status_text(status: int) -> str:
    if status < 0:
        try:
            name = signal.Signals(-status).name
        except ValueError:
            name = "an unknown signal"
        return f"was killed by signal {-status} ({name})"
    return f"exited with status {status}"


def _being_killed(pid: int) -> bool:
    """Whether the process has ended or a SIGKILL is on its way to it. Once
    kill() has returned the kernel shows the signal pending (or the process
    a zombie): a check made after it is never fooled by a process that is
    still tearing down."""
    try:
        with open(f"/proc/{pid}/status") as f:
            fields = dict(line.split(":", 1) for line in f if ":" in line)
    except OSError:
        return True
    if fields.get("State", "").split()[:1] in (["Z"], ["X"]):
        return True
    kill_bit = 1 << (signal.SIGKILL - 1)
    try:
        return any(int(fields.get(k, "0").strip(), 16) & kill_bit for k in ("ShdPnd", "SigPnd"))
    except ValueError:
        return False


class VirtualBoards(Control):
    """The virtual boards of one test: tav.sim.Control on them, their serial
    numbers (`serials`; `serial` is the first board's) and the `pid` of
    their tav-sim.

    Every tav.Board opened while they are the test's is closed when the test
    ends, so that nothing of one test's boards reaches the next. When their
    tav-sim ends during the test, the boards are closed at once and every
    later use of them fails the test, saying how tav-sim ended; the test
    errors at teardown if nothing used them."""

    def __init__(self, process: "subprocess.Popen[str]", path: str, testbed: str) -> None:
        super().__init__(path)
        self._process = process
        self._testbed = testbed
        self.pid = process.pid
        self._stopping = False
        self._status: Optional[int] = None
        self._reported = False
        self._opened: "List[weakref.ref[tav.Board]]" = []
        self._opened_lock = threading.Lock()
        self._watcher = threading.Thread(target=self._watch, name="tav-sim watch", daemon=True)
        self._watcher.start()
        self.serials = self.boards()
        self.serial = self.serials[0] if self.serials else None

    # -- the boards' lifetime -------------------------------------------

    def _watch(self) -> None:
        assert self._process.stdout is not None
        # tav-sim writes nothing more: the read ends when it does.
        self._process.stdout.read()
        status = self._process.wait()
        if not self._stopping:
            self._status = status
            self._close_boards()

    def _ended(self) -> Optional[str]:
        """How tav-sim ended, when it has (or is being killed)."""
        if self._stopping:
            return None
        if self._status is None and _being_killed(self.pid):
            try:
                self._status = self._process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                return "is being killed"
        if self._status is None:
            return None
        return _status_text(self._status)

    def _failure(self, ended: str) -> str:
        return (
            f"the test's virtual boards are gone: their tav-sim (pid {self.pid}) {ended} during the test; "
            "the boards' handles were closed (later tests get a tav-sim of their own)"
        )

    def check(self) -> None:
        """Fails the test when its tav-sim has ended; otherwise nothing."""
        __tracebackhide__ = True
        ended = self._ended()
        if ended is not None:
            # Closed before anything else reaches the gone testbed: umockdev's
            # preload library aborts the whole process on any I/O there.
            self._close_boards()
            self._reported = True
            pytest.fail(self._failure(ended))

    def _adopt(self, board: "tav.Board") -> None:
        board._guard = self.check
        with self._opened_lock:
            self._opened = [r for r in self._opened if r() is not None]
            self._opened.append(weakref.ref(board))

    def _close_boards(self) -> None:
        with self._opened_lock:
            opened, self._opened = self._opened, []
        for ref in opened:
            board = ref()
            if board is not None:
                board.close()

    def request(self, *words: object) -> str:
        self.check()
        return super().request(*words)

    def stop(self) -> None:
        """Closes every board opened on them and ends the boards: tav-sim
        removes them when its standard input closes. The test does not wait
        for that (each tav-sim has its own testbed); the process is reaped
        later. Fails when tav-sim ended during the test and nothing said so
        yet."""
        ended = self._ended()
        self._stopping = True
        self._close_boards()
        self.close()
        if self._process.stdin is not None:
            try:
                self._process.stdin.close()
            except OSError:
                pass  # tav-sim has gone: the pipe is broken
        if ended is not None:
            self._process.wait()
            # A killed tav-sim could not remove its testbed.
            shutil.rmtree(self._testbed, ignore_errors=True)
            if not self._reported:
                pytest.fail(self._failure(ended), pytrace=False)
            return
        _ending.append(self._process)
        _reap(block=False)


# tav-sims of tests that have ended, still removing their testbeds.
_ending: "List[subprocess.Popen[str]]" = []


def _reap(block: bool) -> None:
    for process in list(_ending):
        if block:
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        if process.poll() is not None:
            _ending.remove(process)


def pytest_unconfigure(config: pytest.Config) -> None:
    _reap(block=True)


def _why_no_sim() -> Optional[str]:
    if os.environ.get("TAV_SIM") == "off":
        return "virtual boards switched off (TAV_SIM=off)"
    if _tav_sim_program() is None:
        return "tav-sim not found (install the tav tools, or name it in TAV_SIM)"
    if not _preloaded():
        return (
            f"the test process was not started with {_PRELOAD} preloaded (run pytest itself, "
            "or under tav-sim, or set LD_PRELOAD)"
        )
    return None


@pytest.fixture
def tav_sim(request: pytest.FixtureRequest) -> Iterator[VirtualBoards]:
    """Fresh virtual boards for this test (see the module's text)."""
    if request.config.getoption("tav_hardware") is not None:
        pytest.skip("needs the virtual board (tav_sim); this run is on hardware (--tav-hardware)")
    problem = _why_no_sim()
    if problem is not None:
        pytest.skip(problem)
    options = list(request.config.getini("tav_sim_args"))
    for marker in reversed(list(request.node.iter_markers("tav_sim"))):
        options += [str(a) for a in marker.args]
    program = _tav_sim_program()
    assert program is not None
    # tav-sim makes the testbed; it must not run inside one itself.
    env = {k: v for k, v in os.environ.items() if k not in ("UMOCKDEV_DIR", "TAV_SIM_CONTROL")}
    preload = [p for p in env.get("LD_PRELOAD", "").replace(" ", ":").split(":") if p and "libumockdev-preload" not in p]
    env["LD_PRELOAD"] = ":".join(preload)
    process = subprocess.Popen(
        [program, *options, "--serve"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env
    )
    assert process.stdout is not None
    line = process.stdout.readline()
    named = dict(item.split("=", 1) for item in line.split() if "=" in item)
    if "UMOCKDEV_DIR" not in named or "TAV_SIM_CONTROL" not in named:
        if process.stdin is not None:
            process.stdin.close()
        process.wait()
        pytest.fail(f"tav-sim {' '.join(options)} did not start (status {process.returncode})", pytrace=False)
    saved = {k: os.environ.get(k) for k in ("UMOCKDEV_DIR", "TAV_SIM_CONTROL")}
    os.environ.update(named)
    hooks = (tav.board._before_open, tav.board._on_open)
    try:
        boards = VirtualBoards(process, named["TAV_SIM_CONTROL"], named["UMOCKDEV_DIR"])
    except BaseException:
        _restore(saved)
        if process.stdin is not None:
            process.stdin.close()
        raise
    tav.board._before_open, tav.board._on_open = boards.check, boards._adopt
    try:
        yield boards
    finally:
        tav.board._before_open, tav.board._on_open = hooks
        try:
            boards.stop()
        finally:
            _restore(saved)


def _restore(saved: Dict[str, Optional[str]]) -> None:
    for k, v in saved.items():
        if v is None:
            os.environ.pop(k, None)
        else:
            os.environ[k] = v


@pytest.fixture
def tav_board(request: pytest.FixtureRequest) -> Iterator[tav.Board]:
    """A tav.Board on the test's virtual board, or on the real one with
    --tav-hardware; closed after the test."""
    hardware = request.config.getoption("tav_hardware")
    if hardware is not None:
        board = tav.Board(hardware or None)
    else:
        sim = request.getfixturevalue("tav_sim")
        board = tav.Board(sim.serial)
    with board:
        yield board
