# SPDX-License-Identifier: MIT
"""board.i2c[port]: scan, register reads and writes, the clock."""

from __future__ import annotations

import pytest

import tav


def test_scan_lists_each_ports_devices(board: tav.Board) -> None:
    assert board.i2c[0].scan() == [0x50, 0x51, 0x68]
    assert board.i2c[1].scan() == [0x50]


@pytest.mark.parametrize(
    "address, register, register_length, size",
    [
        (0x50, 0x10, 1, 4),  # 256-byte EEPROM, one address byte
        (0x51, 0x0F00, 2, 256),  # 4 KiB EEPROM, two address bytes
        (0x50, 0x00, 1, tav.MAX_WRITE // 16),  # several reports each way
    ],
)
def test_write_then_read_back(board: tav.Board, address: int, register: int, register_length: int, size: int) -> None:
    data = bytes((register + i * 7) & 0xFF for i in range(size))
    port = board.i2c[0]
    port.write(address, register, data, register_length=register_length)
    got = port.read(address, register, size, register_length=register_length)
    assert isinstance(got, bytes)
    assert got == data


def test_longest_read_and_write(board: tav.Board) -> None:
    port = board.i2c[0]
    data = bytes((i * 7) & 0xFF for i in range(tav.MAX_READ))
    port.write(0x51, 0, data[: tav.MAX_WRITE], register_length=2)
    port.write(0x51, tav.MAX_WRITE, data[tav.MAX_WRITE :], register_length=2)
    assert port.read(0x51, 0, tav.MAX_READ, register_length=2) == data


def test_register_length_zero_continues_at_the_address_pointer(board: tav.Board) -> None:
    port = board.i2c[1]
    port.write(0x50, 0x20, b"\x01\x02\x03\x04")
    assert port.read(0x50, 0x20, 2) == b"\x01\x02"
    assert port.read(0x50, 0, 2, register_length=0) == b"\x03\x04"


@pytest.mark.parametrize("data", [bytearray(b"\xaa\xbb"), memoryview(b"\xaa\xbb"), b"\xaa\xbb"])
def test_write_takes_any_bytes_like(board: tav.Board, data: object) -> None:
    board.i2c[1].write(0x50, 0x40, data)
    assert board.i2c[1].read(0x50, 0x40, 2) == b"\xaa\xbb"


@pytest.mark.parametrize(
    "call, board_code, board_message",
    [
        (lambda p: p.read(0x33, 0, 1), 0x05, "no device at address"),
        (lambda p: p.write(0x33, 0, b"\x00"), 0x05, "no device at address"),
    ],
    ids=["read_nack", "write_nack"],
)
def test_failure_reply_is_board_error_with_the_boards_words(
    board: tav.Board, call: object, board_code: int, board_message: str
) -> None:
    with pytest.raises(tav.BoardError) as caught:
        call(board.i2c[0])  # type: ignore[operator]
    e = caught.value
    assert e.code == -8 and e.text
    assert (e.board_code, e.board_message) == (board_code, board_message)
    assert board_message in str(e)
    assert isinstance(e, OSError)
    board.ping()  # the handle is still good


def test_clock_says_only_what_this_handle_set(board: tav.Board) -> None:
    assert board.i2c[0].clock is None
    board.i2c[0].clock = 400_000
    assert board.i2c[0].clock == 400_000
    assert board.i2c[1].clock is None
    with pytest.raises(tav.BoardError) as caught:
        board.i2c[0].clock = 2_000_000
    assert caught.value.board_code == 0x09
