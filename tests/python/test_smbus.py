# SPDX-License-Identifier: MIT
"""tav.SMBus: smbus2 code runs on the board; buses open as smbus2 opens
them; what the board cannot carry is EOPNOTSUPP and says why."""

from __future__ import annotations

import errno

import pytest

import tav
from conftest import Wire


def smbus2_script(bus, address):  # type: ignore[no-untyped-def]
    """Written against smbus2's SMBus only, as for /dev/i2c-N."""
    bus.write_byte_data(address, 0x10, 0xA5)
    bus.write_word_data(address, 0x12, 0xBEEF)
    bus.write_i2c_block_data(address, 0x20, [1, 2, 3, 4, 5])
    bus.write_block_data(address, 0x30, [9, 8, 7])
    results = [
        bus.read_byte_data(address, 0x10),
        bus.read_word_data(address, 0x12),
        bus.read_i2c_block_data(address, 0x20, 5),
        bus.read_i2c_block_data(address, 0x30, 4),
    ]
    # Without a register: the byte written is the device's address pointer,
    # and the read goes on from there.
    bus.write_byte(address, 0x20)
    results.append(bus.read_byte(address))
    results.append(bus.read_byte(address))
    return results


def test_an_smbus2_script_runs_unchanged(board: tav.Board) -> None:
    with tav.SMBus(board, port=1) as bus:
        assert smbus2_script(bus, 0x50) == [0xA5, 0xBEEF, [1, 2, 3, 4, 5], [3, 9, 8, 7], 1, 2]
    # Words go low byte first, as SMBus sends them.
    assert board.i2c[1].read(0x50, 0x12, 2) == b"\xef\xbe"
    board.ping()  # an SMBus given a board leaves it open


@pytest.mark.parametrize(
    "bus, serial, port",
    [
        (0, "SIM0001", 0),
        (1, "SIM0001", 1),
        (2, "SIM0002", 0),
        (3, "SIM0002", 1),
        ("/dev/i2c-3", "SIM0002", 1),
    ],
)
def test_a_bus_number_counts_boards_in_order_then_their_ports(bus: object, serial: str, port: int) -> None:
    with tav.SMBus(bus) as smbus:
        assert smbus.port is not None
        assert (smbus.port.board.serial, smbus.port.port) == (serial, port)
        smbus.read_byte_data(0x50, 0)
    # The boards counted on the way are free again.
    for info in tav.boards():
        with tav.Board(info.serial):
            pass


def test_a_bus_number_behind_a_board_held_elsewhere_says_why_it_was_wanted() -> None:
    with tav.Board("SIM0001"):
        with pytest.raises(tav.BoardInUseError) as caught:
            tav.SMBus(2)
    assert "bus 2 is counted after the ports of SIM0001" in str(caught.value)
    assert caught.value.errno == errno.EBUSY


def test_a_bus_number_past_the_last_port_is_not_found() -> None:
    with pytest.raises(tav.NoBoardError, match="no I2C bus 4: the attached boards have 4") as caught:
        tav.SMBus(4)
    assert isinstance(caught.value, FileNotFoundError)
    assert caught.value.errno == errno.ENOENT


@pytest.mark.parametrize("how", ["serial", "path", "legacy_port", "open"])
def test_smbus_opens_a_board_by_serial_or_path_and_closes_it(how: str) -> None:
    path = tav.boards()[1].path
    if how == "serial":
        bus = tav.SMBus("SIM0002", port=1)
    elif how == "path":
        bus = tav.SMBus(path, port=1)
    elif how == "legacy_port":
        bus = tav.SMBus("SIM0002", 1)  # SMBus(board, port) of earlier releases
    else:
        bus = tav.SMBus()
        bus.open(3)
    with bus:
        assert bus.port is not None and (bus.port.board.serial, bus.port.port) == ("SIM0002", 1)
        assert "SIM0002" in repr(bus)
        with pytest.raises(tav.BoardInUseError):
            tav.Board("SIM0002")
    with pytest.raises(tav.ClosedError, match="closed") as caught:
        bus.read_byte_data(0x50, 0x0F)
    assert isinstance(caught.value, ValueError) and caught.value.errno == errno.EBADF
    assert repr(bus) == "<tav.SMBus closed>"
    with tav.Board("SIM0002") as board:
        board.ping()


def test_smbus_without_a_bus_takes_the_first_free_board_at_its_first_call() -> None:
    with tav.Board("SIM0001"):
        with tav.SMBus() as bus:
            assert bus.fd is None and bus.port is None
            assert bus.read_byte_data(0x68, 0x0F) == 0x5A
            assert bus.port.board.serial == "SIM0002"  # type: ignore[union-attr]


def test_write_quick_probes_the_address_alone(board: tav.Board, wire: Wire) -> None:
    bus = tav.SMBus(board, port=0)
    bus.write_quick(0x68)
    with pytest.raises(tav.NackError) as caught:
        bus.write_quick(0x33)
    assert caught.value.errno == errno.ENXIO
    assert "SMBus.write_quick" in str(caught.value) and "0x33" in str(caught.value)
    assert all(line.startswith(b">I|0|S") for line in wire.commands), "a bus scan, nothing written"


@pytest.mark.parametrize(
    "call, words",
    [
        (lambda bus: bus.read_block_data(0x50, 0), "first byte"),
        (lambda bus: bus.process_call(0x50, 0, 1), "register address"),
        (lambda bus: bus.block_process_call(0x50, 0, [1]), "register address"),
        (lambda bus: setattr(bus, "pec", True), "packet error"),
    ],
    ids=["read_block_data", "process_call", "block_process_call", "pec"],
)
def test_what_the_board_cannot_carry_is_eopnotsupp_and_says_why(
    board: tav.Board, wire: Wire, call: object, words: str
) -> None:
    bus = tav.SMBus(board, port=0)
    with pytest.raises(tav.UnsupportedError, match=words) as caught:
        call(bus)  # type: ignore[operator]
    assert isinstance(caught.value, OSError) and caught.value.errno == errno.EOPNOTSUPP
    assert isinstance(caught.value, NotImplementedError)  # as earlier releases raised
    assert wire.sent == 0


@pytest.mark.parametrize(
    "call, exception",
    [
        (lambda bus: bus.write_byte_data(0x50, 0x100, 0), ValueError),
        (lambda bus: bus.write_byte_data(0x50, 0, 256), ValueError),
        (lambda bus: bus.write_word_data(0x50, 0, 0x10000), ValueError),
        (lambda bus: bus.write_i2c_block_data(0x50, 0, [1, 256]), ValueError),
        (lambda bus: bus.write_i2c_block_data(0x50, 0, "ab"), TypeError),
        (lambda bus: bus.write_block_data(0x50, 0, list(range(33))), ValueError),
        (lambda bus: bus.read_i2c_block_data(0x50, 0, 0), ValueError),
        (lambda bus: bus.read_byte_data(0x80, 0), tav.InvalidArgumentError),
        (lambda bus: bus.write_quick(0x80), tav.InvalidArgumentError),
    ],
)
def test_smbus_bad_values_send_nothing(board: tav.Board, wire: Wire, call: object, exception: type) -> None:
    with pytest.raises(exception) as caught:
        call(tav.SMBus(board, port=0))  # type: ignore[operator]
    if isinstance(caught.value, OSError):  # an address smbus2 gets EINVAL for from the kernel
        assert caught.value.errno == errno.EINVAL
    assert wire.sent == 0


def test_an_empty_i2c_block_write_sends_the_register_byte_alone(board: tav.Board, wire: Wire) -> None:
    bus = tav.SMBus(board, port=1)
    bus.write_i2c_block_data(0x50, 0x44, [])
    assert wire.commands == [b">I|1|W|50|0000|00|1|44|\n"]


def test_smbus_offers_what_smbus2_has(board: tav.Board) -> None:
    bus = tav.SMBus(board)
    assert isinstance(bus, tav.typing.SMBusLike)
    assert bus.pec == 0 and bus.fd is None and bus.force is False
    assert bus.funcs & 0x00000001 and not bus.funcs & 0x01000000  # I2C, no SMBus block read
    bus.read_byte_data(0x68, 0x0F)
    assert bus.address == 0x68
