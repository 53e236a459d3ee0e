#!/usr/bin/env python3
"""Lists the attached boards and pings each, through libtav with ctypes.

    python3 examples/ping.py [PATH/TO/libtav.so.1]

Under tav-sim it sees virtual boards: tav-sim --boards 2 -- python3 examples/ping.py
"""
import ctypes
import sys

lib = ctypes.CDLL(sys.argv[1] if len(sys.argv) > 1 else "libtav.so.1")
lib.TAV_GetResultText.restype = ctypes.c_char_p

count = lib.TAV_ScanAvailableUsbConnection(0)
if count <= 0:
    print("no board attached")
    sys.exit(1)

failures = 0
for position in range(1, count + 1):
    serial = ctypes.create_unicode_buffer(32)
    if lib.TAV_GetSerialNumber(position, serial, 31) != 0:
        continue
    handle = ctypes.c_void_p()
    if lib.TAV_CommunicationInit_withSerial(serial, ctypes.byref(handle)) != 0:
        print(f"{serial.value}: cannot open")
        failures += 1
        continue
    result = lib.TAV_CheckTargetReady()
    version = ctypes.create_string_buffer(32)
    lib.TAV_GetFirmwareVersion(version, 31)
    text = "PONG" if result == 0 else lib.TAV_GetResultText(result).decode()
    print(f"{serial.value}: {text}, firmware {version.value.decode()}")
    failures += result != 0
    lib.TAV_CommunicationClose(handle)
sys.exit(1 if failures else 0)
