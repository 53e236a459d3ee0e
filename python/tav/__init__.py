# SPDX-License-Identifier: MIT
"""tav: the TAV USB HID I2C/GPIO board from Python, over libtav's handle API.

    import tav

    with tav.Board() as board:                     # the first board
        board.ping()
        print(board.serial, board.firmware_version)
        print([hex(a) for a in board.i2c[0].scan()])
        data = board.i2c[0].read(0x50, 0x00, 16)   # bytes
        board.gpio['B'][3].value = 1

Pure Python (ctypes): it needs libtav.so.1, found through the loader or at
the path in TAV_LIBRARY. Failures raise tav.Error and its subclasses, each
an OSError with the errno the Linux I2C stack gives for the same event; bad
arguments raise ValueError or TypeError before anything is sent.

Scripts written for smbus2 on /dev/i2c-N run with tav.SMBus and tav.i2c_msg;
drivers written for CircuitPython's busio.I2C with tav.busio.I2C.
"""

from . import busio, typing
from .board import DEFAULT_TIMEOUT, Board, BoardInfo, TraceCallback, boards
from .codes import BoardCode
from .errors import (
    BoardError,
    BoardInUseError,
    CancelledError,
    ClosedError,
    Error,
    InvalidArgumentError,
    ForkedError,
    LibraryNotFoundError,
    NackError,
    NoBoardError,
    PermissionDeniedError,
    PinModeError,
    TimeoutError,
    UnpluggedError,
    UnsupportedError,
)
from .gpio import GPIO, PORTS, GPIOPort, Pin, PinConfig, PinMode
from .i2c import I2C, I2C_M_RD, MAX_READ, MAX_REGISTER_LENGTH, MAX_WRITE, I2CPort, i2c_msg
from .smbus import SMBus

__version__ = "1.4.0"


def library_version() -> str:
    """The loaded libtav's package version (tav_version()), which this
    package's __version__ matches when both come from one release."""
    from . import _lib

    return _lib.version()


__all__ = [
    "DEFAULT_TIMEOUT",
    "Board",
    "BoardInfo",
    "TraceCallback",
    "boards",
    "Error",
    "LibraryNotFoundError",
    "NoBoardError",
    "BoardInUseError",
    "PermissionDeniedError",
    # TimeoutError stays out: `from tav import *` must not shadow the builtin
    # (tav.TimeoutError is one too).
    "BoardError",
    "BoardCode",
    "NackError",
    "UnpluggedError",
    "ClosedError",
    "UnsupportedError",
    "InvalidArgumentError",
    "PinModeError",
    "ForkedError",
    "CancelledError",
    "GPIO",
    "GPIOPort",
    "Pin",
    "PinConfig",
    "PinMode",
    "PORTS",
    "I2C",
    "I2CPort",
    "MAX_READ",
    "MAX_WRITE",
    "MAX_REGISTER_LENGTH",
    "i2c_msg",
    "I2C_M_RD",
    "SMBus",
    "library_version",
]
