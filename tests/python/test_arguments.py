# SPDX-License-Identifier: MIT
"""Bad arguments raise ValueError or TypeError with a sentence, before
anything is sent."""

from __future__ import annotations

import errno
from typing import Callable, Type

import pytest

import tav
from conftest import Wire

Call = Callable[[tav.Board], object]


def _set(obj: object, name: str, value: object) -> None:
    setattr(obj, name, value)


BAD = [
    # I2C ports, addresses, registers, lengths, data
    ("port_too_high", lambda b: b.i2c[256], ValueError),
    ("port_negative", lambda b: b.i2c[-1], ValueError),
    ("port_str", lambda b: b.i2c["0"], TypeError),
    ("address_8bit", lambda b: b.i2c[0].read(0x80, 0, 1), tav.InvalidArgumentError),
    ("address_negative", lambda b: b.i2c[0].write(-1, 0, b"\x00"), tav.InvalidArgumentError),
    ("address_float", lambda b: b.i2c[0].read(80.0, 0, 1), TypeError),
    ("address_bool", lambda b: b.i2c[0].read(True, 0, 1), TypeError),
    ("register_too_wide", lambda b: b.i2c[0].read(0x50, 0x100, 1), ValueError),
    ("register_negative", lambda b: b.i2c[0].read(0x50, -1, 1), ValueError),
    ("register_with_length_0", lambda b: b.i2c[0].read(0x50, 5, 1, register_length=0), ValueError),
    ("register_length_3", lambda b: b.i2c[0].read(0x50, 0, 1, register_length=3), ValueError),
    ("register_length_4", lambda b: b.i2c[0].write(0x51, 0, b"\x00", register_length=4), ValueError),
    ("read_length_0", lambda b: b.i2c[0].read(0x50, 0, 0), ValueError),
    ("read_too_long", lambda b: b.i2c[0].read(0x51, 0, tav.MAX_READ + 1, register_length=2), ValueError),
    ("write_empty", lambda b: b.i2c[0].write(0x50, 0, b""), ValueError),
    ("write_too_long", lambda b: b.i2c[0].write(0x51, 0, bytes(tav.MAX_WRITE + 1), register_length=2), ValueError),
    ("write_str", lambda b: b.i2c[0].write(0x50, 0, "abc"), TypeError),
    ("write_list_256", lambda b: b.i2c[0].write(0x50, 0, [1, 256]), ValueError),
    ("write_set", lambda b: b.i2c[0].write(0x50, 0, {1, 2}), TypeError),
    ("clock_zero", lambda b: _set(b.i2c[0], "clock", 0), ValueError),
    ("clock_str", lambda b: _set(b.i2c[0], "clock", "400k"), TypeError),
    # GPIO ports, pins, levels, modes, PWM values
    ("gpio_port_I", lambda b: b.gpio["I"], ValueError),
    ("gpio_port_two_letters", lambda b: b.gpio["AB"], ValueError),
    ("gpio_port_int", lambda b: b.gpio[0], TypeError),
    ("pin_256", lambda b: b.gpio["A"][256], ValueError),
    ("pin_str", lambda b: b.gpio["A"]["3"], TypeError),
    ("level_2", lambda b: _set(b.gpio["A"][0], "value", 2), ValueError),
    ("level_str", lambda b: _set(b.gpio["A"][0], "value", "1"), TypeError),
    ("mode_unknown_number", lambda b: _set(b.gpio["A"][0], "mode", 15), ValueError),
    ("mode_str", lambda b: _set(b.gpio["A"][0], "mode", "OUTPUT1"), TypeError),
    ("pwm_negative", lambda b: b.gpio["A"][0].pwm(-1, 5), ValueError),
    ("pwm_too_big", lambda b: b.gpio["A"][0].pwm(1, 1 << 32), ValueError),
    # Board control
    ("led_10", lambda b: b.led(10), ValueError),
    ("raw_two_lines", lambda b: b.raw(">P\n>P\n"), ValueError),
    ("raw_too_long", lambda b: b.raw(">" + "x" * 4096), ValueError),
    ("raw_int", lambda b: b.raw(42), TypeError),
    ("timeout_negative", lambda b: _set(b, "timeout", -1), ValueError),
    ("timeout_zero", lambda b: _set(b, "timeout", 0), ValueError),
    ("timeout_str", lambda b: _set(b, "timeout", "5"), TypeError),
]


@pytest.mark.parametrize("call, exception", [(c, e) for _, c, e in BAD], ids=[n for n, _, _ in BAD])
def test_bad_argument_raises_before_anything_is_sent(
    board: tav.Board, wire: Wire, call: Call, exception: Type[Exception]
) -> None:
    with pytest.raises(exception) as caught:
        call(board)
    if isinstance(caught.value, tav.Error):
        # What /dev/i2c-N refuses with EINVAL is that OSError too, and still a ValueError.
        assert caught.value.errno == errno.EINVAL and isinstance(caught.value, ValueError)
    assert len(str(caught.value).split()) >= 3, "the message is a sentence"
    assert (wire.sent, wire.received) == (0, 0)
    board.ping()
    assert wire.sent >= 1  # the trace sees what is sent


@pytest.mark.parametrize(
    "kwargs, exception",
    [
        ({"serial": "SIM0001", "path": "/dev/hidraw0"}, ValueError),
        ({"serial": 1}, TypeError),
        ({"path": 3}, TypeError),
        ({"timeout": -2}, ValueError),
    ],
)
def test_bad_open_arguments_open_nothing(kwargs: dict, exception: Type[Exception]) -> None:
    with pytest.raises(exception):
        tav.Board(**kwargs)
    with tav.Board("SIM0001") as board:  # still free for the next opener
        board.ping()
