# SPDX-License-Identifier: MIT
"""The wire trace, GPIO's guard on input pins, reprs and equality, and the
package's constants against the library's header."""

from __future__ import annotations

import errno
import logging
import pickle
import re
from pathlib import Path
from typing import List, Tuple

import pytest

import tav
from tav import _lib
from conftest import Wire

HEADER = Path(__file__).resolve().parents[2] / "include" / "tav_board.h"


# -- the trace -------------------------------------------------------------


def test_trace_gives_each_report_as_it_crosses_the_wire(board: tav.Board) -> None:
    seen: List[Tuple[str, bytes]] = []
    board.trace(lambda direction, report: seen.append((direction, report)))
    board.ping()
    assert [d for d, _ in seen][-2:] == ["sent", "received"]
    assert all(len(report) == 64 and report[0] == 1 for _, report in seen)
    assert seen[-2][1][1:4] == b">P\n" and seen[-1][1][1:8] == b"<1|PONG"
    board.trace(None)
    count = len(seen)
    board.ping()
    assert len(seen) == count


def test_a_trace_callback_may_not_call_into_its_board_and_its_errors_surface(board: tav.Board) -> None:
    board.trace(lambda direction, report: board.ping())
    with pytest.raises(RuntimeError, match="must not call into the board"):
        board.ping()

    def fails(direction: str, report: bytes) -> None:
        raise KeyError("from the callback")

    board.trace(fails)
    with pytest.raises(KeyError, match="from the callback"):
        board.ping()
    board.trace(None)
    board.ping()  # the board is still good


def test_the_tav_wire_logger_at_debug_logs_every_report(caplog: pytest.LogCaptureFixture) -> None:
    with caplog.at_level(logging.DEBUG, logger="tav.wire"):
        with tav.Board("SIM0001") as board:
            board.ping()
    lines = [r.getMessage() for r in caplog.records if r.name == "tav.wire"]
    assert "SIM0001 sent 01 3e 50 0a" in lines
    assert any(line.startswith("SIM0001 received 01 3c 31 7c 50 4f 4e 47") for line in lines)


# -- GPIO ------------------------------------------------------------------


@pytest.mark.parametrize("mode", [tav.PinMode.INPUT1, tav.PinMode.INPUT4, tav.PinMode.ANALOG])
def test_a_value_write_to_an_input_pin_raises_and_sends_nothing(board: tav.Board, mode: tav.PinMode) -> None:
    pin = board.gpio["D"][2]
    pin.set_mode(mode)
    wire = Wire(board)
    with pytest.raises(tav.PinModeError, match="drive") as caught:
        pin.value = 1
    assert caught.value.errno == errno.EPERM
    assert wire.commands == []
    assert board.gpio["D"][2].mode is mode
    wire.off()


def test_an_input_pin_is_switched_only_when_asked(board: tav.Board) -> None:
    pin = board.gpio["E"][4]
    pin.set_mode(tav.PinMode.INPUT2)
    pin.drive(1)
    assert pin.config() == (tav.PinMode.OUTPUT1, 1)
    pin.value = 0  # now an output
    pin.set_mode(tav.PinMode.INPUT1)
    pin.set_mode(tav.PinMode.OUTPUT3, value=1)
    assert pin.config() == (tav.PinMode.OUTPUT3, 1)
    pin.drive(0)  # an output keeps its mode
    assert pin.config() == (tav.PinMode.OUTPUT3, 0)


def test_a_mode_set_behind_the_packages_back_is_seen_after_raw_and_reset(board: tav.Board) -> None:
    pin = board.gpio["F"][1]
    pin.value = 1
    board.raw(">G|v2|I1|R|F:01|")  # now an input, set by a raw command
    with pytest.raises(tav.PinModeError):
        pin.value = 0
    board.reset()
    pin.value = 1  # unconfigured again: a write makes it OUTPUT1
    assert pin.config() == (tav.PinMode.OUTPUT1, 1)


# -- reprs, equality, exceptions -------------------------------------------


def test_objects_say_what_they_are_and_pins_compare_by_pin(board: tav.Board) -> None:
    assert board.gpio["b"][3] == board.gpio["B"][3]
    assert board.gpio["B"][3] != board.gpio["B"][4]
    assert len({board.gpio["B"][3], board.gpio["B"][3], board.i2c[0], board.i2c[0]}) == 2
    assert board.i2c[1] == board.i2c[1] and board.i2c[0] != board.i2c[1]
    with tav.Board("SIM0002") as other:
        assert other.gpio["B"][3] != board.gpio["B"][3]
    for obj in (board.i2c, board.gpio, board.gpio["A"], board.gpio["A"][1], board.i2c[0], tav.SMBus(board)):
        assert "SIM0001" in repr(obj) and repr(obj).startswith("<tav.")


def test_an_error_survives_pickling_with_its_errno_and_details(board: tav.Board) -> None:
    with pytest.raises(tav.NackError) as caught:
        board.i2c[0].read(0x33, 0x10, 1)
    again = pickle.loads(pickle.dumps(caught.value))
    assert type(again) is tav.NackError
    assert (again.errno, again.board_code, str(again)) == (errno.ENXIO, 0x05, str(caught.value))


def test_timeout_error_does_not_shadow_the_builtin() -> None:
    namespace: dict = {}
    exec("from tav import *", namespace)
    assert "TimeoutError" not in namespace and "SMBus" in namespace and "i2c_msg" in namespace
    assert issubclass(tav.TimeoutError, TimeoutError)


# -- one source of truth ---------------------------------------------------


def test_the_packages_limits_are_the_headers() -> None:
    text = HEADER.read_text()
    defined = {name: int(value, 0) for name, value in re.findall(r"#define (TAV_\w+)\s+\(?(-?\d+)u?\)?", text)}
    assert defined["TAV_I2C_MAX_REGISTER_LENGTH"] == _lib.I2C_MAX_REGISTER_LENGTH == tav.MAX_REGISTER_LENGTH
    assert defined["TAV_I2C_MAX_READ"] == tav.MAX_READ
    assert defined["TAV_I2C_MAX_WRITE"] == tav.MAX_WRITE
    for name in ("EINVAL", "ENOBOARD", "EBUSY", "ETIMEDOUT", "EIO", "EUNPLUGGED", "EPROTO", "EBOARD",
                 "ERANGE", "ENOMEM", "EACCES", "EHID", "ENOTSUP"):
        assert defined[f"TAV_{name}"] == getattr(_lib, name), name


def test_the_board_refuses_a_longer_register_address_as_the_limit_says(board: tav.Board) -> None:
    with pytest.raises(tav.BoardError) as caught:
        board.raw(f">I|0|R|50|0000|{tav.MAX_REGISTER_LENGTH + 1:02X}|1")
    assert caught.value.board_code == 0x09
    assert board.raw(f">I|0|R|50|0000|{tav.MAX_REGISTER_LENGTH:02X}|1").startswith("<1|")


# -- the errno of each board failure ---------------------------------------

FAILURES = [
    ("nack_read", lambda b: b.i2c[0].read(0x33, 0x10, 1), tav.NackError, errno.ENXIO,
     "I2CPort.read: no device at address (port 0, address 0x33, register 0x10; board error 0x05 NACK)"),
    ("nack_write", lambda b: b.i2c[0].write(0x34, 0x0102, b"\x00", register_length=2), tav.NackError, errno.ENXIO,
     "I2CPort.write: no device at address (port 0, address 0x34, register 0x0102; board error 0x05 NACK)"),
    ("nack_smbus", lambda b: tav.SMBus(b).read_word_data(0x35, 0x22), tav.NackError, errno.ENXIO,
     "SMBus.read_word_data: no device at address (port 0, address 0x35, register 0x22; board error 0x05 NACK)"),
    ("no_such_port", lambda b: b.i2c[5].scan(), tav.BoardError, errno.EINVAL,
     "I2CPort.scan: no such port (port 5; board error 0x03 NO_PORT)"),
    ("clock_too_high", lambda b: setattr(b.i2c[0], "clock", 2_000_000), tav.BoardError, errno.EINVAL,
     "I2CPort.clock: bad value (port 0; board error 0x09 BAD_VALUE)"),
    ("no_such_pin", lambda b: b.gpio["A"][16].value, tav.BoardError, errno.EINVAL,
     "Pin.value: no such pin (pin A16; board error 0x04 NO_PIN)"),
]


@pytest.mark.parametrize("call, cls, number, message", [f[1:] for f in FAILURES], ids=[f[0] for f in FAILURES])
def test_each_board_failure_has_the_errno_of_the_i2c_stack_and_says_where(
    board: tav.Board, call: object, cls: type, number: int, message: str
) -> None:
    with pytest.raises(cls) as caught:
        call(board)  # type: ignore[operator]
    e = caught.value
    assert e.errno == number and e.code == -8
    assert str(e) == f"[Errno {number}] {message}"
    board.ping()
