# SPDX-License-Identifier: MIT
"""tav.busio.I2C: a driver written for CircuitPython's busio runs
unchanged; the lock protocol and the buffer spans behave as busio's."""

from __future__ import annotations

import errno

import pytest

import tav
import tav.busio
from busio_driver import RegisterSensor
from conftest import Wire


def test_a_circuitpython_style_driver_runs_unchanged(board: tav.Board) -> None:
    i2c = tav.busio.I2C(board)
    sensor = RegisterSensor(i2c, 0x68)
    assert sensor.ident == 0x5A
    before = sensor.control, sensor.samples
    try:
        sensor.control = 0x47
        assert sensor.control == 0x47
        sensor.set_samples([1000, -2, 300])
        assert sensor.samples == [1000, -2, 300]
        # What the driver wrote is where a register read finds it.
        assert board.i2c[0].read(0x68, 0x28, 2) == (1000).to_bytes(2, "little")
        assert not i2c._lock.locked()  # every `with` block let go
    finally:  # the board's memory outlives the test
        sensor.control = before[0]
        sensor.set_samples(before[1])


def test_the_drivers_probe_finds_no_device_at_an_empty_address(board: tav.Board) -> None:
    with pytest.raises(ValueError, match="No I2C device at address: 0x33"):
        RegisterSensor(tav.busio.I2C(board), 0x33)


def test_the_lock_is_taken_once_and_required(board: tav.Board) -> None:
    i2c = tav.busio.I2C(board)
    with pytest.raises(RuntimeError, match="locked first"):
        i2c.scan()
    assert i2c.try_lock() is True
    assert i2c.try_lock() is False
    assert i2c.scan() == [0x50, 0x51, 0x68]
    assert i2c.probe(0x68) and not i2c.probe(0x33)
    i2c.unlock()
    with pytest.raises(RuntimeError):
        i2c.readfrom_into(0x50, bytearray(1))


def test_spans_of_the_buffers_are_honoured(board: tav.Board, wire: Wire) -> None:
    board.i2c[1].write(0x50, 0x00, bytes(range(0x10, 0x20)))
    i2c = tav.busio.I2C(board, 1)
    assert i2c.try_lock()
    inbuf = bytearray(b"........")
    i2c.writeto_then_readfrom(0x50, b"\xff\x04\xff", inbuf, out_start=1, out_end=2, in_start=2, in_end=5)
    assert inbuf == b"..\x14\x15\x16..."
    wire.clear()
    i2c.writeto(0x50, b"--\x08\xaa\xbb--", start=2, end=5)
    assert wire.commands == [b">I|1|W|50|0008|01|2|AA|BB|\n"]
    i2c.readfrom_into(0x50, inbuf, start=6)  # at the pointer, after the write
    assert inbuf[6:] == b"\x1a\x1b"
    with pytest.raises(ValueError, match="within the buffer"):
        i2c.readfrom_into(0x50, inbuf, start=9)
    i2c.unlock()


def test_what_busio_cannot_carry_is_an_oserror(board: tav.Board, wire: Wire) -> None:
    i2c = tav.busio.I2C(board)
    assert i2c.try_lock()
    with pytest.raises(OSError) as caught:
        i2c.writeto_then_readfrom(0x51, b"\x00\x00\x00", bytearray(1))
    assert caught.value.errno == errno.EOPNOTSUPP
    with pytest.raises(OSError) as caught:
        i2c.readfrom_into(0x33, bytearray(1))
    assert caught.value.errno == errno.ENXIO and "I2C.readfrom_into" in str(caught.value)
    assert not any(line.startswith(b">I|0|R|51") for line in wire.lines)


def test_an_owned_board_is_opened_with_the_clock_and_closed_by_deinit() -> None:
    with tav.busio.I2C("SIM0002", 1, frequency=400_000) as i2c:
        assert i2c.frequency == 400_000
        assert "SIM0002" in repr(i2c)
        with pytest.raises(tav.BoardInUseError):
            tav.Board("SIM0002")
    assert "deinitialised" in repr(i2c)
    with pytest.raises(ValueError, match="deinitialised"):
        i2c.try_lock()
    with tav.Board("SIM0002") as board:
        board.ping()
