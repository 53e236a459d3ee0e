# SPDX-License-Identifier: MIT
"""Each exception class, reached by a real fault."""

from __future__ import annotations

import builtins
import ctypes.util
import errno
import os
import subprocess
import sys
import time

import pytest

import tav


# -- no board ------------------------------------------------------------


@pytest.mark.setup("no_board")
def test_no_board_is_listed() -> None:
    assert tav.boards() == []


@pytest.mark.setup("no_board")
@pytest.mark.parametrize(
    "kwargs", [{}, {"serial": "SIM0001"}, {"path": "/dev/hidraw0"}], ids=["first", "serial", "path"]
)
def test_opening_no_board_raises_no_board_error(kwargs: dict) -> None:
    with pytest.raises(tav.NoBoardError) as caught:
        tav.Board(**kwargs)
    assert caught.value.code == -2
    assert caught.value.text and caught.value.text in str(caught.value)
    assert caught.value.board_code is None
    assert caught.value.errno == errno.ENOENT and isinstance(caught.value, FileNotFoundError)


# -- the library cannot be found -------------------------------------------


@pytest.mark.setup("no_board")
@pytest.mark.parametrize(
    "library, words",
    [
        ("/nonexistent/libtav.so.1", "/nonexistent/libtav.so.1"),
        (ctypes.util.find_library("m") or "libm.so.6", "tav_strerror"),  # a library without the API
        (None, "TAV_LIBRARY="),
    ],
    ids=["missing_file", "not_libtav", "not_installed"],
)
def test_a_missing_library_says_what_to_install_or_set(library: str, words: str) -> None:
    env = dict(os.environ)
    if library is None:
        # Nothing on the loader's path either (libtav may be installed system-wide).
        try:
            env.pop("TAV_LIBRARY")
            env.pop("LD_LIBRARY_PATH", None)
            subprocess.run([sys.executable, "-c", "import ctypes; ctypes.CDLL('libtav.so.1')"],
                           env=env, check=True, capture_output=True)
            pytest.skip("libtav.so.1 is installed where the loader finds it")
        except subprocess.CalledProcessError:
            pass
    else:
        env["TAV_LIBRARY"] = library
    script = (
        "import tav\n"
        "try:\n"
        "    tav.boards()\n"
        "except tav.LibraryNotFoundError as e:\n"
        "    assert isinstance(e, tav.Error)\n"
        "    print(e)\n"
    )
    result = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True, timeout=30)
    assert result.returncode == 0, result.stderr
    assert "Traceback" not in result.stderr
    assert words in result.stdout
    assert "install" in result.stdout or "TAV_LIBRARY" in result.stdout
    if library is None:  # after `cmake --install` to /usr/local the cure is ldconfig
        assert "ldconfig" in result.stdout and "TAV_LIBRARY" in result.stdout


# -- a board in use ------------------------------------------------------


def test_a_board_open_in_this_process_says_so() -> None:
    with tav.Board("SIM0001"):
        with pytest.raises(tav.BoardInUseError) as caught:
            tav.Board("SIM0001")
        e = caught.value
        assert e.code == -3 and e.errno == errno.EBUSY
        assert "already open in this process" in str(e)
        assert "another program" not in str(e) and f"process {os.getpid()}" not in str(e)
        with tav.Board("SIM0002") as other:  # another board is free
            other.ping()


def test_the_first_free_board_is_taken_and_the_busy_ones_are_named() -> None:
    with tav.Board("SIM0001"):
        with tav.Board() as second:
            assert second.serial == "SIM0002"
            with pytest.raises(tav.BoardInUseError) as caught:
                tav.Board()
    message = str(caught.value)
    assert "every attached board is in use" in message
    assert "SIM0001 (already open in this process)" in message
    assert "SIM0002 (already open in this process)" in message
    assert caught.value.errno == errno.EBUSY


def test_a_board_held_by_another_process_names_it_and_frees_at_its_exit() -> None:
    holder = subprocess.Popen(
        [sys.executable, "-c", "import sys, tav; b = tav.Board('SIM0002'); print('held', flush=True); sys.stdin.read()"],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
    )
    try:
        assert holder.stdout is not None and holder.stdout.readline() == "held\n"
        with pytest.raises(tav.BoardInUseError) as caught:
            tav.Board("SIM0002")
        if caught.value.holder is not None:
            assert caught.value.holder == holder.pid
            assert f"held by process {holder.pid}" in str(caught.value)
    finally:
        holder.communicate("", timeout=30)
    with tav.Board("SIM0002") as board:
        board.ping()


# -- timeout -------------------------------------------------------------


@pytest.mark.setup("slow_replies")
def test_a_late_reply_times_out_and_is_never_taken_for_the_next() -> None:
    with tav.Board(timeout=0.05) as board:
        with pytest.raises(tav.TimeoutError) as caught:
            board.firmware_version
        assert isinstance(caught.value, builtins.TimeoutError)
        assert caught.value.code == -4 and caught.value.errno == errno.ETIMEDOUT
        assert "Board.firmware_version" in str(caught.value)
        board.timeout = 5.0
        assert board.hardware_version == "1.0"
        assert board.firmware_version == "1.0.0"


# -- unplug --------------------------------------------------------------


@pytest.mark.setup("unplug")
def test_unplug_fails_every_later_call_and_the_board_opens_anew_when_back() -> None:
    board = tav.Board()
    old_path = board.path
    with pytest.raises(tav.UnpluggedError) as caught:
        for _ in range(10):  # the board leaves after 6 reports: 3 pings at most
            board.ping()
    assert caught.value.code in (-5, -6) and caught.value.errno == errno.ENODEV
    with pytest.raises(tav.UnpluggedError) as caught:
        board.i2c[0].scan()
    assert caught.value.errno == errno.ENODEV
    with pytest.raises(OSError) as smbus_caught:  # as a script on /dev/i2c-N sees it
        tav.SMBus(board).read_byte_data(0x50, 0)
    assert smbus_caught.value.errno == errno.ENODEV
    board.close()

    deadline = time.monotonic() + 10
    while not any(b.path != old_path for b in tav.boards()):
        assert time.monotonic() < deadline, "the board did not come back"
        time.sleep(0.01)
    with tav.Board() as again:
        assert again.path != old_path
        again.ping()


# -- one errno table ---------------------------------------------------------


def test_every_result_and_board_code_takes_the_librarys_errno() -> None:
    """The package's errno for each result and board code is the one the
    library's table gives (tav-i2cdev uses the same), and each class agrees
    with its errno where Python has a class for it."""
    from tav import _check, _lib

    results = [v for name, v in vars(_lib).items() if name.startswith("E") and name.isupper() and isinstance(v, int)]
    assert len(set(results)) == 15
    for result in results:
        if result == _lib.EBOARD:
            continue
        e = _check.error("call", result)
        assert e.errno == _lib.errno_of(result), result
    for board_code in list(tav.BoardCode) + [0x0D]:
        e = _check.error("call", _lib.EBOARD, board_code, "text")
        assert isinstance(e, tav.BoardError)
        assert e.errno == _lib.errno_of(_lib.EBOARD, board_code), board_code
        assert isinstance(e, tav.NackError) == (board_code == tav.BoardCode.NACK)
        name = tav.BoardCode(board_code).name if board_code in tav.BoardCode.__members__.values() else "UNKNOWN"
        assert f"board error 0x{board_code:02X} {name}" in str(e)
    assert _check.error("call", _lib.EUNPLUGGED).errno == errno.ENODEV
    assert _check.error("call", _lib.EIO).errno == errno.EIO
    assert _check.error("call", _lib.EBOARD, tav.BoardCode.DATA_NACK).errno == errno.EREMOTEIO
