# SPDX-License-Identifier: MIT
"""tav.SMBus: smbus2's SMBus on the board's I2C ports.

A script written for /dev/i2c-N runs on the board by changing the import::

    from smbus2 import SMBus, i2c_msg    # before
    from tav import SMBus, i2c_msg       # after

    with SMBus(1) as bus:                # bus numbers as tav-i2cdev gives them
        bus.read_byte_data(0x68, 0x0F)
        bus.i2c_rdwr(i2c_msg.write(0x50, [0x10]), i2c_msg.read(0x50, 4))

Each call puts the same bytes on the bus as smbus2 on /dev/i2c-N, and fails
with the same errno (an OSError: ENXIO for an address no device answers).
The board carries register-addressed transfers: the SMBus transactions made
of those work; the others raise tav.UnsupportedError (OSError EOPNOTSUPP,
also a NotImplementedError) saying why, before anything is sent.
"""

from __future__ import annotations

import os
import re
from types import TracebackType
from typing import Any, List, Optional, Sequence, Type, Union

from . import _check
from .board import Board, boards
from .errors import ClosedError, Error, NackError, NoBoardError, UnsupportedError
from .i2c import MAX_READ, MAX_WRITE, I2CPort

__all__ = ["SMBus", "Bus"]

Bus = Union[int, str, "os.PathLike[str]", Board, None]
"""What SMBus opens: a bus number, "/dev/i2c-N", a hidraw path, a serial
number, an open Board, or None."""

# I2C_FUNCS bits (linux/i2c.h) of what SMBus carries.
I2C_FUNC_I2C = 0x00000001
I2C_FUNC_SMBUS_QUICK = 0x00010000
I2C_FUNC_SMBUS_BYTE = 0x00060000
I2C_FUNC_SMBUS_BYTE_DATA = 0x00180000
I2C_FUNC_SMBUS_WORD_DATA = 0x00600000
I2C_FUNC_SMBUS_WRITE_BLOCK_DATA = 0x02000000
I2C_FUNC_SMBUS_I2C_BLOCK = 0x0C000000
FUNCS = (
    I2C_FUNC_I2C
    | I2C_FUNC_SMBUS_QUICK
    | I2C_FUNC_SMBUS_BYTE
    | I2C_FUNC_SMBUS_BYTE_DATA
    | I2C_FUNC_SMBUS_WORD_DATA
    | I2C_FUNC_SMBUS_WRITE_BLOCK_DATA
    | I2C_FUNC_SMBUS_I2C_BLOCK
)

_SMBUS_BLOCK_MAX = 32
_I2C_DEV = re.compile(r"/dev/i2c-(\d+)\Z")


def bus_port(number: int, method: str = "SMBus") -> "tuple[Board, int]":
    """Opens the board that carries /dev/i2c-`number` in the numbering of
    tav-i2cdev (boards in the order tav.boards() lists them, then each
    board's ports in order) and returns it with the port. Boards before it
    are opened briefly to count their ports."""
    remaining = number
    total = 0
    for info in boards():
        try:
            board = Board(path=info.path)
        except Error as e:
            # Say why a board before the bus was wanted at all.
            e.strerror = f"{method}: bus {number} is counted after the ports of {info.serial}, which cannot be opened: {e.message}"
            e.args = (e.errno, e.strerror)
            raise
        try:
            ports = board.i2c.ports()
        except BaseException:
            board.close()
            raise
        if remaining < len(ports):
            return board, ports[remaining]
        remaining -= len(ports)
        total += len(ports)
        board.close()
    raise NoBoardError(
        f"{method}: there is no I2C bus {number}: the attached boards have {total}"
        + (f" (0 to {total - 1})" if total else "")
    )


class SMBus:
    """An I2C port of a board with smbus2's SMBus methods.

    `bus` is what smbus2 takes, where it makes sense on the board:

    - an int N: the bus /dev/i2c-N that tav-i2cdev serves (boards in the
      order tav.boards() lists them, then each board's ports in order);
      "/dev/i2c-N" means the same;
    - a "/dev/hidraw..." path or an os.PathLike: the board at that node;
    - a str: the board with that serial number;
    - an open tav.Board (left open by close());
    - None: nothing yet; open(bus) opens one, and without it the first call
      opens the first free board.

    With a board, a path or a serial, `port` chooses the port (default 0);
    ``SMBus(board, 1)`` with an int in the second place also means port 1.

    Boards opened here are closed by close(). `force` is accepted and kept
    for compatibility: the board has no kernel driver to take a device from.

    Unlike smbus2's there is no `fd` (it is None): no file descriptor is
    behind the bus. `funcs` is the I2C_FUNCS mask of what is carried,
    `address` the last address used, `pec` always 0.
    """

    fd: None = None
    funcs: int = FUNCS

    def __init__(self, bus: Bus = None, force: Union[bool, int] = False, *, port: Optional[int] = None) -> None:
        self._board: Optional[Board] = None
        self._port: Optional[I2CPort] = None
        self._owned = False
        self._closed = False
        self.address: Optional[int] = None
        if isinstance(force, int) and not isinstance(force, bool) and port is None and (
            bus is None or isinstance(bus, Board) or (isinstance(bus, str) and not _I2C_DEV.match(bus))
        ):
            # SMBus(board, port): the form of earlier releases.
            port, force = force, False
        self.force = bool(force)
        self._wanted_port = port
        if bus is not None:
            self.open(bus)

    def open(self, bus: Bus) -> None:
        """Opens `bus` (see the class), closing what this SMBus had open."""
        self.close()
        self._closed = False
        port = self._wanted_port
        if isinstance(bus, Board):
            board, owned = bus, False
            number = _check.integer(0 if port is None else port, "port", 0, 255)
        elif isinstance(bus, bool) or not isinstance(bus, (int, str, os.PathLike)):
            raise TypeError(
                f"bus must be a bus number, a path, a serial number or a tav.Board, not {type(bus).__name__}"
            )
        else:
            text = os.fspath(bus) if not isinstance(bus, int) else ""
            matched = _I2C_DEV.match(text) if isinstance(text, str) else None
            if isinstance(bus, int) or matched:
                if port is not None:
                    raise ValueError("a bus number names the port itself: give no port")
                n = bus if isinstance(bus, int) else int(matched.group(1))  # type: ignore[union-attr]
                board, number = bus_port(_check.integer(n, "bus", 0, 0xFFFF))
            elif isinstance(bus, os.PathLike) or text.startswith("/"):
                board = Board(path=text)
                number = 0 if port is None else port
            else:
                board = Board(text)
                number = 0 if port is None else port
            owned = True
        try:
            self._port = board.i2c[number]
        except BaseException:
            if owned:
                board.close()
            raise
        self._board, self._owned = board, owned

    def close(self) -> None:
        """Ends use of the bus; a board opened by this SMBus is closed."""
        board, self._board, self._port = self._board, None, None
        self._closed = True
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

    def __repr__(self) -> str:
        if self._port is None:
            return "<tav.SMBus closed>" if self._closed else "<tav.SMBus not open>"
        return f"<tav.SMBus port {self._port.port} of {self._board!r}>"

    @property
    def port(self) -> Optional[I2CPort]:
        """The board's I2C port behind the bus (None while none is open)."""
        return self._port

    def _bus(self, method: str, address: Any) -> I2CPort:
        if self._port is None:
            if self._closed:
                raise ClosedError(f"SMBus.{method}: the SMBus is closed")
            self.open(Board())
            self._owned = True
        self.address = address
        return self._port  # type: ignore[return-value]

    # -- carried ------------------------------------------------------

    def write_quick(self, i2c_addr: int, force: Optional[bool] = None) -> None:
        """SMBus quick command: the address alone. Answered from the board's
        bus scan, which probes each address so; NackError (ENXIO) when no
        device answers."""
        method = "SMBus.write_quick"
        address = _check.address(i2c_addr, method)
        port = self._bus("write_quick", address)
        if address not in port._scan(method):
            raise NackError(f"{method}: no device at address (port {port.port}, address {address:#04x})")

    def read_byte(self, i2c_addr: int, force: Optional[bool] = None) -> int:
        """SMBus receive byte: one byte read with no register address sent."""
        return self._bus("read_byte", i2c_addr)._read("SMBus.read_byte", i2c_addr, 0, 1, 0)[0]

    def write_byte(self, i2c_addr: int, value: int, force: Optional[bool] = None) -> None:
        """SMBus send byte: one byte written with no register address."""
        byte = _check.integer(value, "value", 0, 0xFF)
        self._bus("write_byte", i2c_addr)._write("SMBus.write_byte", i2c_addr, 0, bytes([byte]), 0)

    def read_byte_data(self, i2c_addr: int, register: int, force: Optional[bool] = None) -> int:
        """Reads one byte from a register."""
        return self._bus("read_byte_data", i2c_addr)._read("SMBus.read_byte_data", i2c_addr, _register(register), 1)[0]

    def write_byte_data(self, i2c_addr: int, register: int, value: int, force: Optional[bool] = None) -> None:
        """Writes one byte to a register."""
        byte = _check.integer(value, "value", 0, 0xFF)
        self._bus("write_byte_data", i2c_addr)._write("SMBus.write_byte_data", i2c_addr, _register(register), bytes([byte]))

    def read_word_data(self, i2c_addr: int, register: int, force: Optional[bool] = None) -> int:
        """Reads a 16-bit word from a register, low byte first (SMBus order)."""
        data = self._bus("read_word_data", i2c_addr)._read("SMBus.read_word_data", i2c_addr, _register(register), 2)
        return int.from_bytes(data, "little")

    def write_word_data(self, i2c_addr: int, register: int, value: int, force: Optional[bool] = None) -> None:
        """Writes a 16-bit word to a register, low byte first (SMBus order)."""
        word = _check.integer(value, "value", 0, 0xFFFF)
        self._bus("write_word_data", i2c_addr)._write(
            "SMBus.write_word_data", i2c_addr, _register(register), word.to_bytes(2, "little")
        )

    def read_i2c_block_data(
        self, i2c_addr: int, register: int, length: int, force: Optional[bool] = None
    ) -> List[int]:
        """Reads `length` bytes from a register on. smbus2 allows 32; the
        board carries up to 4089."""
        count = _check.integer(length, "length", 1, MAX_READ)
        port = self._bus("read_i2c_block_data", i2c_addr)
        return list(port._read("SMBus.read_i2c_block_data", i2c_addr, _register(register), count))

    def write_i2c_block_data(
        self, i2c_addr: int, register: int, data: "_check.Data", force: Optional[bool] = None
    ) -> None:
        """Writes bytes to a register on (none: the register byte alone).
        smbus2 allows 32; the board carries up to 4080."""
        method = "SMBus.write_i2c_block_data"
        payload = _byte_list(data)
        if len(payload) > MAX_WRITE:
            raise ValueError(f"data must be at most {MAX_WRITE} bytes, not {len(payload)}")
        port = self._bus("write_i2c_block_data", i2c_addr)
        if payload:
            port._write(method, i2c_addr, _register(register), payload)
        else:
            port._write(method, i2c_addr, 0, bytes([_register(register)]), 0)

    def write_block_data(
        self, i2c_addr: int, register: int, data: "_check.Data", force: Optional[bool] = None
    ) -> None:
        """SMBus block write: the register, a count byte, then the data (0 to 32 bytes)."""
        payload = _byte_list(data)
        if len(payload) > _SMBUS_BLOCK_MAX:
            raise ValueError(f"data must be at most {_SMBUS_BLOCK_MAX} bytes, not {len(payload)}")
        self._bus("write_block_data", i2c_addr)._write(
            "SMBus.write_block_data", i2c_addr, _register(register), bytes([len(payload)]) + payload
        )

    def i2c_rdwr(self, *i2c_msgs: Any) -> None:
        """Runs i2c_msg messages (tav.i2c_msg or smbus2.i2c_msg) as one
        transfer, as I2C_RDWR does on /dev/i2c-N, in the shapes the board
        carries (see I2CPort.transfer): one write; one read; a write of 1 or
        2 bytes then a read from the same address. Read messages receive
        the bytes read. Other shapes raise UnsupportedError (EOPNOTSUPP)
        before anything is sent."""
        address = getattr(i2c_msgs[0], "addr", None) if i2c_msgs else None
        self._bus("i2c_rdwr", address)._transfer("SMBus.i2c_rdwr", i2c_msgs)

    # -- not carried --------------------------------------------------

    def read_block_data(self, i2c_addr: int, register: int, force: Optional[bool] = None) -> List[int]:
        """Not carried: the device announces the length in an SMBus block read."""
        raise UnsupportedError(
            "SMBus.read_block_data: the board reads a length fixed before the transfer, while an "
            "SMBus block read takes its length from the device's first byte; use read_i2c_block_data "
            "with the largest length and take the count from its first byte"
        )

    def process_call(self, i2c_addr: int, register: int, value: int, force: Optional[bool] = None) -> int:
        """Not carried: a read cannot be preceded by data bytes."""
        raise UnsupportedError(
            "SMBus.process_call: the board's reads send only a register address before the read, "
            "not a data word"
        )

    def block_process_call(
        self, i2c_addr: int, register: int, data: Sequence[int], force: Optional[bool] = None
    ) -> List[int]:
        """Not carried: a read cannot be preceded by data bytes."""
        raise UnsupportedError(
            "SMBus.block_process_call: the board's reads send only a register address before the "
            "read, not a data block"
        )

    @property
    def pec(self) -> int:
        """Packet error checking: always 0 (the board does not compute it)."""
        return 0

    @pec.setter
    def pec(self, enable: bool) -> None:
        self.enable_pec(enable)

    def enable_pec(self, enable: bool = True) -> None:
        """Switching packet error checking on is not carried."""
        if enable:
            raise UnsupportedError("SMBus.pec: the board does not send or check SMBus packet error codes")


def _byte_list(data: Any, name: str = "data") -> bytes:
    """smbus2 takes data as a list of ints; bytes-like objects are fine too."""
    if isinstance(data, str):
        raise TypeError(f"{name} must be a list of byte values or bytes-like, not str")
    return _check.data_bytes(data, name)


def _register(register: Any) -> int:
    """An SMBus command byte: one register-address byte."""
    return _check.integer(register, "register", 0, 0xFF)
