"""tav.SMBus: the smbus2 SMBus methods that the board's I2C transfers carry.

A script written for /dev/i2c-N runs on the board by changing the line that
opens the bus::

    bus = SMBus(1)                       # before
    bus = tav.SMBus(tav.Board(), 0)      # after

The board carries two kinds of transfer: register-address bytes (0 to 4)
then a read of a length fixed in advance, and register bytes followed by
data bytes in one write. The SMBus transactions made of those work; the
others raise NotImplementedError saying why.

Bus failures raise tav.Error, which is an OSError as on /dev/i2c-N.
"""

from __future__ import annotations

from types import TracebackType
from typing import Any, List, Optional, Sequence, Type, Union

from . import _check
from .board import Board
from .i2c import MAX_READ, MAX_WRITE, I2CPort

__all__ = ["SMBus"]


def _byte_list(data: Any, name: str = "data") -> bytes:
    """smbus2 takes data as a list of ints; bytes-like objects are fine too."""
    if isinstance(data, (bytes, bytearray, memoryview)):
        return _check.data_bytes(data, name)
    if isinstance(data, str) or not isinstance(data, Sequence):
        raise TypeError(f"{name} must be a list of byte values or bytes-like, not {type(data).__name__}")
    return bytes(_check.integer(v, f"{name}[{i}]", 0, 0xFF) for i, v in enumerate(data))


class SMBus:
    """An I2C port of a board with smbus2's SMBus methods.

    `board` is an open tav.Board (left open by close()), a serial number or
    None for the first board (opened here and closed by close()).

    The `force` arguments are accepted for compatibility and ignored: the
    board has no kernel driver to take a device from.
    """

    def __init__(self, board: Union[Board, str, None] = None, port: int = 0) -> None:
        if isinstance(board, Board):
            self._board: Optional[Board] = board
            self._owned = False
        elif board is None or isinstance(board, str):
            self._board = Board(board)
            self._owned = True
        else:
            raise TypeError(f"board must be a tav.Board, a serial number or None, not {type(board).__name__}")
        self._port: I2CPort = self._board.i2c[port]

    def close(self) -> None:
        """Ends use of the bus; a board opened by this SMBus is closed."""
        board, self._board = self._board, None
        if board is not None and self._owned:
            board.close()

    def __enter__(self) -> "SMBus":
        return self

    def __exit__(
        self,
        exc_type: Optional[Type[BaseException]],
        exc: Optional[BaseException],
        traceback: Optional[TracebackType],
    ) -> None:
        self.close()

    def _bus(self) -> I2CPort:
        if self._board is None:
            raise ValueError("the SMBus is closed")
        return self._port

    # -- carried ------------------------------------------------------

    def read_byte(self, i2c_addr: int, force: Optional[bool] = None) -> int:
        """SMBus receive byte: one byte read with no register address sent."""
        return self._bus().read(i2c_addr, 0, 1, register_length=0)[0]

    def write_byte(self, i2c_addr: int, value: int, force: Optional[bool] = None) -> None:
        """SMBus send byte: one byte written with no register address."""
        byte = _check.integer(value, "value", 0, 0xFF)
        self._bus().write(i2c_addr, 0, bytes([byte]), register_length=0)

    def read_byte_data(self, i2c_addr: int, register: int, force: Optional[bool] = None) -> int:
        """Reads one byte from a register."""
        return self._bus().read(i2c_addr, _register(register), 1)[0]

    def write_byte_data(self, i2c_addr: int, register: int, value: int, force: Optional[bool] = None) -> None:
        """Writes one byte to a register."""
        byte = _check.integer(value, "value", 0, 0xFF)
        self._bus().write(i2c_addr, _register(register), bytes([byte]))

    def read_word_data(self, i2c_addr: int, register: int, force: Optional[bool] = None) -> int:
        """Reads a 16-bit word from a register, low byte first (SMBus order)."""
        return int.from_bytes(self._bus().read(i2c_addr, _register(register), 2), "little")

    def write_word_data(self, i2c_addr: int, register: int, value: int, force: Optional[bool] = None) -> None:
        """Writes a 16-bit word to a register, low byte first (SMBus order)."""
        word = _check.integer(value, "value", 0, 0xFFFF)
        self._bus().write(i2c_addr, _register(register), word.to_bytes(2, "little"))

    def read_i2c_block_data(
        self, i2c_addr: int, register: int, length: int, force: Optional[bool] = None
    ) -> List[int]:
        """Reads `length` bytes from a register on. smbus2 allows 32; the
        board carries up to 4089."""
        count = _check.integer(length, "length", 1, MAX_READ)
        return list(self._bus().read(i2c_addr, _register(register), count))

    def write_i2c_block_data(
        self, i2c_addr: int, register: int, data: Sequence[int], force: Optional[bool] = None
    ) -> None:
        """Writes bytes to a register on. smbus2 allows 32; the board carries
        up to 4080."""
        self._bus().write(i2c_addr, _register(register), _nonempty(_byte_list(data), MAX_WRITE))

    def write_block_data(
        self, i2c_addr: int, register: int, data: Sequence[int], force: Optional[bool] = None
    ) -> None:
        """SMBus block write: the register, a count byte, then the data (1 to 32 bytes)."""
        payload = _nonempty(_byte_list(data), 32)
        self._bus().write(i2c_addr, _register(register), bytes([len(payload)]) + payload)

    # -- not carried --------------------------------------------------

    def write_quick(self, i2c_addr: int, force: Optional[bool] = None) -> None:
        """Not carried: the board's writes send at least one byte after the
        address. board.i2c[port].scan() finds the devices that answer."""
        raise NotImplementedError(
            "write_quick: the board cannot send an address-only transfer (its writes carry at "
            "least one byte); use board.i2c[port].scan() to see which devices answer"
        )

    def read_block_data(self, i2c_addr: int, register: int, force: Optional[bool] = None) -> List[int]:
        """Not carried: the device announces the length in an SMBus block read."""
        raise NotImplementedError(
            "read_block_data: the board reads a length fixed before the transfer, while an SMBus "
            "block read takes its length from the device's first byte; use read_i2c_block_data "
            "with the largest length and take the count from its first byte"
        )

    def process_call(self, i2c_addr: int, register: int, value: int, force: Optional[bool] = None) -> int:
        """Not carried: a read cannot be preceded by data bytes."""
        raise NotImplementedError(
            "process_call: the board's reads send only a register address before the read, "
            "not a data word"
        )

    def block_process_call(
        self, i2c_addr: int, register: int, data: Sequence[int], force: Optional[bool] = None
    ) -> List[int]:
        """Not carried: a read cannot be preceded by data bytes."""
        raise NotImplementedError(
            "block_process_call: the board's reads send only a register address before the read, "
            "not a data block"
        )

    def i2c_rdwr(self, *i2c_msgs: Any) -> None:
        """Not carried: the board does not run arbitrary message sequences."""
        raise NotImplementedError(
            "i2c_rdwr: the board carries only register-addressed transfers (a register address "
            "then a read, or register bytes then data in one write), not arbitrary message "
            "sequences; use read_i2c_block_data and write_i2c_block_data, or board.i2c[port]"
        )

    @property
    def pec(self) -> bool:
        """Packet error checking: always off (the board does not compute it)."""
        return False

    @pec.setter
    def pec(self, enable: bool) -> None:
        self.enable_pec(enable)

    def enable_pec(self, enable: bool = True) -> None:
        """Switching packet error checking on is not carried."""
        if enable:
            raise NotImplementedError("pec: the board does not send or check SMBus packet error codes")


def _register(register: Any) -> int:
    """An SMBus command byte: one register-address byte."""
    return _check.integer(register, "register", 0, 0xFF)


def _nonempty(payload: bytes, most: int) -> bytes:
    if not 1 <= len(payload) <= most:
        raise ValueError(f"data must be 1 to {most} bytes, not {len(payload)}")
    return payload
