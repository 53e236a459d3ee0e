# SPDX-License-Identifier: MIT
"""The package's types hold under mypy --strict, and tav.typing.SMBusLike
takes smbus2.SMBus and tav.SMBus alike, as a driver typed against it would."""

from __future__ import annotations

import os
import subprocess
import sys
from pathlib import Path

import pytest

SOURCE = Path(__file__).resolve().parents[2] / "python"

CLIENT = '''
import smbus2
import tav
from tav.typing import SMBusLike


def read_id(bus: SMBusLike, address: int) -> int:
    return bus.read_byte_data(address, 0x0F)


read_id(smbus2.SMBus(1), 0x68)
read_id(tav.SMBus(1), 0x68)
'''

NOT_A_BUS = '''
from tav.typing import SMBusLike


class HalfABus:
    def read_byte_data(self, i2c_addr: int, register: int) -> int:
        return 0


def read_id(bus: SMBusLike) -> int:
    return bus.read_byte_data(0x68, 0x0F)


read_id(HalfABus())
'''


def _mypy(tmp_path: Path, *targets: str) -> subprocess.CompletedProcess:
    env = dict(os.environ, MYPYPATH=str(SOURCE))
    return subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--no-error-summary", "--cache-dir", str(tmp_path / "cache"),
         *targets],
        capture_output=True, text=True, env=env, cwd=str(SOURCE), timeout=240,
    )


@pytest.fixture
def mypy_available() -> None:
    if subprocess.run([sys.executable, "-c", "import mypy"], capture_output=True).returncode != 0:
        pytest.skip("mypy is not installed for this interpreter (Debian package python3-mypy)")
    pytest.importorskip("smbus2", reason="python3-smbus2 is not installed")


@pytest.mark.setup("no_board")
def test_the_package_and_an_smbuslike_client_type_check(tmp_path: Path, mypy_available: None) -> None:
    client = tmp_path / "client.py"
    client.write_text(CLIENT)
    # tav.labgrid sits on labgrid, which has no type information.
    result = _mypy(tmp_path, "--exclude", "tav/labgrid", "tav", str(client))
    assert result.returncode == 0, result.stdout + result.stderr


@pytest.mark.setup("no_board")
def test_an_object_without_the_smbus_methods_is_no_smbuslike(tmp_path: Path, mypy_available: None) -> None:
    client = tmp_path / "half.py"
    client.write_text(NOT_A_BUS)
    result = _mypy(tmp_path, str(client))
    assert result.returncode != 0
    assert '"HalfABus"' in result.stdout and "SMBusLike" in result.stdout
