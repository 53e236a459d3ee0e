# SPDX-License-Identifier: MIT
"""The board's GPIO pins: board.gpio['B'][3]."""

from __future__ import annotations

import ctypes
import enum
from typing import TYPE_CHECKING, Any, Iterator, NamedTuple, Optional

from . import _check, _lib
from .errors import PinModeError

if TYPE_CHECKING:
    from .board import Board

__all__ = ["PinMode", "PinConfig", "Pin", "GPIOPort", "GPIO", "PORTS"]

PORTS = "ABCDEFGH"
"""The GPIO port letters."""

_MAX_PIN = 255
_MAX_PWM_VALUE = 0xFFFFFFFF


class PinMode(enum.IntEnum):
    """A pin's mode; the numbers are those of the C API (enum tav_pin_mode).

    The board names its modes by token alone (O1..O5, I1..I4, A1) and does
    not document them electrically (drive type, pull resistors, analog
    range): which output or input circuit each number selects is the
    board's. What the board does with them is this much: an output mode is
    set together with the level it drives and reads back that level; an
    input mode is set with a read and reads the level on the pin; ANALOG
    reads the pin's 8-bit analog value.
    """

    DEFAULT = 1
    """As the board is configured (an unconfigured pin reports this); a
    level written to it makes the pin OUTPUT1."""
    OUTPUT1 = 10
    """Output, the board's mode O1 (what a plain level write selects)."""
    OUTPUT2 = 11
    """Output, the board's mode O2."""
    OUTPUT3 = 12
    """Output, the board's mode O3."""
    OUTPUT4 = 13
    """Output, the board's mode O4."""
    OUTPUT5 = 14
    """Output, the board's mode O5."""
    INPUT1 = 20
    """Input, the board's mode I1."""
    INPUT2 = 21
    """Input, the board's mode I2."""
    INPUT3 = 22
    """Input, the board's mode I3."""
    INPUT4 = 23
    """Input, the board's mode I4."""
    ANALOG = 30
    """Analog input, the board's mode A1: value is an 8-bit reading."""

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
    >>> pin.set_mode(tav.PinMode.OUTPUT1, 1)
    >>> pin.value = 0
    >>> pin.value
    0

    Writing a level to a pin in an input or analog mode raises PinModeError
    (EPERM) and sends nothing: switch it with pin.drive(level) or
    pin.set_mode(tav.PinMode.OUTPUT1, level). Two Pin objects for the same
    pin of the same Board are equal.
    """

    def __init__(self, board: "Board", port: str, pin: int) -> None:
        self._board = board
        self._port = port.encode("ascii")
        self.port = port
        self.pin = pin

    def __repr__(self) -> str:
        return f"<tav.Pin {self.port}{self.pin} of {self._board!r}>"

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, Pin):
            return NotImplemented
        return self._board is other._board and (self.port, self.pin) == (other.port, other.pin)

    def __hash__(self) -> int:
        return hash((id(self._board), self.port, self.pin))

    @property
    def _where(self) -> str:
        return f"pin {self.port}{self.pin}"

    def _known_mode(self) -> PinMode:
        """The pin's mode as this Board last set or saw it, asked of the
        board when not known (the board is locked to this Board, so only its
        own calls change a mode)."""
        key = (self.port, self.pin)
        mode = self._board._pin_modes.get(key)
        if mode is None:
            mode = self._config("Pin.value").mode
        return mode

    @property
    def value(self) -> int:
        """The pin's level, 0 or 1 (an analog pin's 8-bit value). Setting it
        drives an output pin (an unconfigured one becomes OUTPUT1); an input
        or analog pin raises PinModeError: use drive() to switch it."""
        level = ctypes.c_ubyte()
        self._board._call(
            "tav_gpio_read", self._port, self.pin, ctypes.byref(level), method="Pin.value", where=self._where
        )
        return level.value

    @value.setter
    def value(self, level: Any) -> None:
        checked = _check.level(level)
        mode = self._known_mode()
        if not mode.is_output:
            raise PinModeError(
                f"Pin.value: pin {self.port}{self.pin} is an input ({mode.name}); writing a level would make it "
                f"an output: use pin.drive({checked}) or pin.set_mode(tav.PinMode.OUTPUT1, {checked})"
            )
        self._write("Pin.value", checked)

    def drive(self, level: Any) -> None:
        """Drives the pin to `level` (0 or 1), switching an input or analog
        pin to OUTPUT1 first; an output pin keeps its mode."""
        checked = _check.level(level)
        if self._known_mode().is_output:
            self._write("Pin.drive", checked)
        else:
            self._set_mode("Pin.drive", PinMode.OUTPUT1, checked)

    def _write(self, method: str, level: int) -> None:
        self._board._call("tav_gpio_write", self._port, self.pin, level, method=method, where=self._where)
        if self._board._pin_modes.get((self.port, self.pin), PinMode.DEFAULT) == PinMode.DEFAULT:
            self._board._pin_modes[(self.port, self.pin)] = PinMode.OUTPUT1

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
        return self._set_mode("Pin.set_mode", mode, value)

    def _set_mode(self, method: str, mode: Any, value: Any) -> Optional[int]:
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
        key = (self.port, self.pin)
        self._board._pin_modes.pop(key, None)
        self._board._call(
            "tav_gpio_set_mode", self._port, self.pin, int(mode), level, ctypes.byref(read),
            method=method, where=self._where,
        )
        # DEFAULT written with a level leaves the pin as the board makes it: ask again when needed.
        if mode != PinMode.DEFAULT:
            self._board._pin_modes[key] = mode
        return None if mode.is_output else read.value

    def config(self) -> PinConfig:
        """The pin's mode and value as the board reports them."""
        return self._config("Pin.config")

    def _config(self, method: str) -> PinConfig:
        mode = ctypes.c_int()
        level = ctypes.c_ubyte()
        self._board._call(
            "tav_gpio_get_config", self._port, self.pin, ctypes.byref(mode), ctypes.byref(level),
            method=method, where=self._where,
        )
        try:
            reported = PinMode(mode.value)
        except ValueError:
            raise _check.error(method, _lib.EPROTO, where=self._where, detail=f"unknown pin mode {mode.value}") from None
        self._board._pin_modes[(self.port, self.pin)] = reported
        return PinConfig(reported, level.value)

    def pwm(self, value1: int, value2: int) -> None:
        """Starts PWM on the pin with the board's two PWM values, each 0 to
        0xFFFFFFFF, sent as they are. Their meaning and units are the
        board's firmware's (it documents none; the common reading is a
        period and a duty, e.g. pwm(1000, 50)): check them against the
        board's own documentation."""
        first = _check.integer(value1, "value1", 0, _MAX_PWM_VALUE)
        second = _check.integer(value2, "value2", 0, _MAX_PWM_VALUE)
        self._board._call("tav_gpio_pwm", self._port, self.pin, 1, first, second, method="Pin.pwm", where=self._where)

    def pwm_off(self) -> None:
        """Stops PWM on the pin."""
        self._board._call("tav_gpio_pwm", self._port, self.pin, 0, 0, 0, method="Pin.pwm_off", where=self._where)


class GPIOPort:
    """One GPIO port: its pins by number, ``port[3]``."""

    __iter__ = None  # the board does not say how many pins a port has

    def __init__(self, board: "Board", port: str) -> None:
        self._board = board
        self.port = port

    def __repr__(self) -> str:
        return f"<tav.GPIOPort {self.port} of {self._board!r}>"

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, GPIOPort):
            return NotImplemented
        return self._board is other._board and self.port == other.port

    def __hash__(self) -> int:
        return hash((id(self._board), self.port))

    def __getitem__(self, pin: int) -> Pin:
        return Pin(self._board, self.port, _check.integer(pin, "pin", 0, _MAX_PIN))


class GPIO:
    """The GPIO ports of a board by letter, 'A' to 'H': ``board.gpio['B']``."""

    def __init__(self, board: "Board") -> None:
        self._board = board

    def __repr__(self) -> str:
        return f"<tav.GPIO of {self._board!r}>"

    def __getitem__(self, port: str) -> GPIOPort:
        if not isinstance(port, str):
            raise TypeError(f"GPIO port must be a letter 'A' to 'H', not {type(port).__name__}")
        letter = port.upper()
        if len(letter) != 1 or letter not in PORTS:
            raise ValueError(f"GPIO port must be a letter 'A' to 'H', not {port!r}")
        return GPIOPort(self._board, letter)

    def __iter__(self) -> "Iterator[GPIOPort]":
        return (GPIOPort(self._board, letter) for letter in PORTS)
