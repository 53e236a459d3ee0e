"""Discovery and one opened board: tav.boards(), tav.BoardInfo, tav.Board."""

from __future__ import annotations

import ctypes
import math
import os
import threading
from dataclasses import dataclass
from types import TracebackType
from typing import Any, List, Optional, Type, Union

from . import _check, _lib, _runner
from .errors import BoardInUseError, ClosedError, ForkedError
from .gpio import GPIO
from .i2c import I2C

__all__ = ["BoardInfo", "boards", "Board", "DEFAULT_TIMEOUT"]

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
    capacity = 8
    while True:
        entries = (_lib.BoardInfoStruct * capacity)()
        count = library.tav_board_list(entries, capacity)
        if count < 0:
            raise _check.error("tav_board_list", count)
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


class Board:
    """One opened board, locked against every other opener until closed.

    Opens the board with this serial number (exact match), the board at
    `path` (a hidraw node from tav.boards()), or the first board when both
    are None. `timeout` is the reply timeout in seconds (None: wait without
    bound).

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
    ) -> None:
        self._handle: Optional[ctypes.c_void_p] = None
        self._lock = threading.Lock()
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
        handle = ctypes.c_void_p()
        if path is not None:
            operation = "tav_board_open_path"
            result = self._lib.tav_board_open_path(os.fsencode(path), ctypes.byref(handle))
            wanted = f"path {os.fsdecode(path)}"
        else:
            operation = "tav_board_open"
            encoded = serial.encode("utf-8") if serial is not None else None
            result = self._lib.tav_board_open(encoded, ctypes.byref(handle))
            wanted = f"serial {serial}" if serial is not None else "the first board"
        if result != 0:
            holder = self._lib.tav_board_holder() if result == _lib.EBUSY else 0
            detail = wanted
            if holder:
                detail += f", held by process {holder}"
            e = _check.error(operation, result, detail=detail)
            if isinstance(e, BoardInUseError):
                e.holder = holder or None
            raise e
        self._handle = handle
        self.i2c = I2C(self)
        self.gpio = GPIO(self)
        try:
            self._call("tav_board_set_timeout", timeout_ms)
            self._serial = self._text("tav_board_serial", _lib.INFO_TEXT)
            self._path = self._text("tav_board_path", _lib.INFO_TEXT)
        except BaseException:
            self.close()
            raise

    # -- the call path --------------------------------------------------

    def _call(self, function: str, *args: Any, tolerate: "tuple[int, ...]" = ()) -> int:
        """Calls `function`(handle, *args) under the board's lock and raises
        the tav.Error for a negative result not in `tolerate` (with the
        board's own code and message for a failure reply, read before
        another call can run)."""
        if self._pid != os.getpid() and self._handle is not None:
            # The parent's lock may be held by one of its threads: not taken.
            raise ForkedError(
                f"{function}: the board was opened by process {self._pid}: open it again in this one",
                _lib.EFORKED,
                _lib.strerror(_lib.EFORKED),
            )
        if self._owner == threading.get_ident():
            # A signal handler (or a callback) inside a call on this board:
            # waiting for the board would wait for this thread itself.
            raise RuntimeError(f"{function}: called inside a call on the same board (from a signal handler?)")
        with self._lock:
            handle = self._handle
            if handle is None or self._closing:
                raise ClosedError(f"{function}: the board is closed")
            self._owner = threading.get_ident()
            try:
                result: int = _runner.call(getattr(self._lib, function), (handle, *args), self.cancel)
            finally:
                self._owner = None
            if self._closing:
                raise ClosedError(f"{function}: the board was closed during the call")
            if result >= 0 or result in tolerate:
                return result
            if result == _lib.EBOARD:
                code = ctypes.c_int()
                message = ctypes.create_string_buffer(_lib.BOARD_MESSAGE_SIZE)
                if self._lib.tav_board_error(handle, ctypes.byref(code), message, len(message)) == 0:
                    raise _check.error(function, result, code.value, _text(message.value))
            raise _check.error(function, result)

    def _text(self, function: str, size: int) -> str:
        buffer = ctypes.create_string_buffer(size)
        self._call(function, buffer, size)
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
            return "<tav.Board closed>"
        return f"<tav.Board serial={self._serial!r} path={self._path!r}>"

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
        self._call("tav_board_get_timeout", ctypes.byref(ms))
        return ms.value / 1000 if ms.value else None

    @timeout.setter
    def timeout(self, seconds: Optional[float]) -> None:
        self._call("tav_board_set_timeout", _timeout_ms(seconds))

    # -- board control -------------------------------------------------

    def ping(self) -> None:
        """Checks that the board answers; raises tav.Error when it does not."""
        self._call("tav_ping")

    @property
    def firmware_version(self) -> str:
        """The firmware version text, e.g. '1.0.0' (asked of the board)."""
        return self._text("tav_firmware_version", _lib.VERSION_SIZE)

    @property
    def hardware_version(self) -> str:
        """The hardware version text, e.g. '1.0' (asked of the board)."""
        return self._text("tav_hardware_version", _lib.VERSION_SIZE)

    def identify(self) -> None:
        """Asks the board to make itself seen (it blinks)."""
        self._call("tav_identify")

    def reset(self) -> None:
        """Resets the board: pins, PWM, LED and I2C clocks to power-on state."""
        self._call("tav_reset")

    def led(self, mode: int) -> None:
        """Sets the status LED's blink mode, 0 to 9."""
        self._call("tav_set_led", _check.integer(mode, "LED mode", 0, 9))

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
        self._call("tav_raw", encoded, len(encoded), reply, len(reply), ctypes.byref(length))
        return reply.raw[: length.value].rstrip(b"\n").decode("latin-1")
