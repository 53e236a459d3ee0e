# SPDX-License-Identifier: MIT
"""A lab's tests of its target, run as `tav-sim -- pytest --lg-env env.yaml`:
the virtual board stands in for the board of the place, and its control
shows what the pins did."""

import time

import tav.sim


def test_the_target_is_brought_up_by_a_power_cycle(strategy):
    with tav.sim.Control() as control:
        strategy.transition("off")
        assert control.output("B3").level == 0
        strategy.transition("on")
        assert control.output("B3").level == 1


def test_the_reset_line_is_released_after_a_reset(target):
    with tav.sim.Control() as control:
        target.get_driver("TAVResetDriver").reset()
        assert control.output("B4").level == 1


def test_the_target_eeprom_reads_back(target):
    with tav.sim.Control() as control:
        control.preset(0, 0x50, 0x00, b"TAV\x01")
    i2c = target.get_driver("TAVI2CDriver")
    assert i2c.read(0x50, 0x00, 4) == b"TAV\x01"
    i2c.write(0x50, 0x08, b"\x2a")
    time.sleep(0.01)                     # the EEPROM's write cycle (5 ms)
    assert i2c.read(0x50, 0x08, 1) == b"\x2a"
