# SPDX-License-Identifier: MIT
"""Device models written in Python, and the channel that serves them."""

from __future__ import annotations

import socket
import threading
from typing import Dict, Optional

__all__ = ["I2CDevice", "Nack", "RegisterDevice"]


class Nack(Exception):
    """Raised by a model to not acknowledge.

    ``Nack()`` refuses the address (the part is absent or busy: the command
    fails with board error 05, "no device at address"). In ``write``,
    ``Nack(byte=k)`` refuses data byte k (0 is the first byte after the
    address): the bytes before it were taken, and the command fails with
    board error 0B, "data not acknowledged".
    """

    def __init__(self, byte: Optional[int] = None) -> None:
        super().__init__("not acknowledged" if byte is None else f"byte {byte} not acknowledged")
        self.byte = byte


class I2CDevice:
    """A device on a virtual board's I2C port, modelled in Python.

    The board calls the model with what the bus carries at its address:

    - ``write(data)`` for each write: the register-address bytes the board
      sends (most significant first), then the data; ``b""`` for a probe
      (a scan);
    - ``read(length)`` for each read, after a write of the register-address
      bytes when the command has them; it returns exactly ``length`` bytes.

    Either may raise Nack. Anything else raised, a wrong length or no
    answer within tav-sim's model timeout fails the command with board
    error 0C, whose message names the model and its address; the board goes
    on serving. Models run on a thread of the test process while the host
    call waits: they must not call the board or the control socket.
    """

    def write(self, data: bytes) -> None:
        raise NotImplementedError(f"{type(self).__name__} has no write()")

    def read(self, length: int) -> bytes:
        raise NotImplementedError(f"{type(self).__name__} has no read()")


class RegisterDevice(I2CDevice):
    """The shape of most sensors: a write's first byte sets the register
    pointer, further bytes are written from it, reads go on from it, and the
    pointer wraps after the last register. Subclass it and override
    ``on_read(register)`` / ``on_write(register, value)`` where a register
    does something; ``registers`` holds the values."""

    def __init__(self, size: int = 256) -> None:
        if not 1 <= size <= 256:
            raise ValueError(f"a register device has 1 to 256 registers, not {size}")
        self.registers = bytearray(size)
        self.pointer = 0

    def on_read(self, register: int) -> int:
        return self.registers[register]

    def on_write(self, register: int, value: int) -> None:
        self.registers[register] = value

    def write(self, data: bytes) -> None:
        if not data:
            return
        self.pointer = data[0] % len(self.registers)
        for value in data[1:]:
            self.on_write(self.pointer, value)
            self.pointer = (self.pointer + 1) % len(self.registers)

    def read(self, length: int) -> bytes:
        out = bytearray()
        for _ in range(length):
            out.append(self.on_read(self.pointer) & 0xFF)
            self.pointer = (self.pointer + 1) % len(self.registers)
        return bytes(out)


def _answer(model: I2CDevice, op: str, argument: str) -> str:
    """One bus segment for a model, as the line tav-sim waits for."""
    try:
        if op == "write":
            model.write(b"" if argument == "-" else bytes.fromhex(argument))
            return "ack"
        length = int(argument)
        data = model.read(length)
        if not isinstance(data, (bytes, bytearray, memoryview)):
            return f"error read returned {type(data).__name__}, not bytes"
        data = bytes(data)
        if len(data) != length:
            return f"error read returned {len(data)} bytes for a read of {length}"
        return "data " + (data.hex() if data else "-")
    except Nack as e:
        if e.byte is None or op == "read":
            return "nack"
        return f"nack {int(e.byte)}"
    except Exception as e:  # noqa: BLE001  (a model's failure is reported, never lost)
        text = " ".join(str(e).split())[:150]
        return f"error raised {type(e).__name__}" + (f": {text}" if text else "")


class ModelServer:
    """The connection on which tav-sim hands the bus segments of this
    process's models, and the thread that answers them."""

    def __init__(self, path: str) -> None:
        self._sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self._sock.connect(path)
        self._file = self._sock.makefile("rwb", buffering=0)
        self._sock.sendall(b"serve\n")
        reply = self._file.readline().decode(errors="replace").strip()
        if not reply.startswith("ok "):
            raise OSError(f"tav-sim refused to serve models: {reply}")
        self.channel = int(reply.split()[1])
        self._models: Dict[str, I2CDevice] = {}
        self._lock = threading.Lock()
        self._next = 0
        self._thread = threading.Thread(target=self._serve, name="tav.sim models", daemon=True)
        self._thread.start()

    def add(self, model: I2CDevice) -> str:
        with self._lock:
            self._next += 1
            key = f"m{self._next}"
            self._models[key] = model
            return key

    def clear(self) -> None:
        with self._lock:
            self._models.clear()

    def close(self) -> None:
        try:
            self._sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self._sock.close()

    def _serve(self) -> None:
        reader = self._sock.makefile("rb")
        while True:
            try:
                line = reader.readline()
            except (OSError, ValueError):
                return
            if not line:
                return
            words = line.decode(errors="replace").split()
            if len(words) != 4 or words[1] not in ("write", "read"):
                continue
            number, op, key, argument = words
            with self._lock:
                model = self._models.get(key)
            answer = "error is no longer attached" if model is None else _answer(model, op, argument)
            try:
                self._sock.sendall(f"{number} {answer}\n".encode())
            except OSError:
                return
