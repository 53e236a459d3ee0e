# SPDX-License-Identifier: MIT
"""board.gpio[port][pin]: levels, modes, configuration, PWM."""

from __future__ import annotations

import pytest

import tav


@pytest.mark.parametrize("level", [1, 0, True, False])
def test_value_drives_and_reads_back(board: tav.Board, level: object) -> None:
    pin = board.gpio["B"][3]
    pin.value = level
    assert pin.value == int(level)  # type: ignore[call-overload]
    assert pin.config() == tav.PinConfig(tav.PinMode.OUTPUT1, int(level))  # type: ignore[call-overload]


def test_port_letters_are_case_blind(board: tav.Board) -> None:
    board.gpio["h"][15].value = 1
    assert board.gpio["H"][15].value == 1


@pytest.mark.parametrize("mode", [m for m in tav.PinMode if m.is_output and m != tav.PinMode.DEFAULT])
def test_output_modes_are_set_with_a_level(board: tav.Board, mode: tav.PinMode) -> None:
    pin = board.gpio["C"][5]
    assert pin.set_mode(mode, 1) is None
    assert pin.config() == (mode, 1)
    pin.mode = mode
    assert pin.mode is mode
    assert pin.value == 0


@pytest.mark.parametrize("mode", [m for m in tav.PinMode if not m.is_output])
def test_input_modes_are_set_with_a_read(board: tav.Board, mode: tav.PinMode) -> None:
    pin = board.gpio["D"][1]
    assert pin.set_mode(mode) == 0
    assert pin.mode is mode
    assert pin.value == 0


def test_pwm_on_and_off(board: tav.Board) -> None:
    pin = board.gpio["C"][7]
    # The board parses both forms (a malformed one would be a BoardError).
    pin.pwm(1000, 50)
    pin.pwm(0xFFFFFFFF, 0)
    pin.pwm_off()


def test_pin_beyond_the_boards_count_is_a_board_error(board: tav.Board) -> None:
    with pytest.raises(tav.BoardError) as caught:
        board.gpio["A"][16].value
    assert (caught.value.board_code, caught.value.board_message) == (0x04, "no such pin")

