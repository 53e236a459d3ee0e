# SPDX-License-Identifier: MIT
"""A driver for a 12-bit I2C temperature sensor, over tav.

The part (address 0x48 to 0x4B) has 16-bit registers behind a one-byte
pointer, sent most significant byte first:

    0x00  temperature: a 12-bit two's complement count of 1/16 degC in the
          top 12 bits (0x1900 is 25.0 degC, 0xFF00 is -1.0 degC); read-only
    0x01  configuration: bit 8 shuts the part down between readings
    0x07  identity: reads 0x7501

    from thermometer import Thermometer
    with tav.Board() as board:
        print(Thermometer(board).celsius())
"""

from __future__ import annotations

import tav

TEMPERATURE = 0x00
CONFIGURATION = 0x01
IDENTITY = 0x07
EXPECTED_IDENTITY = 0x7501
SHUTDOWN = 1 << 8


class Thermometer:
    def __init__(self, board: tav.Board, port: int = 0, address: int = 0x48) -> None:
        self._port = board.i2c[port]
        self.address = address

    def _read(self, register: int) -> int:
        return int.from_bytes(self._port.read(self.address, register, 2), "big")

    def _write(self, register: int, value: int) -> None:
        self._port.write(self.address, register, value.to_bytes(2, "big"))

    def identify(self) -> bool:
        """True when the part at the address is this kind of sensor."""
        return self._read(IDENTITY) == EXPECTED_IDENTITY

    def celsius(self) -> float:
        raw = self._read(TEMPERATURE) >> 4
        if raw & 0x800:
            raw -= 0x1000
        return raw / 16.0

    def shutdown(self, on: bool) -> None:
        config = self._read(CONFIGURATION)
        self._write(CONFIGURATION, config | SHUTDOWN if on else config & ~SHUTDOWN)
