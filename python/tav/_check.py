# SPDX-License-Identifier: MIT
"""Turning result codes into exceptions, and checking arguments before
anything is sent."""

from __future__ import annotations

import errno
import operator
from typing import Any, Dict, Optional, Sequence, Tuple, Type, Union

from . import _lib
from .codes import BoardCode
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

# Library code: its exception class. The errno comes from the library's
# table (tav_errno), which tav-i2cdev uses too.
_LIBRARY: Dict[int, Type[Error]] = {
    _lib.EINVAL: InvalidArgumentError,
    _lib.ENOBOARD: NoBoardError,
    _lib.EBUSY: BoardInUseError,
    _lib.EACCES: PermissionDeniedError,
    _lib.ETIMEDOUT: TimeoutError,
    _lib.EUNPLUGGED: UnpluggedError,
    _lib.EFORKED: ForkedError,
    _lib.ECANCELED: CancelledError,
    # A failed read or write leaves the handle as dead as an unplug does,
    # and a script recovers from both the same way (its errno stays EIO).
    _lib.EIO: UnpluggedError,
    _lib.ENOTSUP: UnsupportedError,
}

# The board's failure codes whose failure has a class of its own.
_BOARD: Dict[int, Type[BoardError]] = {
    BoardCode.NACK: NackError,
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
        cls = _BOARD.get(board_code if board_code is not None else -1, BoardError)
        number = _lib.errno_of(code, board_code if board_code is not None else 0)
        summary = board_message or text
        details = [where] if where else []
        if board_code is not None:
            details.append(f"board error 0x{board_code:02X} {_lib.board_code_name(board_code)}")
    else:
        cls = _LIBRARY.get(code, Error)
        number = _lib.errno_of(code)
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
