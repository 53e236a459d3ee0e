# SPDX-License-Identifier: MIT
"""The drivers on a board of an exporting host: the board operations run in
labgrid's agent, here a local one (AgentWrapper(None)) in place of the one
labgrid starts over ssh."""

import os

import pytest
from labgrid import Target
from labgrid.driver.exception import ExecutionError
from labgrid.exceptions import InvalidConfigError, NoResourceFoundError
from labgrid.util.agentwrapper import AgentWrapper

import tav
import tav.labgrid
import tav.labgrid._link


def node(serial):
    return next(b.path for b in tav.boards() if b.serial == serial)


@pytest.fixture
def exported(monkeypatch):
    """A target with SIM0004 as a NetworkTAVBoard of host 'exporter'."""
    hosts = []

    def local_agent(host):
        hosts.append(host)
        return AgentWrapper(None)

    monkeypatch.setattr(tav.labgrid._link, "_agent_wrapper", local_agent)
    # The agent runs "python3": Debian's, which sees the package's path.
    monkeypatch.setenv("PATH", "/usr/bin:" + os.environ["PATH"])
    target = Target("exported")
    board = tav.labgrid.NetworkTAVBoard(target, None, host="exporter", hidraw=node("SIM0004"), serial="SIM0004")
    target.hosts = hosts
    yield target, board
    target.deactivate_all_drivers()
    assert not tav.labgrid._link._agents, "the agent outlived its drivers"


def test_power_and_eeprom_through_the_agent(exported, control):
    target, board = exported
    power = tav.labgrid.TAVPowerDriver(target, None, port="B", pin=5, delay=0.0)
    i2c = tav.labgrid.TAVI2CDriver(target, None, port=0)
    target.activate(power)
    target.activate(i2c)
    assert target.hosts == ["exporter"]   # one agent for both drivers
    power.on()
    assert control.output("B5", board="SIM0004").level == 1
    power.off()
    assert control.output("B5", board="SIM0004").level == 0
    control.preset(0, 0x50, 0, b"\x00\xffagent", board="SIM0004")
    assert i2c.read(0x50, 0, 7) == b"\x00\xffagent"
    i2c.write(0x50, 0x40, [7, 8])
    assert control.memory(0, 0x50, 0x40, 2, board="SIM0004") == b"\x07\x08"
    with pytest.raises(ExecutionError, match="TAV board SIM0004"):
        i2c.read(0x23, 0, 1)


def test_a_missing_pin_fails_on_activation_through_the_agent(exported):
    target, board = exported
    output = tav.labgrid.TAVDigitalOutputDriver(target, None, port="A", pin=99)
    with pytest.raises(InvalidConfigError, match="has no pin A99"):
        target.activate(output)


def test_a_board_held_on_the_exporting_host_is_not_available(exported):
    target, board = exported
    power = tav.labgrid.TAVPowerDriver(target, None, port="B", pin=5)
    with tav.Board("SIM0004"):           # this process, the agent's neighbour
        with pytest.raises(NoResourceFoundError, match=f"on exporter.*held by process {os.getpid()}"):
            target.activate(power)
    target.activate(power)
    power.on()


def test_the_exporter_publishes_a_board_the_drivers_use(exported, control):
    target, _ = exported
    from labgrid.factory import target_factory
    from labgrid.remote import exporter

    import tav.labgrid.exporter

    export_class = tav.labgrid.exporter.register()
    assert exporter.exports["TAVBoard"] is export_class
    export = export_class({"avail": False, "cls": "TAVBoard", "params": {"serial": "SIM0004"}}, host="bench")
    export.poll()
    assert export.avail and export.cls == "NetworkTAVBoard"
    assert (export.params["host"], export.params["hidraw"], export.params["serial"]) == ("bench", node("SIM0004"), "SIM0004")
    assert (export.params["vendor_id"], export.params["model_id"]) == (0x0483, 0xDADA)

    # What a client makes of the published entry.
    client = Target("client")
    target_factory.make_resource(client, export.cls, "published", export.args)
    power = tav.labgrid.TAVPowerDriver(client, None, port="B", pin=6, delay=0.0)
    client.activate(power)
    power.on()
    assert control.output("B6", board="SIM0004").level == 1
    client.deactivate(power)


def test_an_unplug_on_the_exporting_host_fails_by_name_and_heals(exported, control):
    target, _ = exported
    output = tav.labgrid.TAVDigitalOutputDriver(target, None, port="B", pin=7)
    target.activate(output)
    output.set(True)
    control.unplug(board="SIM0004")
    with pytest.raises(ExecutionError, match="TAV board SIM0004.*pin B7.*unplugged"):
        output.set(False)
    control.replug(board="SIM0004")
    output.set(True)
    assert control.output("B7", board="SIM0004").level == 1

    # A driver activated now knows the board by its new node: it shares the
    # board the first one opened again.
    other = Target("other")
    tav.labgrid.NetworkTAVBoard(other, None, host="exporter", hidraw=node("SIM0004"), serial="SIM0004")
    power = tav.labgrid.TAVPowerDriver(other, None, port="B", pin=5)
    other.activate(power)
    power.on()
    assert control.output("B5", board="SIM0004").level == 1
    other.deactivate(power)
    output.set(False)


def test_bad_arguments_are_raised_as_such(exported):
    target, _ = exported
    i2c = tav.labgrid.TAVI2CDriver(target, None, port=0)
    target.activate(i2c)
    with pytest.raises(ValueError, match="address"):
        i2c.read(0x80, 0, 1)
    with pytest.raises(TypeError):
        i2c.write(0x50, 0, "text")


def test_an_exporting_host_without_the_package(exported, tmp_path, monkeypatch):
    target, _ = exported
    # A python3 that sees neither PYTHONPATH nor any installed package.
    fake = tmp_path / "python3"
    fake.write_text('#!/bin/sh\nexec /usr/bin/python3 -I -S "$@"\n')
    fake.chmod(0o755)
    monkeypatch.setenv("PATH", f"{tmp_path}:{os.environ['PATH']}")
    power = tav.labgrid.TAVPowerDriver(target, None, port="B", pin=5)
    with pytest.raises(ExecutionError, match="agent on exporter.*install python3-tav"):
        target.activate(power)


def test_an_agent_that_dies_fails_by_host_and_is_replaced(exported, control):
    target, _ = exported
    power = tav.labgrid.TAVPowerDriver(target, None, port="B", pin=5)
    target.activate(power)
    agent = tav.labgrid._link._agents["exporter"][0].agent
    agent.kill()
    agent.wait()
    with pytest.raises(ExecutionError, match="agent on exporter failed"):
        power.on()
    with pytest.raises(ExecutionError, match="agent on exporter failed before"):
        power.on()
    target.deactivate(power)
    target.activate(power)               # a new agent
    power.on()
    assert control.output("B5", board="SIM0004").level == 1
