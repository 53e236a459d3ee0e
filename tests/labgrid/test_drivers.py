# SPDX-License-Identifier: MIT
"""The drivers on a local board, through labgrid's target (its pytest
plugin builds it from env.yaml), checked on the virtual board."""

import pytest
from labgrid.driver.exception import ExecutionError
from labgrid.exceptions import InvalidConfigError, NoResourceFoundError

import tav.labgrid


@pytest.fixture
def main(target):
    return target


def test_power_on_off_and_cycle_move_the_pin(main, control, watch):
    power = main.get_driver("TAVPowerDriver")
    power.off()
    assert control.output("B3").level == 0
    assert power.get() is False
    power.on()
    assert (control.output("B3").mode, control.output("B3").level) == ("O1", 1)
    assert power.get() is True
    with watch("B3") as seen:
        power.cycle()
    assert seen.levels == [1, 0, 1]


def test_reset_pulses_an_active_low_line(main, watch):
    reset = main.get_driver("TAVResetDriver")
    with watch("B4") as seen:
        reset.reset()
    assert seen.levels[-2:] == [0, 1]


@pytest.mark.parametrize("status, level", [(True, 0), (False, 1)])
def test_an_inverted_digital_output(main, control, status, level):
    output = main.get_driver("TAVDigitalOutputDriver")
    output.set(status)
    assert control.output("C0").level == level
    assert output.get() is status


def test_the_eeprom_read_and_written(main, control):
    i2c = main.get_driver("TAVI2CDriver")
    assert 0x50 in i2c.scan()
    control.preset(0, 0x50, 0x10, b"labgrid!")
    assert i2c.read(0x50, 0x10, 8) == b"labgrid!"
    i2c.write(0x50, 0x20, b"\x01\x02\x03")
    assert control.memory(0, 0x50, 0x20, 3) == b"\x01\x02\x03"
    with pytest.raises(ExecutionError, match="SIM0001.*I2C port 0"):
        i2c.read(0x23, 0, 1)             # nobody at the address


def test_drivers_of_one_board_share_it(main):
    # All four drivers are active on SIM0001 at once.
    main.get_driver("TAVPowerDriver").on()
    main.get_driver("TAVI2CDriver").scan()
    main.get_driver("TAVDigitalOutputDriver").set(True)


@pytest.mark.parametrize("driver, settings, what", [
    (tav.labgrid.TAVDigitalOutputDriver, {"port": "B", "pin": 16}, "pin B16"),
    (tav.labgrid.TAVPowerDriver, {"port": "H", "pin": 200}, "pin H200"),
    (tav.labgrid.TAVI2CDriver, {"port": 7}, "I2C port 7"),
])
def test_what_the_board_lacks_fails_on_activation(main, control, driver, settings, what):
    client = driver(main, "missing", **settings)
    with pytest.raises(InvalidConfigError, match=f"SIM0001.*has no {what}"):
        main.activate(client)
    # Nothing was left open: another opener gets the board after deactivation.
    main.deactivate_all_drivers()
    with tav.Board("SIM0001") as board:
        board.ping()


def test_a_board_held_by_another_process_is_not_available(env, holder):
    child = holder("SIM0003")
    target = env.get_target("held")
    with pytest.raises(NoResourceFoundError, match=f"TAVBoard.*held by process {child.pid}"):
        target.get_driver("TAVPowerDriver")


def test_an_unplugged_board_fails_by_name_and_works_after_replug(env, control):
    target = env.get_target("spare")
    power = target.get_driver("TAVPowerDriver")
    power.on()
    control.unplug(board="SIM0002")
    with pytest.raises(ExecutionError, match="TAV board SIM0002.*pin A1.*unplugged"):
        power.off()
    with pytest.raises(ExecutionError, match="SIM0002"):
        power.off()                      # still gone
    control.replug(board="SIM0002")
    power.on()
    assert control.output("A1", board="SIM0002").level == 1
    assert power.get() is True


def test_the_strategy_brings_the_target_up_by_a_power_cycle(main, strategy, watch, control):
    strategy.transition("off")
    assert control.output("B3").level == 0
    with watch("B3") as seen:
        strategy.transition("on")
    assert seen.levels[-2:] == [0, 1]
    strategy.transition("on")            # already on: no second cycle
    assert control.output("B3").level == 1
