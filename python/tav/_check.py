"""Turning result codes into exceptions, and checking arguments before
anything is sent."""

from __future__ import annotations

import operator
from typing import Any, Dict, Optional, Type

from . import _lib
from .errors import (
    BoardError,
    BoardInUseError,
    CancelledError,
    Error,
    ForkedError,
    NoBoardError,
    PermissionDeniedError,
    TimeoutError,
    UnpluggedError,
)

_CLASSES: Dict[int, Type[Error]] = {
    _lib.ENOBOARD: NoBoardError,
    _lib.EBUSY: BoardInUseError,
    _lib.EACCES: PermissionDeniedError,
    _lib.ETIMEDOUT: TimeoutError,
    _lib.EBOARD: BoardError,
    _lib.EUNPLUGGED: UnpluggedError,
    _lib.EFORKED: ForkedError,
    _lib.ECANCELED: CancelledError,
    # A failed read or write leaves the handle as dead as an unplug does,
    # and a script recovers from both the same way.
    _lib.EIO: UnpluggedError,
}


def error(
    operation: str,
    code: int,
    board_code: Optional[int] = None,
    board_message: Optional[str] = None,
    detail: str = "",
) -> Error:
    """The exception for a negative result of `operation`."""
    text = _lib.strerror(code)
    message = f"{operation}: {text}"
    if board_code is not None:
        message += f" (board error {board_code:02X}: {board_message})"
    if detail:
        message += f" ({detail})"
    return _CLASSES.get(code, Error)(message, code, text, board_code, board_message)


def integer(value: Any, name: str, low: int, high: int) -> int:
    """value as an int in [low, high]: TypeError for a non-integer (bool and
    float included), ValueError out of range."""
    if isinstance(value, bool) or not hasattr(type(value), "__index__"):
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}")
    number = operator.index(value)
    if not low <= number <= high:
        raise ValueError(f"{name} must be {low:#x} to {high:#x} ({low} to {high}), not {number}")
    return number


def level(value: Any, name: str = "value") -> int:
    """A pin level: 0, 1, False or True."""
    if isinstance(value, bool):
        return int(value)
    return integer(value, name, 0, 1)


def data_bytes(data: Any, name: str = "data") -> bytes:
    """Any bytes-like object as bytes; TypeError for anything else (str and
    lists of ints included: their encoding would be a guess)."""
    if isinstance(data, str):
        raise TypeError(f"{name} must be bytes-like (bytes, bytearray, memoryview), not str")
    try:
        view = memoryview(data)
    except TypeError:
        raise TypeError(
            f"{name} must be bytes-like (bytes, bytearray, memoryview), not {type(data).__name__}"
        ) from None
    with view:
        return view.tobytes()
