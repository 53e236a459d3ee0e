#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Dumps an I2C EEPROM on a TAV board to a file.

    eeprom_dump.py [-s SERIAL] [--port 0] [--address 0x50] [--size 256] OUTPUT

Under tav-sim it reads a virtual board's EEPROM:
    tav-sim -- python3 examples/eeprom_dump.py --address 0x51 --size 4096 eeprom.bin
"""
import argparse
import sys

import tav


def number(text: str) -> int:
    return int(text, 0)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("-s", "--serial", help="the board's serial number (default: the first board)")
    parser.add_argument("--port", type=number, default=0, help="I2C port (default 0)")
    parser.add_argument("--address", type=number, default=0x50, help="device address (default 0x50)")
    parser.add_argument("--size", type=number, default=256, help="EEPROM size in bytes (default 256)")
    parser.add_argument("--register-length", type=number,
                        help="register-address bytes (default: 1 up to 256 bytes, else 2)")
    parser.add_argument("output", help="file to write")
    args = parser.parse_args()
    register_length = args.register_length or (1 if args.size <= 256 else 2)

    try:
        with tav.Board(args.serial) as board:
            bus = board.i2c[args.port]
            data = bytearray()
            while len(data) < args.size:
                chunk = min(args.size - len(data), tav.MAX_READ)
                data += bus.read(args.address, len(data), chunk, register_length=register_length)
    except (tav.Error, ValueError) as e:
        print(f"eeprom_dump: {e}", file=sys.stderr)
        return 1
    with open(args.output, "wb") as out:
        out.write(data)
    print(f"{len(data)} bytes from {board.serial} port {args.port} address {args.address:#04x} to {args.output}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
