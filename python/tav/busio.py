# SPDX-License-Identifier: MIT
"""tav.busio.I2C: a board's I2C port with CircuitPython's busio.I2C methods,
so drivers written for busio (and adafruit_bus_device's I2CDevice) run on
the board::

    import tav.busio

    with tav.busio.I2C() as i2c:                  # the first free board, port 0
        while not i2c.try_lock():
            pass
        try:
            i2c.writeto_then_readfrom(0x68, bytes([0x0F]), result := bytearray(1))
        finally:
            i2c.unlock()

Each call puts the same bytes on the bus as on a microcontroller's busio.I2C.
Failures are OSErrors (tav.Error, with errno: ENXIO when no device answers
its address); a write of more than 2 bytes before a read with a repeated
start is not carried (tav.UnsupportedError, EOPNOTSUPP).
"""

from __future__ import annotations

import threading
from types import TracebackType
from typing import Any, List, Optional, Type, Union

from . import _check
from .board import Board
from .errors import NackError
from .i2c import I2CPort, i2c_msg

__all__ = ["I2C"]


def _span(buffer: Any, start: int, end: Optional[int], name: str) -> "tuple[memoryview, int, int]":
    view = memoryview(buffer).cast("B")
    stop = len(view) if end is None else end
    if not 0 <= start <= stop <= len(view):
        raise ValueError(f"{name}: start {start} and end {end} must lie within the buffer of {len(view)} bytes")
    return view, start, stop


class I2C:
    """busio.I2C over a board's I2C port.

    `board_or_serial` is an open tav.Board (left open by deinit()), a serial
    number, or None for the first free board (those two are opened here and
    closed by deinit()). `frequency`, in hertz, sets the port's clock when
    given; otherwise the clock stays as it is.

    As on CircuitPython, the transfer methods need the lock (try_lock()):
    without it they raise RuntimeError.
    """

    def __init__(
        self, board_or_serial: Union[Board, str, None] = None, port: int = 0, *, frequency: Optional[int] = None
    ) -> None:
        self._lock = threading.Lock()
        if isinstance(board_or_serial, Board):
            board, self._owned = board_or_serial, False
        elif board_or_serial is None or isinstance(board_or_serial, str):
            board, self._owned = Board(board_or_serial), True
        else:
            raise TypeError(
                f"board_or_serial must be a tav.Board, a serial number or None, not {type(board_or_serial).__name__}"
            )
        self._board: Optional[Board] = board
        try:
            self._port: I2CPort = board.i2c[port]
            if frequency is not None:
                self._port.clock = frequency
        except BaseException:
            self.deinit()
            raise
        self._frequency = frequency

    def __repr__(self) -> str:
        if self._board is None:
            return "<tav.busio.I2C deinitialised>"
        return f"<tav.busio.I2C port {self._port.port} of {self._board!r}>"

    # -- lifetime -------------------------------------------------------

    def deinit(self) -> None:
        """Releases the bus; a board opened by this object is closed."""
        board, self._board = self._board, None
        if board is not None and self._owned:
            board.close()

    def __enter__(self) -> "I2C":
        return self

    def __exit__(
        self,
        exc_type: Optional[Type[BaseException]],
        exc: Optional[BaseException],
        traceback: Optional[TracebackType],
    ) -> None:
        self.deinit()

    @property
    def frequency(self) -> Optional[int]:
        """The clock this object set, or the one the board's port last got
        from this Board; None when neither is known."""
        if self._frequency is not None:
            return self._frequency
        return self._live("frequency").clock

    # -- the lock -------------------------------------------------------

    def try_lock(self) -> bool:
        """Takes the bus for this caller: True when taken, False when it is
        held already (by anyone). Does not wait."""
        self._live("try_lock")
        return self._lock.acquire(blocking=False)

    def unlock(self) -> None:
        """Releases the bus taken with try_lock()."""
        if self._lock.locked():
            self._lock.release()

    def _locked(self, method: str) -> I2CPort:
        port = self._live(method)
        if not self._lock.locked():
            raise RuntimeError(f"I2C.{method}: the bus must be locked first (try_lock())")
        return port

    def _live(self, method: str) -> I2CPort:
        if self._board is None:
            raise ValueError(f"I2C.{method}: the object has been deinitialised")
        return self._port

    # -- transfers ------------------------------------------------------

    def scan(self) -> List[int]:
        """The 7-bit addresses that answer, ascending."""
        return self._locked("scan")._scan("I2C.scan")

    def probe(self, address: int) -> bool:
        """True when a device answers at `address` (from the bus scan)."""
        port = self._locked("probe")
        return _check.address(address, "I2C.probe") in port._scan("I2C.probe")

    def readfrom_into(self, address: int, buffer: Any, *, start: int = 0, end: Optional[int] = None) -> None:
        """Reads into buffer[start:end] from the device at `address`."""
        method = "I2C.readfrom_into"
        port = self._locked("readfrom_into")
        view, lo, hi = _span(buffer, start, end, method)
        if hi == lo:
            raise ValueError(f"{method}: the buffer span to read into is empty")
        view[lo:hi] = port._read(method, address, 0, hi - lo, 0)

    def writeto(
        self, address: int, buffer: Any, *, start: int = 0, end: Optional[int] = None, stop: bool = True
    ) -> None:
        """Writes buffer[start:end] to the device at `address`. An empty span
        sends the address alone (answered from the board's bus scan), as
        drivers do to probe for a device: OSError ENXIO when none answers."""
        method = "I2C.writeto"
        port = self._locked("writeto")
        view, lo, hi = _span(buffer, start, end, method)
        if hi == lo:
            number = _check.address(address, method)
            if number not in port._scan(method):
                raise NackError(f"{method}: no device at address (port {port.port}, address {number:#04x})")
            return
        port._transfer(method, [i2c_msg.write(address, view[lo:hi].tobytes())])

    def writeto_then_readfrom(
        self,
        address: int,
        buffer_out: Any,
        buffer_in: Any,
        *,
        out_start: int = 0,
        out_end: Optional[int] = None,
        in_start: int = 0,
        in_end: Optional[int] = None,
    ) -> None:
        """Writes buffer_out[out_start:out_end], then with a repeated start
        reads into buffer_in[in_start:in_end] from the same device: a
        register read, carried for writes of 1 or 2 bytes."""
        method = "I2C.writeto_then_readfrom"
        port = self._locked("writeto_then_readfrom")
        out, olo, ohi = _span(buffer_out, out_start, out_end, method)
        into, ilo, ihi = _span(buffer_in, in_start, in_end, method)
        if ihi == ilo:
            raise ValueError(f"{method}: the buffer span to read into is empty")
        msgs = [i2c_msg.read(address, ihi - ilo)]
        if ohi > olo:
            msgs.insert(0, i2c_msg.write(address, out[olo:ohi].tobytes()))
        data = port._transfer(method, msgs)
        into[ilo:ihi] = data  # type: ignore[assignment]
