# SPDX-License-Identifier: MIT
"""The client of tav-sim's control socket."""

from __future__ import annotations

import os
import re
import socket
import threading
from dataclasses import dataclass
from types import TracebackType
from typing import Dict, List, Optional, Type, Union

from ._models import I2CDevice, ModelServer

__all__ = ["Control", "ControlError", "PinOutput"]

BoardRef = Union[int, str]
_FAULTS = ("nack", "delay", "noreply", "unplug")


class ControlError(Exception):
    """tav-sim refused a request (an unknown board, pin, port or address, a
    value out of range); nothing was changed."""


@dataclass(frozen=True)
class PinOutput:
    """What the host drove on a pin: its mode token ("-" unconfigured,
    "O1".."O5" outputs, "I1".."I4" inputs, "A1" analog), the level it
    drives, and its PWM state."""

    mode: str
    level: int
    pwm: bool
    value1: Optional[int] = None
    value2: Optional[int] = None


def _word(value: object, name: str) -> str:
    text = str(value)
    if not text or re.search(r"\s", text):
        raise ValueError(f"{name} must be one word, not {text!r}")
    return text


def _int(value: object, name: str) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}")
    return value


class Control:
    """A connection to the control socket of a running tav-sim.

    `path` defaults to $TAV_SIM_CONTROL, which tav-sim sets for its command.
    Every method takes `board`: a board's number from 0 (the default) or its
    serial. A refused request raises ControlError with tav-sim's words.
    Calls from several threads are serialised.
    """

    def __init__(self, path: Optional[str] = None) -> None:
        path = path if path is not None else os.environ.get("TAV_SIM_CONTROL")
        if not path:
            raise ControlError("no tav-sim control socket: TAV_SIM_CONTROL is not set (run under tav-sim)")
        self.path = path
        self._sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            self._sock.connect(path)
        except OSError as e:
            self._sock.close()
            raise ControlError(f"cannot reach tav-sim's control socket {path}: {e.strerror or e}") from e
        self._reader = self._sock.makefile("rb")
        self._lock = threading.Lock()
        self._models: Optional[ModelServer] = None

    def close(self) -> None:
        """Closes the connection and stops serving this process's models."""
        with self._lock:
            if self._models is not None:
                self._models.close()
                self._models = None
            self._reader.close()
            self._sock.close()

    def __enter__(self) -> "Control":
        return self

    def __exit__(
        self, t: Optional[Type[BaseException]], v: Optional[BaseException], tb: Optional[TracebackType]
    ) -> None:
        self.close()

    def request(self, *words: object) -> str:
        """Sends one request line; returns what follows "ok" in the reply."""
        line = " ".join(_word(w, "a request word") for w in words)
        with self._lock:
            try:
                self._sock.sendall(line.encode() + b"\n")
                reply = self._reader.readline().decode(errors="replace").rstrip("\n")
            except (OSError, ValueError) as e:
                raise ControlError(f"tav-sim's control socket failed: {e}") from e
        if reply == "ok" or reply.startswith("ok "):
            return reply[3:]
        if reply.startswith("error "):
            raise ControlError(reply[6:])
        raise ControlError("tav-sim has gone" if not reply else f"unexpected reply: {reply}")

    # Boards
    def boards(self) -> List[str]:
        """The serials of the boards, in board order."""
        return self.request("boards").split()

    def reset(self) -> None:
        """Every board as at power-on with tav-sim's devices: memories
        fresh, no faults, Python models detached, plugged in."""
        self.request("reset")
        if self._models is not None:
            self._models.clear()

    def unplug(self, board: BoardRef = 0) -> None:
        """Unplugs the board now: its handles fail, it leaves the listing."""
        self.request("unplug", board)

    def replug(self, board: BoardRef = 0) -> None:
        """Plugs a board that left in again: a fresh board, same serial."""
        self.request("replug", board)

    # GPIO
    def set_input(self, pin: str, level: int, board: BoardRef = 0) -> None:
        """The level the outside world applies to a pin ("A3"): what an
        input reads (0 or 1; an analog pin reads 0..255)."""
        self.request("input", board, _word(pin, "pin"), _int(level, "level"))

    def output(self, pin: str, board: BoardRef = 0) -> PinOutput:
        """What the host drove on a pin."""
        fields = dict(kv.split("=", 1) for kv in self.request("output", board, _word(pin, "pin")).split())
        on = fields.get("pwm") == "on"
        return PinOutput(
            mode=fields["mode"],
            level=int(fields["level"]),
            pwm=on,
            value1=int(fields["value1"]) if on else None,
            value2=int(fields["value2"]) if on else None,
        )

    # I2C
    def devices(self, port: int = 0, board: BoardRef = 0) -> Dict[int, str]:
        """The devices on a port: base address -> what it is."""
        out = {}
        for item in self.request("devices", board, _int(port, "port")).split():
            address, name = item.split("=", 1)
            out[int(address, 16)] = name
        return out

    def memory(
        self, port: int, address: int, offset: int = 0, length: Optional[int] = None, board: BoardRef = 0
    ) -> bytes:
        """A device's memory (all of it, or `length` bytes from `offset`)."""
        if length is None and offset == 0:
            text = self.request("memory", board, _int(port, "port"), _int(address, "address"))
        else:
            if length is None:
                length = len(self.memory(port, address, board=board)) - offset
            text = self.request(
                "memory", board, _int(port, "port"), _int(address, "address"), _int(offset, "offset"),
                _int(length, "length"),
            )
        return b"" if text == "-" else bytes.fromhex(text)

    def preset(self, port: int, address: int, offset: int, data: bytes, board: BoardRef = 0) -> None:
        """Writes `data` into a device's memory at `offset`, as if it had
        always been there (no bus traffic, no write cycle)."""
        data = bytes(data)
        if not data:
            return
        self.request("preset", board, _int(port, "port"), _int(address, "address"), _int(offset, "offset"), data.hex())

    def attach(self, port: int, address: int, device: Union[I2CDevice, str], size: int = 0, board: BoardRef = 0) -> None:
        """Puts a device at an address (replacing what it overlaps): a
        Python model (an I2CDevice), or a built-in part by kind: "eeprom"
        or "fram" of `size` bytes, or "sensor"."""
        port, address = _int(port, "port"), _int(address, "address")
        if isinstance(device, I2CDevice):
            with self._lock:
                if self._models is None:
                    self._models = ModelServer(self.path)
                models = self._models
            key = models.add(device)
            self.request("attach", board, port, address, "model", models.channel, key, type(device).__name__)
        elif device in ("eeprom", "fram"):
            self.request("attach", board, port, address, device, _int(size, "size"))
        elif device == "sensor":
            self.request("attach", board, port, address, "sensor")
        else:
            raise TypeError(f"device must be a tav.sim.I2CDevice or 'eeprom', 'fram', 'sensor', not {device!r}")

    def detach(self, port: int, address: int, board: BoardRef = 0) -> None:
        """Takes the device at an address away: the address NACKs."""
        self.request("detach", board, _int(port, "port"), _int(address, "address"))

    # Faults
    def fail_next(self, kind: str, count: int = 1, delay: float = 0.0, board: BoardRef = 0) -> None:
        """The next `count` commands fail: "nack" (I2C commands meet a bus
        where nobody acknowledges), "delay" (replies `delay` seconds late),
        "noreply" (carried out, not answered), "unplug" (the count-th command
        unplugs the board). A new call replaces what is left of the last."""
        if kind not in _FAULTS:
            raise ValueError(f"kind must be one of {', '.join(_FAULTS)}, not {kind!r}")
        count = _int(count, "count")
        if kind == "delay":
            self.request("fail", board, "delay", count, int(round(delay * 1000)))
        else:
            self.request("fail", board, kind, count)

    def clear_faults(self, board: BoardRef = 0) -> None:
        self.request("fail", board, "none")
