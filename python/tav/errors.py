"""The exception family of the tav package.

Every failure of the library or the board is a `tav.Error`. It subclasses
OSError, as the errors of /dev/i2c-N and serial ports do, so a script that
catches OSError around its bus traffic keeps working on the board. Bad
arguments are ValueError or TypeError, raised before anything is sent.
"""

from __future__ import annotations

import builtins
from typing import Optional

__all__ = [
    "Error",
    "LibraryNotFoundError",
    "NoBoardError",
    "BoardInUseError",
    "PermissionDeniedError",
    "TimeoutError",
    "BoardError",
    "UnpluggedError",
    "ClosedError",
    "ForkedError",
    "CancelledError",
]


class Error(OSError):
    """A failure of libtav or the board.

    Attributes:
        code: the library's negative result code (None when the failure
            happened in the package itself, e.g. a closed board).
        text: the library's text for code (tav_strerror), or None.
        board_code: for a failure reply, the board's own error code.
        board_message: for a failure reply, the board's own message.
    """

    def __init__(
        self,
        message: str,
        code: Optional[int] = None,
        text: Optional[str] = None,
        board_code: Optional[int] = None,
        board_message: Optional[str] = None,
    ) -> None:
        super().__init__(message)
        self.code = code
        self.text = text
        self.board_code = board_code
        self.board_message = board_message

    def __str__(self) -> str:
        return str(self.args[0]) if self.args else ""


class LibraryNotFoundError(Error):
    """libtav.so.1 could not be loaded; the message says what to install or set."""


class NoBoardError(Error):
    """No such board is attached (or the path is no board of this kind)."""


class BoardInUseError(Error):
    """The board is opened by another opener, in this process or another.

    Attributes:
        holder: the process id that holds it, or None when not known.
    """

    holder: Optional[int] = None


class PermissionDeniedError(Error, builtins.PermissionError):
    """No permission to open the board's node (see the udev rule)."""


class TimeoutError(Error, builtins.TimeoutError):
    """No complete reply within the board's timeout; also a builtin TimeoutError."""


class BoardError(Error):
    """The board answered with a failure reply; see board_code and board_message."""


class UnpluggedError(Error):
    """The board is gone, or its I/O failed: close it and open it anew."""


class ClosedError(Error, ValueError):
    """The board was closed (by this thread or another); also a ValueError,
    as for a closed file."""


class ForkedError(Error):
    """The board was opened by another process (this one is a fork of it):
    open the board again in this process."""


class CancelledError(Error):
    """Board.cancel() ended the call."""
