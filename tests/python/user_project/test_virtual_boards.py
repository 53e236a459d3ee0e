# SPDX-License-Identifier: MIT
"""A user's tests against tav-sim's virtual boards through the pytest
plugin: run by test_plugin.py in a fresh folder where only the installed
package is importable."""

from __future__ import annotations

import threading
import time

import pytest

import tav
import tav.sim


class Counter(tav.sim.RegisterDevice):
    """Register 0 counts the reads of it."""

    def on_read(self, register: int) -> int:
        if register == 0:
            self.registers[0] = (self.registers[0] + 1) & 0xFF
        return self.registers[register]


class Raises(tav.sim.I2CDevice):
    def write(self, data: bytes) -> None:
        pass

    def read(self, length: int) -> bytes:
        raise KeyError("no such register")


class WrongLength(Raises):
    def read(self, length: int) -> bytes:
        return b"\x00" * (length + 1)


class Blocks(Raises):
    def __init__(self) -> None:
        self.release = threading.Event()

    def read(self, length: int) -> bytes:
        self.release.wait(10)
        return b"\x00" * length


class RefusesSecondByte(tav.sim.I2CDevice):
    def write(self, data: bytes) -> None:
        if len(data) > 1:
            raise tav.sim.Nack(byte=1)

    def read(self, length: int) -> bytes:
        raise tav.sim.Nack()


@pytest.mark.parametrize("round", [1, 2])
def test_every_test_gets_fresh_boards(tav_sim, tav_board: tav.Board, round: int) -> None:
    assert tav_sim.memory(0, 0x50, 0x10, 1) == b"\xff"
    assert tav_board.gpio["A"][3].value == 0
    tav_sim.preset(0, 0x50, 0x10, b"\x42")
    tav_sim.set_input("A3", 1)
    assert tav_board.i2c[0].read(0x50, 0x10, 1) == b"\x42"
    assert tav_board.gpio["A"][3].value == 1


def test_what_the_host_drove(tav_sim, tav_board: tav.Board) -> None:
    tav_board.gpio["B"][2].value = 1
    out = tav_sim.output("B2")
    assert (out.mode, out.level, out.pwm) == ("O1", 1, False)


def test_python_model_sees_the_bus_bytes(tav_sim, tav_board: tav.Board) -> None:
    counter = Counter(16)
    tav_sim.attach(0, 0x20, counter)
    port = tav_board.i2c[0]
    assert 0x20 in port.scan()
    port.write(0x20, 0x05, b"\xaa\xbb")
    assert counter.registers[5:7] == b"\xaa\xbb"
    assert port.read(0x20, 0x05, 2) == b"\xaa\xbb"
    assert [port.read(0x20, 0x00, 1)[0] for _ in range(3)] == [1, 2, 3]
    tav_sim.detach(0, 0x20)
    with pytest.raises(tav.BoardError) as caught:
        port.read(0x20, 0x00, 1)
    assert caught.value.board_code == 0x05


@pytest.mark.parametrize(
    "model, words",
    [(Raises(), "Raises raised KeyError"), (WrongLength(), "WrongLength read returned 3 bytes for a read of 2")],
)
def test_a_broken_model_is_a_board_error_naming_it(tav_sim, tav_board: tav.Board, model, words: str) -> None:
    tav_sim.attach(0, 0x21, model)
    with pytest.raises(tav.BoardError) as caught:
        tav_board.i2c[0].read(0x21, 0x00, 2)
    assert caught.value.board_code == 0x0C
    assert "0x21" in caught.value.board_message and words in caught.value.board_message
    tav_board.ping()
    assert tav_board.i2c[0].read(0x50, 0x00, 1) == b"\xff"


@pytest.mark.tav_sim("--model-timeout-ms", "200")
def test_a_model_that_blocks_times_out_and_the_board_serves_on(tav_sim, tav_board: tav.Board) -> None:
    model = Blocks()
    tav_sim.attach(0, 0x22, model)
    start = time.monotonic()
    with pytest.raises(tav.BoardError) as caught:
        tav_board.i2c[0].read(0x22, 0x00, 1)
    model.release.set()
    assert time.monotonic() - start < 2
    assert "Blocks did not answer within 200 ms" in caught.value.board_message
    tav_board.ping()


def test_data_and_address_nacks_from_a_model(tav_sim, tav_board: tav.Board) -> None:
    tav_sim.attach(0, 0x23, RefusesSecondByte())
    with pytest.raises(tav.BoardError) as caught:
        tav_board.i2c[0].write(0x23, 0x00, b"\x01")
    assert caught.value.board_code == 0x0B
    with pytest.raises(tav.BoardError) as caught:
        tav_board.i2c[0].read(0x23, 0x00, 1, register_length=0)
    assert caught.value.board_code == 0x05


@pytest.mark.parametrize(
    "request_call, words",
    [
        (lambda s: s.set_input("Z9", 1), "no pin Z9"),
        (lambda s: s.memory(0, 0x33), "no device at 0x33 on port 0"),
        (lambda s: s.preset(0, 0x50, 0xFF, b"\x01\x02"), "do not fit"),
        (lambda s: s.devices(9), "no port 9"),
        (lambda s: s.set_input("A1", 1, board=5), "no board 5"),
    ],
)
def test_a_request_naming_what_is_not_there_changes_nothing(tav_sim, request_call, words: str) -> None:
    before = tav_sim.memory(0, 0x50)
    with pytest.raises(tav.sim.ControlError, match=words):
        request_call(tav_sim)
    assert tav_sim.memory(0, 0x50) == before
    assert tav_sim.output("A1").level == 0


def test_faults_at_the_moment_the_test_chooses(tav_sim, tav_board: tav.Board) -> None:
    port = tav_board.i2c[0]
    tav_sim.fail_next("nack", 2)
    for _ in range(2):
        with pytest.raises(tav.BoardError):
            port.read(0x50, 0x00, 1)
    assert port.read(0x50, 0x00, 1) == b"\xff"
    tav_sim.fail_next("delay", 1, delay=0.15)
    start = time.monotonic()
    tav_board.ping()
    assert time.monotonic() - start >= 0.15
    tav_board.timeout = 0.2
    tav_sim.fail_next("noreply", 1)
    with pytest.raises(tav.TimeoutError):
        tav_board.firmware_version
    assert tav_board.firmware_version == "1.0.0"


def test_unplug_and_replug(tav_sim, tav_board: tav.Board) -> None:
    tav_sim.unplug()
    with pytest.raises(tav.Error):
        tav_board.ping()
    assert tav.boards() == []
    tav_sim.replug()
    with tav.Board(tav_sim.serial) as again:
        again.ping()


@pytest.mark.tav_sim("--boards", "2")
def test_options_per_test(tav_sim) -> None:
    assert tav_sim.serials == ["SIM0001", "SIM0002"]
    assert len(tav.boards()) == 2


def test_reset_gives_fresh_boards_within_a_test(tav_sim, tav_board: tav.Board) -> None:
    tav_sim.preset(0, 0x50, 0, b"\x01")
    tav_sim.attach(0, 0x24, Counter(4))
    tav_sim.fail_next("nack", 5)
    tav_sim.reset()
    assert tav_sim.memory(0, 0x50, 0, 1) == b"\xff"
    assert 0x24 not in tav_sim.devices(0)
    assert tav_board.i2c[0].read(0x50, 0x00, 1) == b"\xff"  # no fault left


def test_the_board_reset_keeps_the_parts_memory(tav_sim, tav_board: tav.Board) -> None:
    tav_sim.preset(0, 0x50, 0, b"\x07")
    tav_board.gpio["C"][1].value = 1
    tav_board.reset()
    assert tav_sim.output("C1").mode == "-"
    assert tav_board.i2c[0].read(0x50, 0x00, 1) == b"\x07"


def test_smbus_on_the_eeproms_as_on_the_parts(tav_sim, tav_board: tav.Board) -> None:
    tav_sim.preset(0, 0x50, 0, bytes(range(256)))
    with tav.SMBus(tav_board, 0) as bus:
        bus.write_byte(0x50, 0x20)  # the pointer, not data
        assert bus.read_byte(0x50) == 0x20
        assert bus.read_byte(0x50) == 0x21
        # On the 4 KiB part the register byte and the first data byte are
        # its two-byte pointer.
        bus.write_i2c_block_data(0x51, 0x01, [0x23, 0xAA, 0xBB])
        assert tav_sim.memory(0, 0x51, 0x0123, 2) == b"\xaa\xbb"
        assert tav_sim.memory(0, 0x51, 0x0001, 1) == b"\xff"
