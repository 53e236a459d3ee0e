"""tav.SMBus: smbus2 code runs on the board; what the board cannot carry
says why."""

from __future__ import annotations

import pytest

import tav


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
    with tav.SMBus(board, 1) as bus:
        assert smbus2_script(bus, 0x50) == [0xA5, 0xBEEF, [1, 2, 3, 4, 5], [3, 9, 8, 7], 1, 2]
    # Words go low byte first, as SMBus sends them.
    assert board.i2c[1].read(0x50, 0x12, 2) == b"\xef\xbe"
    board.ping()  # an SMBus given a board leaves it open


def test_smbus_opens_and_closes_its_own_board() -> None:
    with tav.SMBus("SIM0002", 0) as bus:
        assert bus.read_byte_data(0x68, 0x0F) == 0x5A
        with pytest.raises(tav.BoardInUseError):
            tav.Board("SIM0002")
    with pytest.raises(ValueError, match="closed"):
        bus.read_byte_data(0x68, 0x0F)
    with tav.Board("SIM0002") as board:
        board.ping()


def test_a_nack_is_an_oserror_as_on_dev_i2c(board: tav.Board) -> None:
    bus = tav.SMBus(board, 0)
    with pytest.raises(OSError) as caught:
        bus.read_byte_data(0x33, 0)
    assert isinstance(caught.value, tav.BoardError)


@pytest.mark.parametrize(
    "call, words",
    [
        (lambda bus: bus.write_quick(0x50), "address-only"),
        (lambda bus: bus.read_block_data(0x50, 0), "first byte"),
        (lambda bus: bus.process_call(0x50, 0, 1), "register address"),
        (lambda bus: bus.block_process_call(0x50, 0, [1]), "register address"),
        (lambda bus: bus.i2c_rdwr(), "register-addressed"),
        (lambda bus: setattr(bus, "pec", True), "packet error"),
    ],
    ids=["write_quick", "read_block_data", "process_call", "block_process_call", "i2c_rdwr", "pec"],
)
def test_what_the_board_cannot_carry_says_why(board: tav.Board, call: object, words: str) -> None:
    bus = tav.SMBus(board, 0)
    with pytest.raises(NotImplementedError, match=words):
        call(bus)  # type: ignore[operator]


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
    ],
)
def test_smbus_bad_values(board: tav.Board, call: object, exception: type) -> None:
    with pytest.raises(exception):
        call(tav.SMBus(board, 0))  # type: ignore[operator]
