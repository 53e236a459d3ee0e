"""The board's GPIO pins: board.gpio['B'][3]."""

from __future__ import annotations

import ctypes
import enum
from typing import TYPE_CHECKING, Any, Iterator, NamedTuple, Optional

from . import _check, _lib

if TYPE_CHECKING:
    from .board import Board

__all__ = ["PinMode", "PinConfig", "Pin", "GPIOPort", "GPIO", "PORTS"]

PORTS = "ABCDEFGH"
"""The GPIO port letters."""

_MAX_PIN = 255
_MAX_PWM_VALUE = 0xFFFFFFFF


class PinMode(enum.IntEnum):
    """A pin's mode; the numbers are those of the C API (enum tav_pin_mode)."""

    DEFAULT = 1
    """As the board is configured (an unconfigured pin reports this)."""
    OUTPUT1 = 10
    OUTPUT2 = 11
    OUTPUT3 = 12
    OUTPUT4 = 13
    OUTPUT5 = 14
    INPUT1 = 20
    INPUT2 = 21
    INPUT3 = 22
    INPUT4 = 23
    ANALOG = 30

    @property
    def is_output(self) -> bool:
        """True for the modes set with a level (the outputs and DEFAULT)."""
        return self.value < PinMode.INPUT1


class PinConfig(NamedTuple):
    """A pin's mode and value as the board reports them."""

    mode: PinMode
    value: int


class Pin:
    """One GPIO pin.

    >>> pin = board.gpio['B'][3]
    >>> pin.mode = tav.PinMode.OUTPUT1
    >>> pin.value = 1
    >>> pin.value
    1
    """

    def __init__(self, board: "Board", port: str, pin: int) -> None:
        self._board = board
        self._port = port.encode("ascii")
        self.port = port
        self.pin = pin

    def __repr__(self) -> str:
        return f"<tav.Pin {self.port}{self.pin} of {self._board!r}>"

    @property
    def value(self) -> int:
        """The pin's level, 0 or 1 (an analog pin's 8-bit value). Setting it
        drives the pin (an unconfigured or input pin becomes an output)."""
        level = ctypes.c_ubyte()
        self._board._call("tav_gpio_read", self._port, self.pin, ctypes.byref(level))
        return level.value

    @value.setter
    def value(self, level: Any) -> None:
        self._board._call("tav_gpio_write", self._port, self.pin, _check.level(level))

    @property
    def mode(self) -> PinMode:
        """The pin's mode. Setting an output mode drives the pin low; use
        set_mode(mode, 1) to start it high."""
        return self.config().mode

    @mode.setter
    def mode(self, mode: PinMode) -> None:
        self.set_mode(mode)

    def set_mode(self, mode: PinMode, value: Any = 0) -> Optional[int]:
        """Sets the pin's mode. Output modes (and DEFAULT) are set together
        with the level `value`, and None is returned; input and analog modes
        are set with a read, whose value is returned."""
        if not isinstance(mode, PinMode):
            if isinstance(mode, int) and not isinstance(mode, bool):
                try:
                    mode = PinMode(mode)
                except ValueError:
                    raise ValueError(f"{mode} is no pin mode (see tav.PinMode)") from None
            else:
                raise TypeError(f"mode must be a tav.PinMode, not {type(mode).__name__}")
        level = _check.level(value)
        read = ctypes.c_ubyte()
        self._board._call("tav_gpio_set_mode", self._port, self.pin, int(mode), level, ctypes.byref(read))
        return None if mode.is_output else read.value

    def config(self) -> PinConfig:
        """The pin's mode and value as the board reports them."""
        mode = ctypes.c_int()
        level = ctypes.c_ubyte()
        self._board._call("tav_gpio_get_config", self._port, self.pin, ctypes.byref(mode), ctypes.byref(level))
        try:
            reported = PinMode(mode.value)
        except ValueError:
            raise _check.error("tav_gpio_get_config", _lib.EPROTO, detail=f"unknown pin mode {mode.value}") from None
        return PinConfig(reported, level.value)

    def pwm(self, value1: int, value2: int) -> None:
        """Starts PWM on the pin with the board's two PWM values (their
        meaning is the board's: for example period and duty)."""
        first = _check.integer(value1, "value1", 0, _MAX_PWM_VALUE)
        second = _check.integer(value2, "value2", 0, _MAX_PWM_VALUE)
        self._board._call("tav_gpio_pwm", self._port, self.pin, 1, first, second)

    def pwm_off(self) -> None:
        """Stops PWM on the pin."""
        self._board._call("tav_gpio_pwm", self._port, self.pin, 0, 0, 0)


class GPIOPort:
    """One GPIO port: its pins by number, ``port[3]``."""

    __iter__ = None  # the board does not say how many pins a port has

    def __init__(self, board: "Board", port: str) -> None:
        self._board = board
        self.port = port

    def __repr__(self) -> str:
        return f"<tav.GPIOPort {self.port} of {self._board!r}>"

    def __getitem__(self, pin: int) -> Pin:
        return Pin(self._board, self.port, _check.integer(pin, "pin", 0, _MAX_PIN))


class GPIO:
    """The GPIO ports of a board by letter, 'A' to 'H': ``board.gpio['B']``."""

    def __init__(self, board: "Board") -> None:
        self._board = board

    def __getitem__(self, port: str) -> GPIOPort:
        if not isinstance(port, str):
            raise TypeError(f"GPIO port must be a letter 'A' to 'H', not {type(port).__name__}")
        letter = port.upper()
        if len(letter) != 1 or letter not in PORTS:
            raise ValueError(f"GPIO port must be a letter 'A' to 'H', not {port!r}")
        return GPIOPort(self._board, letter)

    def __iter__(self) -> "Iterator[GPIOPort]":
        return (GPIOPort(self._board, letter) for letter in PORTS)
