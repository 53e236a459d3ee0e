# SPDX-License-Identifier: MIT
"""The scripts in examples/, run as a user runs them."""

from __future__ import annotations

import tav
from conftest import example, run_python


def test_eeprom_dump_writes_the_eeprom_to_a_file(tmp_path) -> None:  # type: ignore[no-untyped-def]
    content = bytes((i * 13) & 0xFF for i in range(4096))
    with tav.Board("SIM0002") as board:
        for offset in range(0, 4096, tav.MAX_WRITE):
            board.i2c[0].write(0x51, offset, content[offset : offset + tav.MAX_WRITE], register_length=2)
    out = tmp_path / "eeprom.bin"
    result = run_python(example("eeprom_dump.py"), "-s", "SIM0002", "--address", "0x51", "--size", "4096", str(out))
    assert out.read_bytes() == content
    assert "4096 bytes from SIM0002" in result.stdout


def test_gpio_toggle_drives_and_reads_back() -> None:
    result = run_python(example("gpio_toggle.py"), "-s", "SIM0002", "--count", "4", "--period", "0", "B", "3")
    assert result.stdout.splitlines() == ["B3 = 1", "B3 = 0", "B3 = 1", "B3 = 0"]
    with tav.Board("SIM0002") as board:
        assert board.gpio["B"][3].config() == (tav.PinMode.OUTPUT1, 0)


def test_sensor_smbus_reads_the_sensor() -> None:
    result = run_python(example("sensor_smbus.py"), "-s", "SIM0001")
    assert result.stdout == "id 0x5a, control 0x47, threshold 0x1234, samples [0, 0, 0]\n"


def test_examples_report_a_failure_in_words() -> None:
    result = run_python(example("sensor_smbus.py"), "-s", "NO-SUCH-BOARD", check=False)
    assert result.returncode == 1
    assert result.stderr.startswith("sensor_smbus: ") and "Traceback" not in result.stderr


def test_eeprom_rdwr_writes_and_reads_back_with_i2c_rdwr() -> None:
    result = run_python(example("eeprom_rdwr.py"), "--bus", "3", "--offset", "0x70", "hello")
    assert result.stdout == "wrote b'hello' at 0x70, read back b'hello'\n"
    with tav.Board("SIM0002") as board:  # bus 3: the second board's port 1
        assert board.i2c[1].read(0x50, 0x70, 5) == b"hello"
    missing = run_python(example("eeprom_rdwr.py"), "--bus", "9", "x", check=False)
    assert missing.returncode == 1 and "no I2C bus 9" in missing.stderr
