# SPDX-License-Identifier: MIT
"""The board's own failure codes (BoardError.board_code), named as the C
header names them (enum tav_board_code, without the TAV_BOARD_ prefix)."""

from __future__ import annotations

import enum


class BoardCode(enum.IntEnum):
    UNKNOWN_COMMAND = 0x01
    MALFORMED = 0x02
    NO_PORT = 0x03
    NO_PIN = 0x04
    NACK = 0x05
    """The address was not acknowledged (NackError, ENXIO)."""
    REGISTER_RANGE = 0x06
    BAD_LENGTH = 0x07
    BAD_MODE = 0x08
    """A bad pin mode, or a write to an input pin (EPERM)."""
    BAD_VALUE = 0x09
    BAD_SEQUENCE = 0x0A
    DATA_NACK = 0x0B
    """The device took its address, then refused a byte (EREMOTEIO)."""
    DEVICE_FAILED = 0x0C
    """A device model of the virtual board failed."""
