# SPDX-License-Identifier: MIT
"""tav.sim: the virtual board from a test: drive it, and model your own parts.

A program run under ``tav-sim`` (or a test using the ``tav_sim`` fixture of
the pytest plugin) can reach the virtual boards' control socket::

    import tav.sim

    sim = tav.sim.Control()                 # the socket in $TAV_SIM_CONTROL
    sim.set_input("A3", 1)                  # the outside world drives A3 high
    sim.preset(0, 0x50, 0x10, b"\\x12\\x34") # memory of the EEPROM at 0x50
    sim.fail_next("nack", 2)                # the next two I2C commands: NACK

A device model is a class with ``write`` and ``read``; the board hands it
the bytes the bus carries for its address (see I2CDevice)::

    class Thermometer(tav.sim.I2CDevice):
        def __init__(self):
            self.registers = bytearray(16)
            self.pointer = 0
        def write(self, data):
            if data:
                self.pointer = data[0] % 16
                for b in data[1:]:
                    self.registers[self.pointer] = b
                    self.pointer = (self.pointer + 1) % 16
        def read(self, length):
            out = bytes(self.registers[(self.pointer + i) % 16] for i in range(length))
            self.pointer = (self.pointer + length) % 16
            return out

    sim.attach(0, 0x48, Thermometer())
"""

from ._control import Control, ControlError, PinOutput
from ._models import I2CDevice, Nack, RegisterDevice

__all__ = ["Control", "ControlError", "PinOutput", "I2CDevice", "Nack", "RegisterDevice"]
