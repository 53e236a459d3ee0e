# SPDX-License-Identifier: MIT
"""The same SMBus calls give the same results and errnos on smbus2.SMBus
over /dev/i2c-N (served by tav-i2cdev from the same board) and on
tav.SMBus, and both give what smbus2 gives on Linux."""

from __future__ import annotations

import json
import os
import subprocess
import sys
from pathlib import Path
from typing import Optional

import pytest

import tav
from parity_calls import expected, run

HERE = Path(__file__).resolve().parent


def _bridge() -> Optional[str]:
    """The tav-i2cdev of this build, or TAV_I2CDEV."""
    named = os.environ.get("TAV_I2CDEV")
    if named:
        return named
    build = os.environ.get("TAV_BUILD_DIR")
    if not build:
        return None
    for folder, _, files in os.walk(os.path.join(build, "tools")):
        if "tav-i2cdev" in files and os.access(os.path.join(folder, "tav-i2cdev"), os.X_OK):
            return os.path.join(folder, "tav-i2cdev")
    return None


def test_tav_smbus_gives_what_smbus2_gives_on_linux() -> None:
    with tav.SMBus(0) as bus:
        got = run(bus, tav.i2c_msg)
    assert got == expected()


def test_smbus2_on_the_bridge_and_tav_smbus_agree() -> None:
    bridge = _bridge()
    if bridge is None:
        pytest.skip("tav-i2cdev (the /dev/i2c-N bridge) is not built in this tree: the smbus2 side cannot run")
    pytest.importorskip("smbus2", reason="python3-smbus2 is not installed")
    child = subprocess.run(
        [bridge, "--", sys.executable, str(HERE / "parity_calls.py"), "0"],
        capture_output=True, text=True, timeout=60,
    )
    assert child.returncode == 0, child.stderr
    on_bridge = json.loads(child.stdout.strip().splitlines()[-1])
    with tav.SMBus(0) as bus:  # the bridge has let the boards go
        on_tav = run(bus, tav.i2c_msg)
    assert on_bridge == on_tav
    assert on_tav == expected()
