# SPDX-License-Identifier: MIT
"""The thermometer driver's tests: plain `pytest` runs them on tav-sim's
virtual board; `pytest --tav-hardware` on a real board with the part at
0x48 (the tests that need the model are skipped there)."""

from __future__ import annotations

import pytest

import tav
from thermometer import Thermometer
from thermometer_model import ThermometerModel


@pytest.fixture
def model(tav_sim) -> ThermometerModel:  # type: ignore[no-untyped-def]
    m = ThermometerModel()
    tav_sim.attach(0, 0x48, m)
    return m


@pytest.fixture
def thermometer(request, tav_board: tav.Board) -> Thermometer:  # type: ignore[no-untyped-def]
    if request.config.getoption("tav_hardware") is None:
        request.getfixturevalue("model")
    return Thermometer(tav_board)


def test_the_part_is_there(thermometer: Thermometer) -> None:
    assert thermometer.identify()


@pytest.mark.parametrize("celsius", [25.0, 0.0, -1.0, -0.0625, 127.9375, -55.0])
def test_conversion(model: ThermometerModel, thermometer: Thermometer, celsius: float) -> None:
    model.celsius = celsius
    assert thermometer.celsius() == celsius


def test_shutdown_sets_only_its_bit(model: ThermometerModel, thermometer: Thermometer) -> None:
    thermometer.shutdown(True)
    assert model.configuration == 0x0160
    thermometer.shutdown(False)
    assert model.configuration == 0x0060


def test_a_part_that_does_not_answer_is_an_error(tav_sim, thermometer: Thermometer) -> None:  # type: ignore[no-untyped-def]
    tav_sim.fail_next("nack")
    with pytest.raises(tav.BoardError) as caught:
        thermometer.celsius()
    assert caught.value.board_code == 0x05
    assert thermometer.celsius() == 20.0  # the next reading works again
