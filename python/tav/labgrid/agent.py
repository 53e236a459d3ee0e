# SPDX-License-Identifier: MIT
"""The board operations of the labgrid drivers, on the host the board is on.

Local boards run these functions in the driver's own process; a board
exported by another host runs them there, in labgrid's agent (this file's
source is loaded into it, so it imports nothing of labgrid and keeps to
plain JSON values: bytes travel as base85 text).

One tav.Board per board path is shared by every driver that uses the board
(the board admits a single opener), counted by open()/close(). A board
that failed with UnpluggedError is closed at once, so that a replugged
board (a new node, the same serial) can be opened again by the next call.

Every function returns {"result": value} or {"error": class name,
"message": text, "holder": pid or None, "board_code": code or None}: the
agent would otherwise pass only the exception's repr, and the driver needs
to tell an unplugged board from one held by another process, and a missing
pin or port from another board error.
"""

import base64

import tav

_boards = {}  # path -> {"board": tav.Board or None, "serial": str, "users": int}


def _find(path):
    entry = _boards.get(path)
    if entry is None:
        # A board that was replugged and opened again by its serial is at
        # a new node, which a driver activated since then knows it by.
        for other in _boards.values():
            if other["board"] is not None and other["board"].path == path:
                _boards[path] = entry = other
                break
    return entry


def _open_entry(path):
    entry = _find(path)
    if entry is None:
        board = tav.Board(path=path)
        entry = {"board": board, "serial": board.serial, "users": 0}
        _boards[path] = entry
    elif entry["board"] is None:
        # Unplugged before: the replugged board has a new node.
        entry["board"] = tav.Board(entry["serial"])
    return entry


def _guarded(function):
    def call(path, *args):
        try:
            return {"result": function(path, *args)}
        except (ValueError, TypeError) as e:
            # A bad argument (tav's own argument errors are ValueErrors too):
            # the driver raises it as such.
            kind = "TypeError" if isinstance(e, TypeError) else "ValueError"
            return {"error": kind, "message": str(e), "holder": None}
        except tav.Error as e:
            entry = _boards.get(path)
            if isinstance(e, tav.UnpluggedError) and entry is not None and entry["board"] is not None:
                entry["board"].close()
                entry["board"] = None
            return {
                "error": type(e).__name__,
                "message": str(e),
                "holder": getattr(e, "holder", None),
                "board_code": e.board_code,
            }

    call.__name__ = function.__name__
    return call


def _board(path):
    return _open_entry(path)["board"]


@_guarded
def handle_open(path):
    entry = _open_entry(path)
    entry["users"] += 1
    return entry["serial"]


def handle_close(path):
    entry = _boards.get(path)
    if entry is None:
        return {"result": None}
    entry["users"] -= 1
    if entry["users"] <= 0:
        for key in [k for k, v in _boards.items() if v is entry]:
            del _boards[key]
        if entry["board"] is not None:
            entry["board"].close()
    return {"result": None}


@_guarded
def handle_pin_check(path, port, pin):
    _board(path).gpio[port][pin].config()


@_guarded
def handle_pin_set(path, port, pin, level):
    _board(path).gpio[port][pin].set_mode(tav.PinMode.OUTPUT1, 1 if level else 0)


@_guarded
def handle_pin_get(path, port, pin):
    return _board(path).gpio[port][pin].config().value


@_guarded
def handle_i2c_scan(path, port):
    return _board(path).i2c[port].scan()


@_guarded
def handle_i2c_read(path, port, address, register, length, register_length):
    data = _board(path).i2c[port].read(address, register, length, register_length=register_length)
    return base64.b85encode(data).decode("ascii")


@_guarded
def handle_i2c_write(path, port, address, register, data, register_length):
    _board(path).i2c[port].write(address, register, base64.b85decode(data), register_length=register_length)


methods = {
    "open": handle_open,
    "close": handle_close,
    "pin_check": handle_pin_check,
    "pin_set": handle_pin_set,
    "pin_get": handle_pin_get,
    "i2c_scan": handle_i2c_scan,
    "i2c_read": handle_i2c_read,
    "i2c_write": handle_i2c_write,
}
