# SPDX-License-Identifier: MIT
"""Discovery and one opened board: tav.boards(), tav.BoardInfo, tav.Board."""

from __future__ import annotations

import ctypes
import logging
import math
import os
import threading
from dataclasses import dataclass
from types import TracebackType
from typing import Any, Callable, Dict, List, Optional, Tuple, Type, Union

from . import _check, _lib, _runner
from .errors import BoardInUseError, ClosedError
from .gpio import GPIO
from .i2c import I2C

__all__ = ["BoardInfo", "boards", "Board", "DEFAULT_TIMEOUT", "TraceCallback"]

DEFAULT_TIMEOUT = 5.0
"""The reply timeout of a newly opened board, in seconds."""

_MAX_TIMEOUT_MS = 0xFFFFFFFF


@dataclass(frozen=True)
class BoardInfo:
    """One attached board interface, as tav.boards() lists it.

    Open it with ``tav.Board(path=info.path)`` (or by its serial when the
    board has a single interface).
    """

    serial: str
    path: str
    release: int
    """bcdDevice, e.g. 0x0100."""
    interface: int
    manufacturer: str
    product: str


def _text(raw: bytes) -> str:
    return raw.decode("utf-8", "replace")


def boards() -> List[BoardInfo]:
    """Lists the attached boards (an empty list when there are none).

    >>> [b.serial for b in tav.boards()]
    ['SIM0001', 'SIM0002']
    """
    library = _lib.lib()
    if _before_open is not None:
        _before_open()
    capacity = 8
    while True:
        entries = (_lib.BoardInfoStruct * capacity)()
        count = library.tav_board_list(entries, capacity)
        if count < 0:
            raise _check.error("tav.boards", count)
        if count <= capacity:
            break
        # Boards were plugged in between the two calls: ask again with room.
        capacity = count + 4
    return [
        BoardInfo(
            serial=_text(e.serial),
            path=_text(e.path),
            release=e.release,
            interface=e.interface_number,
            manufacturer=_text(e.manufacturer),
            product=_text(e.product),
        )
        for e in entries[:count]
    ]


def _timeout_ms(timeout: Optional[float]) -> int:
    """Seconds (None: without bound) as the library's milliseconds, where 0
    means without bound; a positive timeout never rounds down to 0."""
    if timeout is None:
        return 0
    if isinstance(timeout, bool) or not isinstance(timeout, (int, float)):
        raise TypeError(f"timeout must be a number of seconds or None, not {type(timeout).__name__}")
    if not timeout > 0 or math.isinf(timeout):
        raise ValueError(f"timeout must be a positive number of seconds, or None to wait without bound, not {timeout}")
    ms = max(1, math.ceil(timeout * 1000))
    if ms > _MAX_TIMEOUT_MS:
        raise ValueError(f"timeout must be at most {_MAX_TIMEOUT_MS / 1000:.0f} seconds, not {timeout}")
    return ms


TraceCallback = Callable[[str, bytes], None]
"""A wire trace: called with "sent" or "received" and the 64-byte report."""

wire_log = logging.getLogger("tav.wire")
"""Logs every report at DEBUG, for boards opened while it is enabled."""

_tracing = threading.local()

# Set while something that provides the boards watches over them (the pytest
# plugin, for a test's virtual boards): called before boards are listed or
# one is opened, and with each Board opened. Either may raise to refuse.
_before_open: Optional[Callable[[], None]] = None
_on_open: Optional[Callable[["Board"], None]] = None


def _busy_detail(holder: int) -> str:
    if holder == os.getpid():
        return "already open in this process: close the other tav.Board (or tav.SMBus) first, or share it"
    if holder:
        return f"held by process {holder}"
    return "held by another opener"


def _open(
    library: ctypes.CDLL, serial: Optional[str], path: Union[str, "os.PathLike[str]", None]
) -> Tuple[int, ctypes.c_void_p, int]:
    """(result, handle, holder of a busy board) of one open."""
    handle = ctypes.c_void_p()
    if path is not None:
        result = library.tav_board_open_path(os.fsencode(path), ctypes.byref(handle))
    else:
        encoded = serial.encode("utf-8") if serial is not None else None
        result = library.tav_board_open(encoded, ctypes.byref(handle))
    holder = library.tav_board_holder() if result == _lib.EBUSY else 0
    return result, handle, holder


def _open_error(result: int, holder: int, wanted: str) -> Exception:
    if result == _lib.EBUSY and holder == os.getpid():
        e: Exception = BoardInUseError(
            f"tav.Board: {wanted}: {_busy_detail(holder)}", result, _lib.strerror(result)
        )
    else:
        detail = wanted + (": " + _busy_detail(holder) if result == _lib.EBUSY else "")
        e = _check.error("tav.Board", result, detail=detail)
    if isinstance(e, BoardInUseError):
        e.holder = holder or None
    return e


def _open_first_free(library: ctypes.CDLL) -> ctypes.c_void_p:
    """Opens the first listed board that is free; the error names the busy ones
    when none is."""
    busy: List[str] = []
    holders: List[int] = []
    failure: Optional[Exception] = None
    for info in boards():
        result, handle, holder = _open(library, None, info.path)
        if result == 0:
            return handle
        if result == _lib.EBUSY:
            busy.append(f"{info.serial} ({_busy_detail(holder).split(':')[0]})")
            holders.append(holder)
        elif result != _lib.ENOBOARD and failure is None:  # ENOBOARD: gone since listed
            failure = _open_error(result, holder, f"serial {info.serial}")
    if failure is not None:
        raise failure
    if busy:
        e = _check.error("tav.Board", _lib.EBUSY, detail=f"every attached board is in use: {', '.join(busy)}")
        if isinstance(e, BoardInUseError):
            e.holder = holders[0] or None
        raise e
    raise _check.error("tav.Board", _lib.ENOBOARD, detail="no board is attached")


class Board:
    """One opened board, locked against every other opener until closed.

    Opens the board with this serial number (exact match), the board at
    `path` (a hidraw node from tav.boards(), or a path that leads to it,
    such as a udev symlink: `Board.path` is then the node's own), or, when
    both are None, the first listed board that no one holds. `timeout` is
    the reply timeout in seconds (None: wait without bound). `checked=True`
    proves each reply is its command's with a presence check behind it (see
    `Board.checked`).

    Use it as a context manager so that the board is closed (and its lock
    released) on every way out::

        with tav.Board("SIM0001") as board:
            board.ping()
            data = board.i2c[0].read(0x50, 0x00, 16)

    A Board may be used from several threads: calls are serialised, one at
    a time. close() from another thread cancels a running call (it raises
    tav.ClosedError) and waits for it to return; calls after it raise
    tav.ClosedError; close() from a signal handler during a call likewise.
    cancel() ends a running call from any thread or a signal
    handler. Ctrl-C ends a blocking call within about 0.1 s, whatever the
    timeout. A forked child cannot use the boards its parent opened: their
    calls raise tav.ForkedError (open the board again in the child).

    Raises NoBoardError, BoardInUseError (its `holder` is the process that
    has the board, when known), PermissionDeniedError, or another tav.Error.
    """

    i2c: I2C
    """The I2C ports: ``board.i2c[0]``."""
    gpio: GPIO
    """The GPIO ports 'A' to 'H': ``board.gpio['B'][3]``."""

    def __init__(
        self,
        serial: Optional[str] = None,
        *,
        path: Union[str, "os.PathLike[str]", None] = None,
        timeout: Optional[float] = DEFAULT_TIMEOUT,
        checked: bool = False,
    ) -> None:
        self._handle: Optional[ctypes.c_void_p] = None
        self._lock = threading.Lock()
        self._serial = ""
        self._path = ""
        self._pid = os.getpid()
        self._closing = False
        self._owner: Optional[int] = None  # the thread whose call is in the library
        if serial is not None and path is not None:
            raise ValueError("give a serial or a path, not both")
        if serial is not None and not isinstance(serial, str):
            raise TypeError(f"serial must be a str, not {type(serial).__name__}")
        if path is not None and not isinstance(path, (str, os.PathLike)):
            raise TypeError(f"path must be a str or path-like, not {type(path).__name__}")
        timeout_ms = _timeout_ms(timeout)

        self._lib = _lib.lib()
        self._trace_callback: Optional[TraceCallback] = None
        self._trace_error: Optional[BaseException] = None
        self._trace_fn: Any = None
        # Pin modes as this Board set or saw them: (port, pin) -> PinMode.
        self._pin_modes: Dict[Tuple[str, int], Any] = {}
        # Raises when what provides the board has gone (see _on_open).
        self._guard: Optional[Callable[[], None]] = None
        if _before_open is not None:
            _before_open()
        if path is not None or serial is not None:
            result, handle, holder = _open(self._lib, serial, path)
            if result != 0:
                wanted = f"path {os.fsdecode(path)}" if path is not None else f"serial {serial}"
                raise _open_error(result, holder, wanted)
        else:
            handle = _open_first_free(self._lib)
        self._handle = handle
        self.i2c = I2C(self)
        self.gpio = GPIO(self)
        try:
            self._call("tav_board_set_timeout", timeout_ms, method="tav.Board")
            if checked:
                self._call("tav_board_set_checked", 1, method="tav.Board")
            self._serial = self._text("tav_board_serial", _lib.INFO_TEXT, "tav.Board")
            self._path = self._text("tav_board_path", _lib.INFO_TEXT, "tav.Board")
            if wire_log.isEnabledFor(logging.DEBUG):
                self._set_trace()
            if _on_open is not None:
                _on_open(self)
        except BaseException:
            self.close()
            raise

    # -- the call path --------------------------------------------------

    def _call(
        self,
        function: str,
        *args: Any,
        method: Optional[str] = None,
        where: str = "",
        tolerate: "tuple[int, ...]" = (),
    ) -> int:
        """Calls `function`(handle, *args) under the board's lock and raises
        the tav.Error for a negative result not in `tolerate`, named after
        the Python `method` with `where` (port, address, register) in its
        message, with the board's own code and message for a failure reply
        (read before another call can run)."""
        name = method or function
        if getattr(_tracing, "board", None) is self:
            raise RuntimeError(f"{name}: a trace callback must not call into the board it traces")
        if self._pid != os.getpid() and self._handle is not None:
            # The parent's lock may be held by one of its threads: not taken.
            raise _check.error(name, _lib.EFORKED, detail=f"opened by process {self._pid}")
        if self._owner == threading.get_ident():
            # A signal handler inside a call on this board: waiting for the
            # board would wait for this thread itself.
            raise RuntimeError(f"{name}: called inside a call on the same board (from a signal handler?)")
        with self._lock:
            guard = self._guard
            if guard is not None:
                # Before the handle is looked at: a board closed because its
                # provider went says so rather than "closed".
                guard()
            handle = self._handle
            if handle is None or self._closing:
                raise ClosedError(f"{name}: the board is closed")
            self._owner = threading.get_ident()
            try:
                result: int = _runner.call(getattr(self._lib, function), (handle, *args), self.cancel)
            finally:
                self._owner = None
            if self._closing:
                if guard is not None:
                    guard()
                raise ClosedError(f"{name}: the board was closed during the call")
            if self._trace_error is not None:
                failure, self._trace_error = self._trace_error, None
                raise failure
            if result >= 0 or result in tolerate:
                return result
            if result == _lib.EBOARD:
                code = ctypes.c_int()
                message = ctypes.create_string_buffer(_lib.BOARD_MESSAGE_SIZE)
                if self._lib.tav_board_error(handle, ctypes.byref(code), message, len(message)) == 0:
                    raise _check.error(name, result, code.value, _text(message.value), where=where)
            raise _check.error(name, result, where=where)

    def _text(self, function: str, size: int, method: Optional[str] = None) -> str:
        buffer = ctypes.create_string_buffer(size)
        self._call(function, buffer, size, method=method)
        return _text(buffer.value)

    # -- opening and closing -------------------------------------------

    def close(self) -> None:
        """Closes the board and releases its lock. Closing twice is harmless.
        A call running in another thread, or interrupted by the signal
        handler that closes, is cancelled (it raises tav.ClosedError) and
        has returned when close() returns."""
        # Not under the call lock: a signal handler may close while its own
        # thread holds that lock. The library cancels the call in flight and
        # waits for it; a closed handle is never reused, so a second close
        # of it is harmless.
        self._closing = True
        handle, self._handle = self._handle, None
        if handle is not None:
            self._lib.tav_board_close(handle)

    def cancel(self) -> None:
        """Ends the call running on this board, from any thread or a signal
        handler: it raises tav.CancelledError within about 0.1 s. Calls made
        later are not affected; a cancelled command's late reply is dropped
        by the next call. Does nothing when no call runs or the board is
        closed."""
        handle = self._handle
        if handle is not None:
            self._lib.tav_board_cancel(handle)

    @property
    def closed(self) -> bool:
        """True once close() has run."""
        return self._handle is None or self._closing

    def __enter__(self) -> "Board":
        return self

    def __exit__(
        self,
        exc_type: Optional[Type[BaseException]],
        exc: Optional[BaseException],
        traceback: Optional[TracebackType],
    ) -> None:
        self.close()

    def __del__(self) -> None:
        # A board left open would keep its lock until the process ends.
        try:
            if getattr(self, "_handle", None) is not None:
                self.close()
        except Exception:
            pass

    def __repr__(self) -> str:
        if self._handle is None:
            return f"<tav.Board serial={self._serial!r} closed>" if self._serial else "<tav.Board closed>"
        return f"<tav.Board serial={self._serial!r} path={self._path!r}>"

    # -- the wire --------------------------------------------------------

    def trace(self, callback: Optional[TraceCallback]) -> None:
        """Calls `callback(direction, report)` for every report as it crosses
        the wire: direction "sent" (to the board) or "received", report the
        64 bytes with the report ID first. None switches it off.

        The callback runs on the thread of the call, inside it: it must not
        call into this board (that raises RuntimeError). An exception it
        raises is raised by the call once the call is done.

        The logger ``tav.wire`` gets the same reports at DEBUG for boards
        opened while it is enabled for DEBUG.

        >>> board.trace(lambda direction, report: print(direction, report[1:8]))
        >>> board.ping()
        sent b'>P\\n\\x00\\x00\\x00\\x00'
        received b'<1|PONG'
        """
        if callback is not None and not callable(callback):
            raise TypeError(f"callback must be callable or None, not {type(callback).__name__}")
        self._trace_callback = callback
        self._set_trace()

    def _set_trace(self) -> None:
        log = wire_log.isEnabledFor(logging.DEBUG)
        serial = self._serial
        callback = self._trace_callback

        def dispatch(context: Any, direction: int, report: Any, length: int) -> None:
            data = ctypes.string_at(report, length)
            way = "sent" if direction == 0 else "received"
            if log:
                shown = data.rstrip(b"\0") or data[:1]
                wire_log.debug("%s %s %s", serial, way, shown.hex(" "))
            if callback is not None:
                _tracing.board = self
                try:
                    callback(way, data)
                except BaseException as e:  # raised by the call once it is done
                    if self._trace_error is None:
                        self._trace_error = e
                finally:
                    _tracing.board = None

        fn = _lib.TRACE_FN(dispatch) if (log or callback is not None) else _lib.TRACE_FN()  # type: ignore[call-overload]
        self._call("tav_board_set_trace", fn, None, method="Board.trace")
        self._trace_fn = fn  # ctypes would free the thunk while the library still calls it

    # -- what the library knows ----------------------------------------

    @property
    def serial(self) -> str:
        """The board's serial number."""
        return self._serial

    @property
    def path(self) -> str:
        """The board's hidraw node, e.g. /dev/hidraw3."""
        return self._path

    @property
    def timeout(self) -> Optional[float]:
        """The reply timeout in seconds; None waits without bound."""
        ms = ctypes.c_uint()
        self._call("tav_board_get_timeout", ctypes.byref(ms), method="Board.timeout")
        return ms.value / 1000 if ms.value else None

    @timeout.setter
    def timeout(self, seconds: Optional[float]) -> None:
        self._call("tav_board_set_timeout", _timeout_ms(seconds), method="Board.timeout")

    @property
    def checked(self) -> bool:
        """Checked mode: a presence check follows every command, and a reply
        that cannot be shown to be its command's raises instead of being
        returned (two thirds of the exchange rate). For production test,
        calibration, anything that must not be wrong."""
        return self._call("tav_board_get_checked", method="Board.checked") == 1

    @checked.setter
    def checked(self, on: bool) -> None:
        self._call("tav_board_set_checked", 1 if on else 0, method="Board.checked")

    # -- board control -------------------------------------------------

    def ping(self) -> None:
        """Checks that the board answers; raises tav.Error when it does not."""
        self._call("tav_ping", method="Board.ping")

    @property
    def firmware_version(self) -> str:
        """The firmware version text, e.g. '1.0.0' (asked of the board)."""
        return self._text("tav_firmware_version", _lib.VERSION_SIZE, "Board.firmware_version")

    @property
    def hardware_version(self) -> str:
        """The hardware version text, e.g. '1.0' (asked of the board)."""
        return self._text("tav_hardware_version", _lib.VERSION_SIZE, "Board.hardware_version")

    def identify(self) -> None:
        """Asks the board to make itself seen (it blinks)."""
        self._call("tav_identify", method="Board.identify")

    def reset(self) -> None:
        """Resets the board: pins, PWM, LED and I2C clocks to power-on state."""
        self._pin_modes.clear()
        self._call("tav_reset", method="Board.reset")

    def led(self, mode: int) -> None:
        """Sets the status LED's blink mode, 0 to 9."""
        self._call("tav_set_led", _check.integer(mode, "LED mode", 0, 9), method="Board.led")

    def raw(self, command: Union[str, bytes]) -> str:
        """Sends one command line unchanged and returns the board's reply line.

        A newline is added when the command lacks one; the reply is returned
        without its newline. Text is carried one character per byte
        (Latin-1), so binary replies survive: ``ord(c)`` is each byte.

        >>> board.raw(">P")
        '<1|PONG'

        A failure reply ("<0|...") raises BoardError.
        """
        if isinstance(command, str):
            encoded = command.encode("latin-1")
        elif isinstance(command, (bytes, bytearray)):
            encoded = bytes(command)
        else:
            raise TypeError(f"command must be str or bytes, not {type(command).__name__}")
        if not encoded.endswith(b"\n"):
            encoded += b"\n"
        if b"\n" in encoded[:-1]:
            raise ValueError("command must be one line: it has a newline before its end")
        if len(encoded) > _lib.RAW_MAX_COMMAND:
            raise ValueError(f"command must be at most {_lib.RAW_MAX_COMMAND} bytes with its newline, not {len(encoded)}")
        reply = ctypes.create_string_buffer(_lib.RAW_REPLY_SIZE)
        length = ctypes.c_size_t()
        self._pin_modes.clear()  # a raw command may change any pin
        self._call("tav_raw", encoded, len(encoded), reply, len(reply), ctypes.byref(length), method="Board.raw")
        return reply.raw[: length.value].rstrip(b"\n").decode("latin-1")
