"""tav: the TAV USB HID I2C/GPIO board from Python, over libtav's handle API.

    import tav

    with tav.Board() as board:                     # the first board
        board.ping()
        print(board.serial, board.firmware_version)
        print([hex(a) for a in board.i2c[0].scan()])
        data = board.i2c[0].read(0x50, 0x00, 16)   # bytes
        board.gpio['B'][3].value = 1

Pure Python (ctypes): it needs libtav.so.1, found through the loader or at
the path in TAV_LIBRARY. Failures raise tav.Error and its subclasses; bad
arguments raise ValueError or TypeError before anything is sent.
"""

from .board import DEFAULT_TIMEOUT, Board, BoardInfo, boards
from .errors import (
    BoardError,
    BoardInUseError,
    CancelledError,
    ClosedError,
    Error,
    ForkedError,
    LibraryNotFoundError,
    NoBoardError,
    PermissionDeniedError,
    TimeoutError,
    UnpluggedError,
)
from .gpio import GPIO, PORTS, GPIOPort, Pin, PinConfig, PinMode
from .i2c import I2C, MAX_READ, MAX_WRITE, I2CPort
from .smbus import SMBus

__version__ = "1.3.0"

__all__ = [
    "DEFAULT_TIMEOUT",
    "Board",
    "BoardInfo",
    "boards",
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
    "SMBus",
]
