#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Writes and reads a 24-series EEPROM with smbus2's i2c_rdwr and i2c_msg,
as a /dev/i2c-N script does: only the import differs.

    eeprom_rdwr.py [--bus 0] [--address 0x50] [--offset 0x10] TEXT

    tav-sim -- python3 examples/eeprom_rdwr.py hello
"""
import argparse
import errno
import sys
import time

# With smbus2 on /dev/i2c-N: from smbus2 import SMBus, i2c_msg
from tav import SMBus, i2c_msg


def write_then_read(bus, address, offset, data):
    """Plain smbus2 calls: this body runs unchanged on /dev/i2c-N."""
    bus.i2c_rdwr(i2c_msg.write(address, [offset, *data]))
    # A part busy with its write cycle does not acknowledge its address.
    for _ in range(50):
        try:
            pointer, read = i2c_msg.write(address, [offset]), i2c_msg.read(address, len(data))
            bus.i2c_rdwr(pointer, read)
            return bytes(read)
        except OSError as e:
            if e.errno != errno.ENXIO:
                raise
            time.sleep(0.001)
    raise TimeoutError(f"the EEPROM at {address:#04x} stayed busy")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bus", type=int, default=0, help="I2C bus number, as tav-i2cdev numbers them (default 0)")
    parser.add_argument("--address", type=lambda t: int(t, 0), default=0x50, help="EEPROM address (default 0x50)")
    parser.add_argument("--offset", type=lambda t: int(t, 0), default=0x10, help="first byte (default 0x10)")
    parser.add_argument("text", help="what to write (up to 8 bytes: one page of the smallest parts)")
    args = parser.parse_args()
    data = args.text.encode()
    try:
        with SMBus(args.bus) as bus:
            back = write_then_read(bus, args.address, args.offset, data)
    except OSError as e:
        print(f"eeprom_rdwr: {e}", file=sys.stderr)
        return 1
    print(f"wrote {data!r} at {args.offset:#04x}, read back {back!r}")
    return 0 if back == data else 1


if __name__ == "__main__":
    sys.exit(main())
