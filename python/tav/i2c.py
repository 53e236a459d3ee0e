"""The board's I2C master ports: board.i2c[port]."""

from __future__ import annotations

import ctypes
from typing import TYPE_CHECKING, Any, List, Optional

from . import _check, _lib

if TYPE_CHECKING:
    from .board import Board

__all__ = ["I2C", "I2CPort", "MAX_READ", "MAX_WRITE"]

MAX_READ = _lib.I2C_MAX_READ
"""The most bytes one read carries (4089)."""
MAX_WRITE = _lib.I2C_MAX_WRITE
"""The most bytes one write carries (4080)."""

_MAX_PORT = 255
_MAX_ADDRESS = 0x7F
_MAX_REGISTER_LENGTH = 4


def _register(register: Any, register_length: Any) -> "tuple[int, int]":
    length = _check.integer(register_length, "register_length", 0, _MAX_REGISTER_LENGTH)
    if length == 0:
        value = _check.integer(register, "register", 0, 0)
    else:
        value = _check.integer(register, "register", 0, (1 << (8 * length)) - 1)
    return value, length


class I2CPort:
    """One I2C port of a board.

    Transfers are register-addressed: `register_length` (0 to 4, default 1)
    register-address bytes, most significant first, then the read or the
    data. With register_length=0 nothing is sent before the data and the
    device continues at its own address pointer (pass register 0).
    """

    def __init__(self, board: "Board", port: int) -> None:
        self._board = board
        self.port = port

    def __repr__(self) -> str:
        return f"<tav.I2CPort {self.port} of {self._board!r}>"

    def scan(self) -> List[int]:
        """The addresses that answer on this port, ascending.

        >>> [hex(a) for a in board.i2c[0].scan()]
        ['0x50', '0x51', '0x68']
        """
        addresses = (ctypes.c_ubyte * 256)()
        count = ctypes.c_size_t()
        self._board._call("tav_i2c_scan", self.port, addresses, len(addresses), ctypes.byref(count))
        return list(addresses[: count.value])

    def read(self, address: int, register: int, length: int, *, register_length: int = 1) -> bytes:
        """Reads `length` bytes (1 to 4089) from the device at `address`
        (0x00 to 0x7F), starting at `register`.

        >>> board.i2c[0].read(0x51, 0x0100, 4, register_length=2)
        b'\\xff\\xff\\xff\\xff'
        """
        address = _check.integer(address, "address", 0, _MAX_ADDRESS)
        register, register_length = _register(register, register_length)
        length = _check.integer(length, "length", 1, MAX_READ)
        data = (ctypes.c_ubyte * length)()
        self._board._call("tav_i2c_read", self.port, address, register, register_length, data, length)
        return bytes(data)

    def write(self, address: int, register: int, data: Any, *, register_length: int = 1) -> None:
        """Writes `data` (bytes-like, 1 to 4080 bytes) to the device at
        `address` (0x00 to 0x7F), starting at `register`.

        >>> board.i2c[0].write(0x50, 0x10, b"\\xde\\xad\\xbe\\xef")
        """
        address = _check.integer(address, "address", 0, _MAX_ADDRESS)
        register, register_length = _register(register, register_length)
        payload = _check.data_bytes(data)
        if not 1 <= len(payload) <= MAX_WRITE:
            raise ValueError(f"data must be 1 to {MAX_WRITE} bytes, not {len(payload)}")
        buffer = (ctypes.c_ubyte * len(payload)).from_buffer_copy(payload)
        self._board._call("tav_i2c_write", self.port, address, register, register_length, buffer, len(payload))

    @property
    def clock(self) -> Optional[int]:
        """The bus clock in hertz that this Board last set on the port, or
        None when it has set none: the board cannot report its clock, so the
        clock then is whatever it was (100 kHz after power-on)."""
        hertz = ctypes.c_ulong()
        result = self._board._call(
            "tav_i2c_get_clock", self.port, ctypes.byref(hertz), tolerate=(_lib.ENOTSUP,)
        )
        return None if result == _lib.ENOTSUP else hertz.value

    @clock.setter
    def clock(self, hertz: int) -> None:
        """Sets the bus clock in hertz (the board refuses what it cannot do,
        typically above 1 MHz, with BoardError)."""
        hertz = _check.integer(hertz, "clock", 1, 0xFFFFFFFF)
        self._board._call("tav_i2c_set_clock", self.port, hertz)


class I2C:
    """The I2C ports of a board, by number: ``board.i2c[0]``."""

    __iter__ = None  # ports are not enumerable: the board does not say how many it has

    def __init__(self, board: "Board") -> None:
        self._board = board

    def __getitem__(self, port: int) -> I2CPort:
        return I2CPort(self._board, _check.integer(port, "I2C port", 0, _MAX_PORT))
