# SPDX-License-Identifier: MIT
"""The board's I2C master ports: board.i2c[port], and smbus2's i2c_msg."""

from __future__ import annotations

import ctypes
import errno
from typing import TYPE_CHECKING, Any, Iterable, Iterator, List, Optional, Sequence, SupportsBytes, Union

from . import _check, _lib
from .errors import InvalidArgumentError, UnsupportedError

if TYPE_CHECKING:
    from .board import Board

__all__ = ["I2C", "I2CPort", "MAX_READ", "MAX_WRITE", "MAX_REGISTER_LENGTH", "i2c_msg", "I2C_M_RD"]

MAX_READ = _lib.I2C_MAX_READ
"""The most bytes one read carries (4089)."""
MAX_WRITE = _lib.I2C_MAX_WRITE
"""The most bytes one write carries (4080)."""
MAX_REGISTER_LENGTH = _lib.I2C_MAX_REGISTER_LENGTH
"""The most register-address bytes the board sends before a read or a write (2)."""

I2C_M_RD = 0x0001
"""i2c_msg.flags: the message is a read (as in linux/i2c.h)."""

_MAX_PORT = 255
# What /dev/i2c-N refuses with EINVAL before anything reaches an adapter.
_MAX_MESSAGES = 42  # I2C_RDWR_IOCTL_MAX_MSGS
_MAX_MESSAGE_LENGTH = 8192


def _register(register: Any, register_length: Any) -> "tuple[int, int]":
    length = _check.integer(register_length, "register_length", 0, MAX_REGISTER_LENGTH)
    if length == 0:
        value = _check.integer(register, "register", 0, 0)
    else:
        value = _check.integer(register, "register", 0, (1 << (8 * length)) - 1)
    return value, length


def _where(port: int, address: int, register: Optional[int] = None, register_length: int = 0) -> str:
    text = f"port {port}, address {address:#04x}"
    if register is not None and register_length > 0:
        text += f", register {register:#0{2 + 2 * register_length}x}"
    return text


class i2c_msg:
    """One message of an I2C transfer, as smbus2's i2c_msg: build it with
    i2c_msg.read(address, length) or i2c_msg.write(address, data) and pass
    it to SMBus.i2c_rdwr or I2CPort.transfer. A read message holds the bytes
    read once the transfer is done: bytes(msg), list(msg).

    Attributes, as in linux/i2c.h: addr, flags (I2C_M_RD for a read), len,
    buf (a ctypes char buffer of len bytes).
    """

    __slots__ = ("addr", "flags", "len", "buf")

    def __init__(self, addr: int, flags: int, len: int, buf: "ctypes.Array[ctypes.c_char]") -> None:
        self.addr = addr
        self.flags = flags
        self.len = len
        self.buf = buf

    @staticmethod
    def read(address: int, length: int) -> "i2c_msg":
        """A read of `length` bytes from the device at `address`."""
        count = _check.integer(length, "length", 0, 0xFFFF)
        return i2c_msg(address, I2C_M_RD, count, ctypes.create_string_buffer(count))

    @staticmethod
    def write(address: int, buf: Union[str, Iterable[int], SupportsBytes, "_check.Data"]) -> "i2c_msg":
        """A write of `buf` (bytes-like, ints 0..255, or a str of characters
        below 256 as smbus2 takes it) to the device at `address`."""
        if isinstance(buf, str):
            data = buf.encode("latin-1")
        elif isinstance(buf, (bytes, bytearray, memoryview)) or hasattr(buf, "__bytes__"):
            data = bytes(buf)
        else:
            data = _check.data_bytes(list(buf), "buf")
        if len(data) > 0xFFFF:
            raise ValueError(f"buf must be at most 65535 bytes, not {len(data)}")
        return i2c_msg(address, 0, len(data), ctypes.create_string_buffer(data, len(data)))

    def __iter__(self) -> Iterator[int]:
        return iter(bytes(self))

    def __len__(self) -> int:
        return self.len

    def __bytes__(self) -> bytes:
        return ctypes.string_at(self.buf, self.len)

    def __repr__(self) -> str:
        return f"i2c_msg({self.addr}, {self.flags}, {bytes(self)!r})"

    def __str__(self) -> str:
        return bytes(self).decode(errors="ignore")


class _Plan:
    """One transfer as the board carries it: a register read (register_length
    0 to 2, then `length` bytes into `into`) or a write of `data`."""

    def __init__(self, address: int, register: int = 0, register_length: int = 0) -> None:
        self.address = address
        self.register = register
        self.register_length = register_length
        self.data: Optional[bytes] = None
        self.length = 0
        self.into: Any = None


def _buffer_size(msg: Any) -> Optional[int]:
    """The size of the memory behind msg.buf: an array's own, or, for a
    pointer field (smbus2's i2c_msg), that of the array the message keeps
    alive at that address; None when it cannot be told."""
    buf = msg.buf
    if isinstance(buf, ctypes.Array):
        return ctypes.sizeof(buf)
    try:
        address = ctypes.cast(buf, ctypes.c_void_p).value
    except (TypeError, ctypes.ArgumentError):
        return None
    pending = [getattr(msg, "_objects", None)]
    while pending:
        kept = pending.pop()
        if isinstance(kept, ctypes.Array) and ctypes.addressof(kept) == address:
            return ctypes.sizeof(kept)
        if isinstance(kept, dict):
            pending.extend(kept.values())
        elif isinstance(kept, tuple):
            pending.extend(kept)
    return None


def _message(method: str, index: int, msg: Any) -> "tuple[int, bool, int]":
    """(address, is_read, length) of one message, checked as /dev/i2c-N checks it."""
    try:
        address, flags, length = msg.addr, msg.flags, msg.len
        msg.buf
    except AttributeError:
        raise TypeError(f"{method}: message {index} must be an i2c_msg, not {type(msg).__name__}") from None
    flags = _check.integer(flags, f"message {index} flags", 0, 0xFFFF)
    if flags & ~I2C_M_RD:
        raise UnsupportedError(
            f"{method}: message {index} has flags {flags:#06x}: the board carries plain 7-bit reads "
            f"and writes only (flags 0 or I2C_M_RD)"
        )
    length = _check.integer(length, f"message {index} length", 0, 0xFFFF)
    if length > _MAX_MESSAGE_LENGTH:
        raise InvalidArgumentError(f"{method}: message {index} is {length} bytes; at most {_MAX_MESSAGE_LENGTH}")
    size = _buffer_size(msg)
    if size is None or size < length:
        # Nothing may be read or written past the caller's buffer; the kernel says EFAULT.
        raise InvalidArgumentError(
            f"{method}: message {index} says {length} bytes but its buffer "
            + ("cannot be measured" if size is None else f"holds {size}"),
            errno=errno.EFAULT,
        )
    return _check.address(address, method), bool(flags & I2C_M_RD), length


def _shapes() -> str:
    return (
        "the board carries one write; one read; or a write of 1 to "
        f"{MAX_REGISTER_LENGTH} bytes then a read from the same address (a register read)"
    )


def plan(method: str, msgs: Sequence[Any]) -> _Plan:
    """The board transfer that puts the same bytes on the bus as `msgs`, or
    the error for a shape it cannot carry; raised before anything is sent."""
    if not 1 <= len(msgs) <= _MAX_MESSAGES:
        raise InvalidArgumentError(f"{method}: a transfer has 1 to {_MAX_MESSAGES} messages, not {len(msgs)}")
    described = [_message(method, i, m) for i, m in enumerate(msgs)]
    kinds = "".join("r" if is_read else "w" for _, is_read, _ in described)
    if kinds == "w":
        address, _, length = described[0]
        if length == 0:
            raise UnsupportedError(f"{method}: the board cannot send a write of no bytes (use scan()); " + _shapes())
        if length > MAX_WRITE + 1:
            raise UnsupportedError(f"{method}: a write carries at most {MAX_WRITE + 1} bytes, not {length}")
        data = ctypes.string_at(msgs[0].buf, length)
        if length == 1:
            p = _Plan(address)
            p.data = data
        else:
            # A one-byte register address and its data: the bus carries
            # exactly the bytes of the plain write, in the form the board's
            # register writes are made for.
            p = _Plan(address, data[0], 1)
            p.data = data[1:]
        return p
    if kinds in ("r", "wr"):
        address, _, length = described[-1]
        if length == 0 or length > MAX_READ:
            raise UnsupportedError(f"{method}: a read carries 1 to {MAX_READ} bytes, not {length}")
        p = _Plan(address)
        if kinds == "wr":
            first, _, register_length = described[0]
            if first != address:
                raise UnsupportedError(
                    f"{method}: the write goes to {first:#04x} and the read to {address:#04x}; " + _shapes()
                )
            if not 1 <= register_length <= MAX_REGISTER_LENGTH:
                raise UnsupportedError(
                    f"{method}: a write of {register_length} bytes before a read; " + _shapes()
                )
            p.register = int.from_bytes(ctypes.string_at(msgs[0].buf, register_length), "big")
            p.register_length = register_length
        p.length = length
        p.into = msgs[-1]
        return p
    raise UnsupportedError(f"{method}: messages {'+'.join(kinds)}; " + _shapes())


class I2CPort:
    """One I2C port of a board.

    Transfers are register-addressed: `register_length` (0 to 2, default 1)
    register-address bytes, most significant first, then the read or the
    data. With register_length=0 nothing is sent before the data and the
    device continues at its own address pointer (pass register 0).
    """

    def __init__(self, board: "Board", port: int) -> None:
        self._board = board
        self.port = port

    def __repr__(self) -> str:
        return f"<tav.I2CPort {self.port} of {self._board!r}>"

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, I2CPort):
            return NotImplemented
        return self._board is other._board and self.port == other.port

    def __hash__(self) -> int:
        return hash((id(self._board), self.port))

    @property
    def board(self) -> "Board":
        """The board this port belongs to."""
        return self._board

    def scan(self) -> List[int]:
        """The addresses that answer on this port, ascending.

        >>> [hex(a) for a in board.i2c[0].scan()]
        ['0x50', '0x51', '0x68']
        """
        return self._scan("I2CPort.scan")

    def _scan(self, method: str) -> List[int]:
        addresses = (ctypes.c_ubyte * 256)()
        count = ctypes.c_size_t()
        self._board._call(
            "tav_i2c_scan", self.port, addresses, len(addresses), ctypes.byref(count),
            method=method, where=f"port {self.port}",
        )
        return list(addresses[: count.value])

    def read(self, address: int, register: int, length: int, *, register_length: int = 1) -> bytes:
        """Reads `length` bytes (1 to 4089) from the device at `address`
        (0x00 to 0x7F), starting at `register`.

        >>> board.i2c[0].read(0x51, 0x0100, 4, register_length=2)
        b'\\xff\\xff\\xff\\xff'
        """
        return self._read("I2CPort.read", address, register, length, register_length)

    def _read(self, method: str, address: Any, register: Any, length: Any, register_length: Any = 1) -> bytes:
        address = _check.address(address, method)
        register, register_length = _register(register, register_length)
        length = _check.integer(length, "length", 1, MAX_READ)
        data = (ctypes.c_ubyte * length)()
        self._board._call(
            "tav_i2c_read", self.port, address, register, register_length, data, length,
            method=method, where=_where(self.port, address, register, register_length),
        )
        return bytes(data)

    def write(self, address: int, register: int, data: "_check.Data", *, register_length: int = 1) -> None:
        """Writes `data` (bytes-like or ints 0..255, 1 to 4080 bytes) to the
        device at `address` (0x00 to 0x7F), starting at `register`.

        >>> board.i2c[0].write(0x50, 0x10, b"\\xde\\xad\\xbe\\xef")
        """
        self._write("I2CPort.write", address, register, data, register_length)

    def _write(self, method: str, address: Any, register: Any, data: Any, register_length: Any = 1) -> None:
        address = _check.address(address, method)
        register, register_length = _register(register, register_length)
        payload = data if isinstance(data, bytes) else _check.data_bytes(data)
        if not 1 <= len(payload) <= MAX_WRITE:
            raise ValueError(f"data must be 1 to {MAX_WRITE} bytes, not {len(payload)}")
        buffer = (ctypes.c_ubyte * len(payload)).from_buffer_copy(payload)
        self._board._call(
            "tav_i2c_write", self.port, address, register, register_length, buffer, len(payload),
            method=method, where=_where(self.port, address, register, register_length),
        )

    def transfer(self, *msgs: Any) -> Optional[bytes]:
        """Runs i2c_msg messages (tav.i2c_msg or smbus2.i2c_msg) as one
        transfer with repeated starts, as /dev/i2c-N's I2C_RDWR does, in the
        shapes the board carries, each putting the same bytes on the bus:

        - one write: the address, then the message's bytes;
        - one read: the address, then the bytes read;
        - a write of 1 to 2 bytes then a read from the same address, with
          a repeated start (a register read: the write's bytes are the
          register address, most significant first).

        A read message receives the bytes read, which are also returned
        (None for a write). Any other shape raises tav.UnsupportedError
        (EOPNOTSUPP) before anything is sent.

        >>> reg, out = tav.i2c_msg.write(0x50, [0x10]), tav.i2c_msg.read(0x50, 4)
        >>> board.i2c[0].transfer(reg, out)
        b'\\xde\\xad\\xbe\\xef'
        """
        return self._transfer("I2CPort.transfer", msgs)

    def _transfer(self, method: str, msgs: Sequence[Any]) -> Optional[bytes]:
        p = plan(method, msgs)
        if p.data is not None:
            self._write(method, p.address, p.register, p.data, p.register_length)
            return None
        data = self._read(method, p.address, p.register, p.length, p.register_length)
        ctypes.memmove(p.into.buf, data, len(data))
        return data

    @property
    def clock(self) -> Optional[int]:
        """The bus clock in hertz that this Board last set on the port, or
        None when it has set none: the board cannot report its clock, so the
        clock then is whatever it was (100 kHz after power-on)."""
        hertz = ctypes.c_ulong()
        result = self._board._call(
            "tav_i2c_get_clock", self.port, ctypes.byref(hertz), tolerate=(_lib.ENOTSUP,),
            method="I2CPort.clock", where=f"port {self.port}",
        )
        return None if result == _lib.ENOTSUP else hertz.value

    @clock.setter
    def clock(self, hertz: int) -> None:
        """Sets the bus clock in hertz (the board refuses what it cannot do,
        typically above 1 MHz, with BoardError)."""
        hertz = _check.integer(hertz, "clock", 1, 0xFFFFFFFF)
        self._board._call("tav_i2c_set_clock", self.port, hertz, method="I2CPort.clock", where=f"port {self.port}")


class I2C:
    """The I2C ports of a board, by number: ``board.i2c[0]``."""

    __iter__ = None  # ports are not enumerable: the board does not say how many it has

    def __init__(self, board: "Board") -> None:
        self._board = board

    def __repr__(self) -> str:
        return f"<tav.I2C of {self._board!r}>"

    def __getitem__(self, port: int) -> I2CPort:
        return I2CPort(self._board, _check.integer(port, "I2C port", 0, _MAX_PORT))

    def ports(self) -> List[int]:
        """The ports the board has: 0, 1, ... up to the first the board
        refuses as no such port (each is asked with a bus scan). This is
        the port order of the /dev/i2c-N numbering (tav.SMBus(N), tav-i2cdev)."""
        found: List[int] = []
        for port in range(_MAX_PORT + 1):
            try:
                self[port]._scan("I2C.ports")
            except Exception as e:
                if getattr(e, "board_code", None) == _NO_SUCH_PORT:
                    break
                raise
            found.append(port)
        return found


_NO_SUCH_PORT = 0x03
