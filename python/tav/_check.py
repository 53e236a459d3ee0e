"""Turning result codes into exceptions, and checking arguments before
anything is sent."""

from __future__ import annotations

import errno
import operator
from typing import Any, Dict, Optional, Sequence, Tuple, Type, Union

from . import _lib
from .errors import (
    BoardError,
    BoardInUseError,
    CancelledError,
    Error,
    ForkedError,
    InvalidArgumentError,
    NackError,
    NoBoardError,
    PermissionDeniedError,
    TimeoutError,
    UnpluggedError,
    UnsupportedError,
)

Data = Union[bytes, bytearray, memoryview, Sequence[int]]
"""What the package takes as data: any bytes-like object, or a sequence of
ints 0..255 as smbus2 takes them."""

# Library code: (class, errno).
_LIBRARY: Dict[int, Tuple[Type[Error], int]] = {
    _lib.EINVAL: (InvalidArgumentError, errno.EINVAL),
    _lib.ENOBOARD: (NoBoardError, errno.ENOENT),
    _lib.EBUSY: (BoardInUseError, errno.EBUSY),
    _lib.EACCES: (PermissionDeniedError, errno.EACCES),
    _lib.ETIMEDOUT: (TimeoutError, errno.ETIMEDOUT),
    _lib.EUNPLUGGED: (UnpluggedError, errno.ENODEV),
    _lib.EFORKED: (ForkedError, errno.EBADF),
    _lib.ECANCELED: (CancelledError, errno.ECANCELED),
    # A failed read or write leaves the handle as dead as an unplug does,
    # and a script recovers from both the same way.
    _lib.EIO: (UnpluggedError, errno.ENODEV),
    _lib.EPROTO: (Error, errno.EPROTO),
    _lib.ERANGE: (Error, errno.ERANGE),
    _lib.ENOMEM: (Error, errno.ENOMEM),
    _lib.EHID: (Error, errno.ELIBACC),
    _lib.ENOTSUP: (UnsupportedError, errno.EOPNOTSUPP),
}

# The board's failure codes (the firmware's table): (class, errno). An
# address NACK is ENXIO as the kernel's I2C adapters report it; what the
# board refuses as a value or a place is EINVAL, as a kernel adapter would
# refuse it before any I/O.
BOARD_CODES: Dict[int, Tuple[Type[BoardError], int]] = {
    0x01: (BoardError, errno.EOPNOTSUPP),  # unknown command
    0x02: (BoardError, errno.EPROTO),  # malformed command
    0x03: (BoardError, errno.EINVAL),  # no such port
    0x04: (BoardError, errno.EINVAL),  # no such pin
    0x05: (NackError, errno.ENXIO),  # no device at address
    0x06: (BoardError, errno.EREMOTEIO),  # the device has no such register
    0x07: (BoardError, errno.EINVAL),  # bad transfer length
    0x08: (BoardError, errno.EPERM),  # bad pin mode, or a write to an input pin
    0x09: (BoardError, errno.EINVAL),  # bad value
    0x0A: (BoardError, errno.EPROTO),  # bad block sequence
    0x0B: (BoardError, errno.EREMOTEIO),  # the device took its address, then refused a byte
    0x0C: (BoardError, errno.EIO),  # a device model failed (the virtual board)
}


def error(
    method: str,
    code: int,
    board_code: Optional[int] = None,
    board_message: Optional[str] = None,
    where: str = "",
    detail: str = "",
) -> Error:
    """The exception for a negative library result in the Python method
    `method`, with `where` (port, address, register) in its message."""
    text = _lib.strerror(code)
    cls: Type[Error]
    if code == _lib.EBOARD:
        cls, number = BOARD_CODES.get(board_code if board_code is not None else -1, (BoardError, errno.EIO))
        summary = board_message or text
        details = [where] if where else []
        if board_code is not None:
            details.append(f"board error {board_code:02X}")
    else:
        cls, number = _LIBRARY.get(code, (Error, errno.EIO))
        summary = text
        details = [where] if where else []
    if detail:
        details.append(detail)
    message = f"{method}: {summary}"
    if details:
        message += f" ({'; '.join(details)})"
    return cls(message, code, text, board_code, board_message, errno=number)


def integer(value: Any, name: str, low: int, high: int) -> int:
    """value as an int in [low, high]: TypeError for a non-integer (bool and
    float included), ValueError out of range."""
    if isinstance(value, bool) or not hasattr(type(value), "__index__"):
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}")
    number = operator.index(value)
    if not low <= number <= high:
        raise ValueError(f"{name} must be {low:#x} to {high:#x} ({low} to {high}), not {number}")
    return number


MAX_ADDRESS = 0x7F


def address(value: Any, method: str) -> int:
    """A 7-bit I2C address. Out of range it is InvalidArgumentError (EINVAL,
    and a ValueError), as the kernel refuses it for /dev/i2c-N."""
    if isinstance(value, bool) or not hasattr(type(value), "__index__"):
        raise TypeError(f"{method}: address must be an integer, not {type(value).__name__}")
    number = operator.index(value)
    if not 0 <= number <= MAX_ADDRESS:
        raise InvalidArgumentError(
            f"{method}: address must be a 7-bit address 0x00 to 0x7f, not {number:#x}",
            errno=errno.EINVAL,
        )
    return number


def level(value: Any, name: str = "value") -> int:
    """A pin level: 0, 1, False or True."""
    if isinstance(value, bool):
        return int(value)
    return integer(value, name, 0, 1)


def data_bytes(data: Any, name: str = "data") -> bytes:
    """Any bytes-like object, or a sequence of ints 0..255, as bytes;
    TypeError for anything else (str included: its encoding would be a
    guess)."""
    if isinstance(data, str):
        raise TypeError(f"{name} must be bytes-like or a sequence of ints 0..255, not str")
    try:
        view = memoryview(data)
    except TypeError:
        if isinstance(data, Sequence):
            return bytes(integer(v, f"{name}[{i}]", 0, 0xFF) for i, v in enumerate(data))
        raise TypeError(
            f"{name} must be bytes-like (bytes, bytearray, memoryview) or a sequence of ints 0..255, "
            f"not {type(data).__name__}"
        ) from None
    with view:
        return view.tobytes()
