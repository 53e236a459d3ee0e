# SPDX-License-Identifier: MIT
"""One table of SMBus calls, run on smbus2.SMBus over /dev/i2c-N and on
tav.SMBus alike. Each step gives what smbus2 gives on Linux: a value, or
the errno of its OSError.

    parity_calls.py BUS     runs the table on smbus2.SMBus(BUS) and prints
                            the results as JSON (for a child under tav-i2cdev)
"""

from __future__ import annotations

import errno
import json
import sys
from typing import Any, Callable, List, Tuple

# Bus 0 is the first board's port 0: EEPROMs at 0x50 (256 bytes, one
# address byte) and 0x51, a register device at 0x68 whose 0x0F reads 0x5A.
EEPROM, SENSOR, ABSENT = 0x50, 0x68, 0x33


def _rdwr(*shape: Tuple[str, int, Any]) -> Callable[[Any, Any], Any]:
    def run(bus: Any, i2c_msg: Any) -> Any:
        msgs = [i2c_msg.write(a, d) if kind == "w" else i2c_msg.read(a, d) for kind, a, d in shape]
        bus.i2c_rdwr(*msgs)
        reads = [list(m) for (kind, _, _), m in zip(shape, msgs) if kind == "r"]
        return reads or None

    return run


def _e(number: int) -> List[Any]:
    return ["errno", number]


# name, call(bus, i2c_msg), what smbus2 gives on /dev/i2c-N
STEPS: List[Tuple[str, Callable[[Any, Any], Any], Any]] = [
    ("write_byte_data", lambda b, m: b.write_byte_data(EEPROM, 0x10, 0xA5), None),
    ("read_byte_data", lambda b, m: b.read_byte_data(EEPROM, 0x10), 0xA5),
    ("write_word_data", lambda b, m: b.write_word_data(EEPROM, 0x12, 0xBEEF), None),
    ("read_word_data", lambda b, m: b.read_word_data(EEPROM, 0x12), 0xBEEF),
    ("word_goes_low_byte_first", lambda b, m: b.read_i2c_block_data(EEPROM, 0x12, 2), [0xEF, 0xBE]),
    ("write_i2c_block_data", lambda b, m: b.write_i2c_block_data(EEPROM, 0x20, [1, 2, 3, 4]), None),
    ("read_i2c_block_data", lambda b, m: b.read_i2c_block_data(EEPROM, 0x20, 4), [1, 2, 3, 4]),
    ("rdwr_register_read", _rdwr(("w", EEPROM, [0x20]), ("r", EEPROM, 4)), [[1, 2, 3, 4]]),
    ("rdwr_write", _rdwr(("w", EEPROM, [0x30, 7, 8])), None),
    ("rdwr_write_read_back", _rdwr(("w", EEPROM, [0x30]), ("r", EEPROM, 2)), [[7, 8]]),
    ("sensor_id", lambda b, m: b.read_byte_data(SENSOR, 0x0F), 0x5A),
    ("write_quick_present", lambda b, m: b.write_quick(SENSOR), None),
    ("write_quick_absent", lambda b, m: b.write_quick(ABSENT), _e(errno.ENXIO)),
    ("nack_read_byte_data", lambda b, m: b.read_byte_data(ABSENT, 0), _e(errno.ENXIO)),
    ("nack_write_byte_data", lambda b, m: b.write_byte_data(ABSENT, 0, 1), _e(errno.ENXIO)),
    ("nack_rdwr", _rdwr(("w", ABSENT, [0]), ("r", ABSENT, 1)), _e(errno.ENXIO)),
    ("address_0x80", lambda b, m: b.read_byte_data(0x80, 0), _e(errno.EINVAL)),
    ("rdwr_no_messages", lambda b, m: b.i2c_rdwr(), _e(errno.EINVAL)),
    ("rdwr_three_register_bytes", _rdwr(("w", EEPROM, [0, 1, 2]), ("r", EEPROM, 1)), _e(errno.EOPNOTSUPP)),
    ("rdwr_read_then_write", _rdwr(("r", EEPROM, 1), ("w", EEPROM, [0])), _e(errno.EOPNOTSUPP)),
    ("read_block_data", lambda b, m: b.read_block_data(EEPROM, 0), _e(errno.EOPNOTSUPP)),
]


def run(bus: Any, i2c_msg: Any) -> List[List[Any]]:
    results: List[List[Any]] = []
    for name, call, _ in STEPS:
        try:
            results.append([name, ["ok", call(bus, i2c_msg)]])
        except OSError as e:
            results.append([name, _e(e.errno)])  # type: ignore[arg-type]
    return results


def expected() -> List[List[Any]]:
    return [[name, want if isinstance(want, list) and want[:1] == ["errno"] else ["ok", want]]
            for name, _, want in STEPS]


if __name__ == "__main__":
    import smbus2

    with smbus2.SMBus(int(sys.argv[1])) as smbus:
        print(json.dumps(run(smbus, smbus2.i2c_msg)))
