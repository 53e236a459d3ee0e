# SPDX-License-Identifier: MIT
"""The TAV board's labgrid drivers: TAVDigitalOutputDriver, TAVPowerDriver,
TAVResetDriver and TAVI2CDriver, bound to a TAVBoard or NetworkTAVBoard and
registered with labgrid's target_factory when this module is imported.
Every driver of a target that uses the same board shares one opened
tav.Board (the board admits a single opener). Boards of another host are
driven through labgrid's agent there, which imports tav.

Errors: a board that is held by another process, or gone, when a driver is
activated raises labgrid's NoResourceFoundError; a pin or I2C port the
board does not have raises InvalidConfigError on activation; a failure
while active (the board unplugged, a device that does not answer) raises
labgrid's ExecutionError naming the board, and an agent that cannot import
tav or dies, ExecutionError naming its host. After an unplug the next call
opens the board again by its serial, so a replugged board is used at once.
Bad arguments raise ValueError or TypeError, as in tav itself.
"""

from __future__ import annotations

import base64
import time
from typing import Any, Dict, List, Optional

import attr
from labgrid.driver.common import Driver
from labgrid.driver.exception import ExecutionError
from labgrid.exceptions import InvalidConfigError, NoResourceFoundError
from labgrid.factory import target_factory
from labgrid.protocol import DigitalOutputProtocol, PowerProtocol, ResetProtocol
from labgrid.step import step

from ..codes import BoardCode
from ._link import _AgentLink, _LocalLink
from .resources import NetworkTAVBoard, TAVBoard

__all__ = ["TAVDigitalOutputDriver", "TAVPowerDriver", "TAVResetDriver", "TAVI2CDriver"]

# Board error codes that mean the environment names something the board
# does not have.
_NO_SUCH_PORT = BoardCode.NO_PORT
_NO_SUCH_PIN = BoardCode.NO_PIN

_ARGUMENT_ERRORS = {"ValueError": ValueError, "TypeError": TypeError}
_OPEN_FAILURES = ("NoBoardError", "BoardInUseError", "PermissionDeniedError", "UnpluggedError")


@attr.s(eq=False)
class _TAVDriver(Driver):
    """What the board's drivers share: opening the board on activation,
    checking what the driver is bound to, the board's errors as labgrid's."""

    bindings = {"board": {TAVBoard, NetworkTAVBoard}}

    def __attrs_post_init__(self) -> None:
        super().__attrs_post_init__()
        self._link: Any = None
        self._path: Optional[str] = None
        self._serial: Optional[str] = None

    def _owner(self) -> str:
        return f"{type(self).__name__} of target {self.target.name}"

    def _board_name(self) -> str:
        return f"TAV board {self._serial or self.board.board_serial or '?'} ({self._path or self.board.hidraw})"

    def _name(self) -> str:
        return self._board_name()

    def on_activate(self) -> None:
        path = self.board.hidraw
        if isinstance(self.board, NetworkTAVBoard):
            self._link = _AgentLink(self.board.host)
            where = f" on {self.board.host}"
        else:
            self._link = _LocalLink()
            where = ""
        reply = self._link.call("open", path)
        if "error" in reply:
            self._link.release()
            self._link = None
            if reply["error"] in _OPEN_FAILURES:
                raise NoResourceFoundError(
                    f"{self._owner()}: {type(self.board).__name__} {self.board.board_serial or ''} at {path}{where}"
                    f" is not available: {reply['message']}",
                    filter={self.board},
                )
            raise ExecutionError(f"{self._owner()}: TAV board at {path}{where}: {reply['message']}")
        self._path = path
        self._serial = reply["result"]
        try:
            self._check()
        except BaseException:
            self.on_deactivate()
            raise

    def on_deactivate(self) -> None:
        if self._link is not None:
            try:
                self._link.call("close", self._path)
            except ExecutionError:
                pass  # the agent is gone, and the board with it
            self._link.release()
        self._link = None
        self._path = None

    def _check(self) -> None:
        """Raises InvalidConfigError where the board lacks what the driver
        is bound to."""

    def _call(self, name: str, *args: Any) -> Any:
        reply = self._link.call(name, self._path, *args)
        if "error" in reply:
            self._raise(reply)
        return reply["result"]

    def _raise(self, reply: Dict[str, Any]) -> None:
        if reply["error"] in _ARGUMENT_ERRORS:
            raise _ARGUMENT_ERRORS[reply["error"]](reply["message"])
        raise ExecutionError(f"{self._name()}: {reply['message']}")

    def _check_call(self, what: str, codes: "tuple[int, ...]", name: str, *args: Any) -> None:
        reply = self._link.call(name, self._path, *args)
        if "error" not in reply:
            return
        message = reply["message"]
        if reply["error"] == "BoardError" and reply.get("board_code") in codes:
            raise InvalidConfigError(f"{self._owner()}: {self._board_name()} has no {what}: {message}")
        self._raise(reply)


def _port_letter(instance: Any, attribute: Any, value: Any) -> None:
    if not isinstance(value, str) or len(value) != 1 or value.upper() not in "ABCDEFGH":
        raise ValueError(f"{attribute.name} must be a GPIO port letter 'A' to 'H', not {value!r}")


def _non_negative(instance: Any, attribute: Any, value: Any) -> None:
    if isinstance(value, bool) or not isinstance(value, (int, float)) or value < 0:
        raise ValueError(f"{attribute.name} must be a number of seconds, 0 or more, not {value!r}")


@attr.s(eq=False)
class _TAVPinDriver(_TAVDriver):
    port = attr.ib(validator=_port_letter, converter=lambda p: p.upper() if isinstance(p, str) else p)
    pin = attr.ib(validator=attr.validators.instance_of(int))
    invert = attr.ib(default=False, validator=attr.validators.instance_of(bool))

    def _name(self) -> str:
        return f"{super()._name()} pin {self.port}{self.pin}"

    def _check(self) -> None:
        if not 0 <= self.pin <= 255:
            raise InvalidConfigError(f"{self._owner()}: pin must be 0 to 255, not {self.pin}")
        self._check_call(f"pin {self.port}{self.pin}", (_NO_SUCH_PIN, _NO_SUCH_PORT), "pin_check", self.port, self.pin)

    def _drive(self, active: bool) -> None:
        """Drives the pin as an output: high when active (low with invert)."""
        self._call("pin_set", self.port, self.pin, bool(active) != self.invert)

    def _active(self) -> bool:
        return bool(self._call("pin_get", self.port, self.pin)) != self.invert


@target_factory.reg_driver
@attr.s(eq=False)
class TAVDigitalOutputDriver(_TAVPinDriver, DigitalOutputProtocol):
    """A board pin as a digital output: set(True) drives it high (low with
    invert); get() reads back what it drives."""

    @Driver.check_active
    @step(args=["status"])
    def set(self, status: bool) -> None:
        self._drive(status)

    @Driver.check_active
    @step(result=True)
    def get(self) -> bool:
        return self._active()


@target_factory.reg_driver
@attr.s(eq=False)
class TAVPowerDriver(_TAVPinDriver, PowerProtocol):
    """The target's power switched by a board pin (high is on; low with
    invert); cycle() turns it off for `delay` seconds."""

    delay = attr.ib(default=2.0, validator=_non_negative)

    @Driver.check_active
    @step()
    def on(self) -> None:
        self._drive(True)

    @Driver.check_active
    @step()
    def off(self) -> None:
        self._drive(False)

    @Driver.check_active
    @step()
    def cycle(self) -> None:
        self._drive(False)
        time.sleep(self.delay)
        self._drive(True)

    @Driver.check_active
    @step(result=True)
    def get(self) -> bool:
        return self._active()


@target_factory.reg_driver
@attr.s(eq=False)
class TAVResetDriver(_TAVPinDriver, ResetProtocol):
    """The target's reset line on a board pin: reset() holds it active for
    `delay` seconds, then releases it. Active is high; reset lines are
    mostly active low: give invert: true."""

    delay = attr.ib(default=0.1, validator=_non_negative)

    @Driver.check_active
    @step()
    def reset(self) -> None:
        self._drive(True)
        time.sleep(self.delay)
        self._drive(False)


def _byte_values(data: Any) -> bytes:
    if isinstance(data, str):
        raise TypeError("data must be bytes or a list of byte values, not str")
    return bytes(data)


@target_factory.reg_driver
@attr.s(eq=False)
class TAVI2CDriver(_TAVDriver):
    """An I2C port of the board, for tests that read or set the target's
    parts: read(address, register, length) -> bytes, write(address,
    register, data), scan() -> the addresses that acknowledge.
    `register_length` is the register address's width in bytes (1 to 4;
    0 for parts without registers), per call or for the driver. Bad
    arguments raise ValueError or TypeError, as tav.I2CPort does."""

    port = attr.ib(default=0, validator=attr.validators.instance_of(int))
    register_length = attr.ib(default=1, validator=attr.validators.in_([0, 1, 2, 3, 4]))

    def _name(self) -> str:
        return f"{super()._name()} I2C port {self.port}"

    def _check(self) -> None:
        self._check_call(f"I2C port {self.port}", (_NO_SUCH_PORT,), "i2c_scan", self.port)

    @Driver.check_active
    @step(result=True)
    def scan(self) -> List[int]:
        return self._call("i2c_scan", self.port)

    @Driver.check_active
    @step(args=["address", "register", "length"])
    def read(self, address: int, register: int, length: int, register_length: Optional[int] = None) -> bytes:
        width = self.register_length if register_length is None else register_length
        return base64.b85decode(self._call("i2c_read", self.port, address, register, length, width))

    @Driver.check_active
    @step(args=["address", "register"])
    def write(self, address: int, register: int, data: Any, register_length: Optional[int] = None) -> None:
        width = self.register_length if register_length is None else register_length
        payload = base64.b85encode(_byte_values(data)).decode("ascii")
        self._call("i2c_write", self.port, address, register, payload, width)
