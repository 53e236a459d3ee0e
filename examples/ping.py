#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Lists the attached boards and pings each, through libtav's C handle API
with bare ctypes (the tav package does this for you; this shows the C API).

    python3 examples/ping.py [PATH/TO/libtav.so.1]

Under tav-sim it sees virtual boards: tav-sim --boards 2 -- python3 examples/ping.py
"""
import ctypes
import sys

TEXT = 256


class BoardInfo(ctypes.Structure):
    _fields_ = [
        ("serial", ctypes.c_char * TEXT),
        ("path", ctypes.c_char * TEXT),
        ("manufacturer", ctypes.c_char * TEXT),
        ("product", ctypes.c_char * TEXT),
        ("release", ctypes.c_ushort),
        ("interface_number", ctypes.c_int),
        ("serial_cut", ctypes.c_int),
    ]


lib = ctypes.CDLL(sys.argv[1] if len(sys.argv) > 1 else "libtav.so.1")
board_p = ctypes.c_void_p
lib.tav_strerror.argtypes = [ctypes.c_int]
lib.tav_strerror.restype = ctypes.c_char_p
lib.tav_board_list.argtypes = [ctypes.POINTER(BoardInfo), ctypes.c_int]
lib.tav_board_open_path.argtypes = [ctypes.c_char_p, ctypes.POINTER(board_p)]
lib.tav_board_close.argtypes = [board_p]
lib.tav_board_close.restype = None
lib.tav_ping.argtypes = [board_p]
lib.tav_firmware_version.argtypes = [board_p, ctypes.c_char_p, ctypes.c_size_t]

boards = (BoardInfo * 16)()
count = lib.tav_board_list(boards, len(boards))
if count <= 0:
    print("no board attached" if count == 0 else lib.tav_strerror(count).decode())
    sys.exit(1)

failures = 0
for info in boards[: min(count, len(boards))]:
    serial = info.serial.decode()
    board = board_p()
    result = lib.tav_board_open_path(info.path, ctypes.byref(board))
    if result != 0:
        print(f"{serial}: cannot open: {lib.tav_strerror(result).decode()}")
        failures += 1
        continue
    try:
        result = lib.tav_ping(board)
        version = ctypes.create_string_buffer(32)
        lib.tav_firmware_version(board, version, len(version))
        text = "PONG" if result == 0 else lib.tav_strerror(result).decode()
        print(f"{serial}: {text}, firmware {version.value.decode()}")
        failures += result != 0
    finally:
        lib.tav_board_close(board)
sys.exit(1 if failures else 0)
