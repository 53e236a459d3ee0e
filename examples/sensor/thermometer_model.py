# SPDX-License-Identifier: MIT
"""A model of the temperature sensor that thermometer.py drives, for tests
on tav-sim's virtual board: set `celsius`, and the part reports it."""

from __future__ import annotations

import tav.sim


class ThermometerModel(tav.sim.I2CDevice):
    def __init__(self, celsius: float = 20.0) -> None:
        self.celsius = celsius
        self.configuration = 0x0060
        self.pointer = 0

    def _register(self, number: int) -> int:
        if number == 0x00:
            return (round(self.celsius * 16) & 0xFFF) << 4
        if number == 0x01:
            return self.configuration
        if number == 0x07:
            return 0x7501
        raise tav.sim.Nack()  # no such register: the part refuses

    def write(self, data: bytes) -> None:
        if data:
            self.pointer = data[0]
        if len(data) == 3 and self.pointer == 0x01:
            self.configuration = int.from_bytes(data[1:], "big")

    def read(self, length: int) -> bytes:
        value = self._register(self.pointer).to_bytes(2, "big")
        return (value * (length // 2 + 1))[:length]
