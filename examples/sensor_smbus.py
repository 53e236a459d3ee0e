#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Reads a register-file sensor through tav.SMBus, written as for smbus2:
only the line that opens the bus differs from a /dev/i2c-N script.

    sensor_smbus.py [-s SERIAL] [--port 0] [--address 0x68]

    tav-sim -- python3 examples/sensor_smbus.py
"""
import argparse
import sys

import tav

WHO_AM_I = 0x0F
EXPECTED_ID = 0x5A
CONTROL = 0x20      # sampling configuration
THRESHOLD = 0x22    # 16-bit, little-endian
SAMPLES = 0x28      # three 16-bit signed samples, little-endian


def read_sensor(bus, address):
    """Plain smbus2 calls: this body runs unchanged on /dev/i2c-N."""
    ident = bus.read_byte_data(address, WHO_AM_I)
    if ident != EXPECTED_ID:
        raise RuntimeError(f"unexpected WHO_AM_I {ident:#04x}")
    bus.write_byte_data(address, CONTROL, 0x47)
    bus.write_word_data(address, THRESHOLD, 0x1234)
    control = bus.read_byte_data(address, CONTROL)
    threshold = bus.read_word_data(address, THRESHOLD)
    raw = bus.read_i2c_block_data(address, SAMPLES, 6)
    samples = [int.from_bytes(bytes(raw[i:i + 2]), "little", signed=True) for i in range(0, 6, 2)]
    return ident, control, threshold, samples


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("-s", "--serial", help="the board's serial number (default: the first board)")
    parser.add_argument("--port", type=lambda t: int(t, 0), default=0, help="I2C port (default 0)")
    parser.add_argument("--address", type=lambda t: int(t, 0), default=0x68, help="sensor address (default 0x68)")
    args = parser.parse_args()
    try:
        # With smbus2 this line would be: with SMBus(1) as bus:
        with tav.SMBus(args.serial, args.port) as bus:
            ident, control, threshold, samples = read_sensor(bus, args.address)
    except (OSError, RuntimeError) as e:
        print(f"sensor_smbus: {e}", file=sys.stderr)
        return 1
    print(f"id {ident:#04x}, control {control:#04x}, threshold {threshold:#06x}, samples {samples}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
