# SPDX-License-Identifier: MIT
"""Loading libtav and declaring the handle API's prototypes for ctypes.

Every function gets argtypes and restype: without them ctypes passes Python
ints as C int and reads every result as int, which silently truncates
pointers and size_t on 64-bit machines.
"""

from __future__ import annotations

import ctypes
import os
import threading
from typing import Optional

from .errors import LibraryNotFoundError

LIBRARY_NAME = "libtav.so.1"
ENVIRONMENT_VARIABLE = "TAV_LIBRARY"

# Codes and sizes of the handle API, as include/tav_board.h defines them (a
# test holds the two side by side).
EINVAL = -1
ENOBOARD = -2
EBUSY = -3
ETIMEDOUT = -4
EIO = -5
EUNPLUGGED = -6
EPROTO = -7
EBOARD = -8
ERANGE = -9
ENOMEM = -10
EACCES = -11
EHID = -12
ENOTSUP = -13
EFORKED = -14
ECANCELED = -15

INFO_TEXT = 256
I2C_MAX_REGISTER_LENGTH = 2
I2C_MAX_READ = 4089
I2C_MAX_WRITE = 4080
RAW_MAX_COMMAND = 4096
RAW_REPLY_SIZE = 4097
VERSION_SIZE = 32
BOARD_MESSAGE_SIZE = 4096


class BoardInfoStruct(ctypes.Structure):
    _fields_ = [
        ("serial", ctypes.c_char * INFO_TEXT),
        ("path", ctypes.c_char * INFO_TEXT),
        ("manufacturer", ctypes.c_char * INFO_TEXT),
        ("product", ctypes.c_char * INFO_TEXT),
        ("release", ctypes.c_ushort),
        ("interface_number", ctypes.c_int),
        ("serial_cut", ctypes.c_int),
    ]


TRACE_FN = ctypes.CFUNCTYPE(
    None, ctypes.c_void_p, ctypes.c_int, ctypes.POINTER(ctypes.c_ubyte), ctypes.c_size_t
)

_board_p = ctypes.c_void_p
_int = ctypes.c_int
_uint = ctypes.c_uint
_ulong = ctypes.c_ulong
_size = ctypes.c_size_t
_char_p = ctypes.c_char_p
_ubyte_p = ctypes.POINTER(ctypes.c_ubyte)

# name: (restype, argtypes)
_PROTOTYPES = {
    "tav_strerror": (_char_p, [_int]),
    "tav_errno": (_int, [_int, _int]),
    "tav_board_code_name": (_char_p, [_int]),
    "tav_version": (_char_p, []),
    "tav_board_list": (_int, [ctypes.POINTER(BoardInfoStruct), _int]),
    "tav_board_open": (_int, [_char_p, ctypes.POINTER(_board_p)]),
    "tav_board_open_path": (_int, [_char_p, ctypes.POINTER(_board_p)]),
    "tav_board_holder": (ctypes.c_long, []),
    "tav_board_close": (None, [_board_p]),
    "tav_board_cancel": (_int, [_board_p]),
    "tav_board_set_timeout": (_int, [_board_p, _uint]),
    "tav_board_set_checked": (_int, [_board_p, _int]),
    "tav_board_get_checked": (_int, [_board_p]),
    "tav_board_get_timeout": (_int, [_board_p, ctypes.POINTER(_uint)]),
    "tav_board_serial": (_int, [_board_p, _char_p, _size]),
    "tav_board_path": (_int, [_board_p, _char_p, _size]),
    "tav_board_error": (_int, [_board_p, ctypes.POINTER(_int), _char_p, _size]),
    "tav_board_set_trace": (_int, [_board_p, TRACE_FN, ctypes.c_void_p]),
    "tav_ping": (_int, [_board_p]),
    "tav_firmware_version": (_int, [_board_p, _char_p, _size]),
    "tav_hardware_version": (_int, [_board_p, _char_p, _size]),
    "tav_identify": (_int, [_board_p]),
    "tav_reset": (_int, [_board_p]),
    "tav_set_led": (_int, [_board_p, _uint]),
    "tav_raw": (_int, [_board_p, _char_p, _size, _char_p, _size, ctypes.POINTER(_size)]),
    "tav_i2c_scan": (_int, [_board_p, _uint, _ubyte_p, _size, ctypes.POINTER(_size)]),
    "tav_i2c_set_clock": (_int, [_board_p, _uint, _ulong]),
    "tav_i2c_get_clock": (_int, [_board_p, _uint, ctypes.POINTER(_ulong)]),
    "tav_i2c_read": (_int, [_board_p, _uint, _uint, _ulong, _uint, _ubyte_p, _size]),
    "tav_i2c_write": (_int, [_board_p, _uint, _uint, _ulong, _uint, _ubyte_p, _size]),
    "tav_gpio_write": (_int, [_board_p, ctypes.c_char, _uint, _int]),
    "tav_gpio_read": (_int, [_board_p, ctypes.c_char, _uint, _ubyte_p]),
    "tav_gpio_pwm": (_int, [_board_p, ctypes.c_char, _uint, _int, _ulong, _ulong]),
    "tav_gpio_set_mode": (_int, [_board_p, ctypes.c_char, _uint, _int, _int, _ubyte_p]),
    "tav_gpio_get_config": (_int, [_board_p, ctypes.c_char, _uint, ctypes.POINTER(_int), _ubyte_p]),
}

_lock = threading.Lock()
_library: Optional[ctypes.CDLL] = None


def _not_found(name: str, reason: str) -> LibraryNotFoundError:
    if os.environ.get(ENVIRONMENT_VARIABLE):
        hint = f"check {ENVIRONMENT_VARIABLE}, or unset it to use the installed {LIBRARY_NAME}"
    else:
        hint = (
            f"install the libtav runtime (Debian package libtav1); after `cmake --install` to a "
            f"prefix such as /usr/local, run `sudo ldconfig` so that the loader finds {LIBRARY_NAME}; "
            f"or set {ENVIRONMENT_VARIABLE}=/path/to/{LIBRARY_NAME}"
        )
    return LibraryNotFoundError(f"cannot load {name}: {reason}; {hint}")


def _load() -> ctypes.CDLL:
    name = os.environ.get(ENVIRONMENT_VARIABLE) or LIBRARY_NAME
    try:
        library = ctypes.CDLL(name)
    except OSError as e:
        raise _not_found(name, str(e)) from None
    for function, (restype, argtypes) in _PROTOTYPES.items():
        try:
            f = getattr(library, function)
        except AttributeError:
            raise _not_found(
                name, f"it has no {function}() (this package needs libtav 1.4 or later)"
            ) from None
        f.restype = restype
        f.argtypes = argtypes
    return library


def lib() -> ctypes.CDLL:
    """The loaded library, loaded on first use (so `import tav` never fails)."""
    global _library
    library = _library
    if library is None:
        with _lock:
            if _library is None:
                _library = _load()
            library = _library
    return library


def strerror(code: int) -> str:
    text: Optional[bytes] = lib().tav_strerror(code)
    return text.decode("utf-8", "replace") if text else f"code {code}"


def errno_of(code: int, board_code: int = 0) -> int:
    """The errno of a result (and of the board's code for EBOARD), from the
    library's one table, which tav-i2cdev uses too."""
    return int(lib().tav_errno(code, board_code))


def board_code_name(board_code: int) -> str:
    text: Optional[bytes] = lib().tav_board_code_name(board_code)
    return text.decode("ascii", "replace") if text else "UNKNOWN"


def version() -> str:
    text: Optional[bytes] = lib().tav_version()
    return text.decode("ascii", "replace") if text else ""
