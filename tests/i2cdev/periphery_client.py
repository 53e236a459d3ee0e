# SPDX-License-Identifier: MIT
"""A python-periphery script as it would run on any Linux I2C bus."""
import sys

from periphery import I2C, I2CError

i2c = I2C(sys.argv[1] if len(sys.argv) > 1 else "/dev/i2c-0")
i2c.transfer(0x50, [I2C.Message([0x60, 0x11, 0x22, 0x33])])
msgs = [I2C.Message([0x60]), I2C.Message([0x00] * 3, read=True)]
i2c.transfer(0x50, msgs)
print("periphery", " ".join(hex(b) for b in msgs[1].data))
try:
    i2c.transfer(0x50, [I2C.Message([0x60]), I2C.Message([0x61]), I2C.Message([0] * 2, read=True)])
except I2CError as e:
    print("unsupported", e.errno)
i2c.close()
