# SPDX-License-Identifier: MIT
"""The exception family of the tav package.

Every failure of the library or the board is a `tav.Error`, an OSError
whose errno is the one the Linux I2C stack gives for the same event, so a
script written for /dev/i2c-N catches the board's failures as it catches
the kernel's::

    except OSError as e:
        if e.errno == errno.ENXIO:     # no device answered at the address

Bad arguments are ValueError or TypeError, raised before anything is sent;
an I2C address outside 0x00..0x7F is also an OSError EINVAL, as smbus2 gets
it from the kernel.
"""

from __future__ import annotations

import builtins
import errno as _errno
from typing import Any, Optional, Tuple

__all__ = [
    "Error",
    "LibraryNotFoundError",
    "NoBoardError",
    "BoardInUseError",
    "PermissionDeniedError",
    "TimeoutError",
    "BoardError",
    "NackError",
    "UnpluggedError",
    "ClosedError",
    "UnsupportedError",
    "InvalidArgumentError",
    "PinModeError",
    "ForkedError",
    "CancelledError",
]


class Error(OSError):
    """A failure of libtav or the board; an OSError with an errno.

    str(e) is "[Errno N] " and the message, which names the Python method
    and, for I2C, the port, address and register.

    Attributes:
        errno: the Linux errno of the event (ENXIO for a NACK of the
            address, ETIMEDOUT, ENODEV for an unplugged board, ...).
        code: the library's negative result code (None when the failure
            happened in the package itself, e.g. a closed board).
        text: the library's text for code (tav_strerror), or None.
        board_code: for a failure reply, the board's own error code.
        board_message: for a failure reply, the board's own message.
    """

    default_errno: int = _errno.EIO

    def __init__(
        self,
        message: str,
        code: Optional[int] = None,
        text: Optional[str] = None,
        board_code: Optional[int] = None,
        board_message: Optional[str] = None,
        *,
        errno: Optional[int] = None,
    ) -> None:
        super().__init__(self.default_errno if errno is None else errno, message)
        self.code = code
        self.text = text
        self.board_code = board_code
        self.board_message = board_message

    @property
    def message(self) -> str:
        """The message without the "[Errno N] " that str() puts first."""
        return str(self.strerror)

    def __reduce__(self) -> Tuple[Any, ...]:
        # OSError would rebuild the exception from (errno, strerror) alone.
        arguments = (self.message, self.code, self.text, self.board_code, self.board_message)
        return (_rebuild, (type(self), arguments, self.errno), self.__dict__)


def _rebuild(cls: type, arguments: Tuple[Any, ...], number: int) -> Error:
    return cls(*arguments, errno=number)  # type: ignore[no-any-return]


class LibraryNotFoundError(Error):
    """libtav.so.1 could not be loaded; the message says what to install or set."""

    default_errno = _errno.ELIBACC


class NoBoardError(Error, FileNotFoundError):
    """No such board is attached (or the path is no board of this kind);
    also a FileNotFoundError (ENOENT), as for a /dev/i2c-N that is not there."""

    default_errno = _errno.ENOENT


class BoardInUseError(Error):
    """The board is opened by another opener, in this process or another (EBUSY).

    Attributes:
        holder: the process id that holds it, or None when not known.
    """

    default_errno = _errno.EBUSY
    holder: Optional[int] = None


class PermissionDeniedError(Error, builtins.PermissionError):
    """No permission to open the board's node (see the udev rule); EACCES."""

    default_errno = _errno.EACCES


class TimeoutError(Error, builtins.TimeoutError):
    """No complete reply within the board's timeout (ETIMEDOUT); also a
    builtin TimeoutError."""

    default_errno = _errno.ETIMEDOUT


class BoardError(Error):
    """The board answered with a failure reply; see board_code and
    board_message. errno follows the board's code (EINVAL for a value the
    board refused, EREMOTEIO for a transfer the device refused, ...)."""


class NackError(BoardError):
    """No device acknowledged its address (ENXIO, as the kernel's I2C
    adapters report it)."""

    default_errno = _errno.ENXIO


class UnpluggedError(Error):
    """The board is gone, or its I/O failed: close it and open it anew (ENODEV)."""

    default_errno = _errno.ENODEV


class ClosedError(Error, ValueError):
    """The board was closed (by this thread or another); also a ValueError,
    as for a closed file (EBADF)."""

    default_errno = _errno.EBADF


class UnsupportedError(Error, NotImplementedError):
    """The board cannot carry this transfer or feature (EOPNOTSUPP); nothing
    was sent. Also a NotImplementedError."""

    default_errno = _errno.EOPNOTSUPP


class InvalidArgumentError(Error, ValueError):
    """An argument that /dev/i2c-N refuses with EINVAL (an address outside
    0x00..0x7F, an I2C_RDWR call without messages); also a ValueError.
    Nothing was sent."""

    default_errno = _errno.EINVAL


class PinModeError(Error):
    """A pin's mode does not allow the call, e.g. writing a level to an input
    pin (EPERM, as libgpiod gets for a line requested as input). Nothing was
    sent."""

    default_errno = _errno.EPERM


class ForkedError(Error):
    """The board was opened by another process (this one is a fork of it):
    open the board again in this process (EBADF, as for a descriptor that is
    not this process's)."""

    default_errno = _errno.EBADF


class CancelledError(Error):
    """Board.cancel() ended the call (ECANCELED)."""

    default_errno = _errno.ECANCELED
