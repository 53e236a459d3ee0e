#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Toggles a GPIO pin of a TAV board and reads each level back.

    gpio_toggle.py [-s SERIAL] [--count 10] [--period 0.5] PORT PIN

    tav-sim -- python3 examples/gpio_toggle.py --count 4 --period 0 B 3
"""
import argparse
import sys
import time

import tav


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("-s", "--serial", help="the board's serial number (default: the first board)")
    parser.add_argument("--count", type=int, default=10, help="level changes (default 10)")
    parser.add_argument("--period", type=float, default=0.5, help="seconds between changes (default 0.5)")
    parser.add_argument("port", help="GPIO port letter, A to H")
    parser.add_argument("pin", type=int, help="pin number")
    args = parser.parse_args()

    try:
        with tav.Board(args.serial) as board:
            pin = board.gpio[args.port][args.pin]
            pin.mode = tav.PinMode.OUTPUT1  # starts low
            for n in range(args.count):
                level = (n + 1) % 2
                pin.value = level
                read = pin.value
                print(f"{pin.port}{pin.pin} = {read}")
                if read != level:
                    print(f"gpio_toggle: drove {level}, read {read}", file=sys.stderr)
                    return 1
                time.sleep(args.period)
    except (tav.Error, ValueError, TypeError) as e:
        print(f"gpio_toggle: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
