"""The pytest plugin of the tav package (entry point "tav").

Fixtures:
  tav_sim    fresh virtual boards for the test: a tav-sim of its own (clean
             memories, no faults), with tav.sim.Control's methods and
             attach(port, address, device) for models written in Python;
  tav_board  a tav.Board opened on it (or on the real board with
             --tav-hardware), closed after the test.

Options:
  --tav-hardware[=SERIAL]  run on a real board (the first, or SERIAL);
                           tests that need tav_sim are skipped, saying so.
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
import subprocess
import sys
from typing import Iterator, List, Optional

import pytest

import tav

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


class VirtualBoards(Control):
    """The virtual boards of one test: tav.sim.Control on them, and their
    serial numbers (`serials`; `serial` is the first board's)."""

    def __init__(self, process: "subprocess.Popen[str]", path: str) -> None:
        super().__init__(path)
        self._process = process
        self.serials = self.boards()
        self.serial = self.serials[0] if self.serials else None

    def stop(self) -> None:
        """Ends the boards: tav-sim removes them when its standard input
        closes. The test does not wait for that (each tav-sim has its own
        testbed); the process is reaped later."""
        self.close()
        if self._process.stdin is not None:
            self._process.stdin.close()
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
    boards = VirtualBoards(process, named["TAV_SIM_CONTROL"])
    try:
        yield boards
    finally:
        boards.stop()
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
