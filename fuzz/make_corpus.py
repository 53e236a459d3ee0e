#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets: real replies of each command.

Run from anywhere: python3 fuzz/make_corpus.py. Rewrites fuzz/corpus/*/seed-*.
The layouts are those described at the top of fuzz_reply_parsing.cpp and
fuzz_commands.cpp.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

# Exports, in the order of fuzz_commands.cpp.
(PING, FW, HW, IDENTIFY, RESET, LED, CUSTOM, SCAN, FREQ, I2C_READ, I2C_WRITE,
 GPIO_WRITE1, GPIO_READ1, GPIO_PWM, GPIO_WRITE2, GPIO_READ2, GPIO_CONFIG) = range(17)

BUSY, FAIL_WRITE, FAIL_READ, STALE, NO_MESSAGE, VERBOSE = 1, 2, 4, 8, 16, 32
LENGTH, REPORT_ID, EMPTY_POLLS, APPEND, NEWLINE = range(5)


def step(export, args=(), reply=b"", flags=0, tweaks=()):
    args = list(args) + [0] * (6 - len(args))
    out = bytes([export, flags]) + struct.pack("<6I", *[a & 0xFFFFFFFF for a in args])
    out += struct.pack("<H", len(reply)) + reply
    out += bytes([len(tweaks)]) + b"".join(bytes(t) for t in tweaks)
    return out


def port(letter):
    return ord(letter)


def block_reply(data):
    return b"<1|" + struct.pack(">H", len(data)) + data + b"\n"


def scan_reply(addresses):
    return b"<1|" + bytes([len(addresses)]) + b"|" + bytes(addresses) + b"\n"


COMMAND_SEEDS = {
    "ping": step(PING, reply=b"<1|PONG\n"),
    "ping-extra-field": step(PING, reply=b"<1|PONG|1\n"),
    "ping-lower": step(PING, reply=b"<1|pong\n"),
    "ping-failure": step(PING, reply=b"<0|7|not ready\n"),
    "ping-no-field": step(PING, reply=b"<1\n"),
    "ping-long-field": step(PING, reply=b"<1|" + b"P" * 40 + b"\n"),
    "firmware": step(FW, [31], b"<1|1.0.0\n"),
    "firmware-too-long": step(FW, [4], b"<1|1.0.0\n"),
    "firmware-empty": step(FW, [0], b"<1|\n"),
    "firmware-31": step(FW, [31], b"<1|" + b"9" * 31 + b"\n"),
    "firmware-failure": step(FW, [31], b"<0|3|no\n"),
    "hardware": step(HW, [16], b"<1|HW-B\n"),
    "identify": step(IDENTIFY, reply=b"<1\n"),
    "identify-failure": step(IDENTIFY, reply=b"<0\n"),
    "reset": step(RESET, reply=b"<1X\n"),
    "led": step(LED, [3], b"<1\n"),
    "custom": step(CUSTOM, [3, 0x3E], b"<1|OK\n"),
    "custom-failure": step(CUSTOM, [5, 0x3E], b"<0|5|refused\n"),
    "custom-long-command": step(CUSTOM, [100, 1], b"<1|" + b"r" * 90 + b"\n"),
    "custom-too-long": step(CUSTOM, [4100]),
    "scan": step(SCAN, [0, 10 + 16], scan_reply([0x50, 0x0A, 0x68])),
    "scan-empty": step(SCAN, [0, 10 + 16], scan_reply([])),
    "scan-over-capacity": step(SCAN, [0, 10 + 3], scan_reply([1, 2, 3, 4, 5])),
    "scan-capacity-0": step(SCAN, [0, 10], scan_reply([0x20, 0x21])),
    "scan-many": step(SCAN, [1, 10 + 128], scan_reply(list(range(0x08, 0x08 + 100)))),
    "scan-no-separator": step(SCAN, [0, 20], b"<1|\x03X\x50\x51\x52\n"),
    "scan-failure": step(SCAN, [0, 20], b"<0|1F|no device\n"),
    "frequency": step(FREQ, [1, 400000], b"<1\n"),
    "frequency-failure": step(FREQ, [0, 100000], b"<0|5|bad clock\n"),
    "i2c-read-text": step(I2C_READ, [0, 0x50, 0x10, 1, 4], b"<1|AB|CD|01|2\n"),
    "i2c-read-text-short": step(I2C_READ, [0, 0x50, 0x10, 1, 4], b"<1|AB|CD\n"),
    "i2c-read-text-trailing-bar": step(I2C_READ, [0, 0x50, 0x10, 1, 2], b"<1|7F|\n"),
    "i2c-read-failure": step(I2C_READ, [0, 0x50, 0x10, 1, 4], b"<0|1F|no device\n"),
    "i2c-read-block": step(I2C_READ, [0, 0x50, 0x100, 2, 32],
                           block_reply(bytes((i * 5) & 0xFF for i in range(16)) + b"\n\n")),
    "i2c-read-block-newlines": step(I2C_READ, [0, 0x50, 0, 2, 200],
                                    block_reply(bytes([0x0A] * 70 + list(range(130))))),
    "i2c-read-block-over": step(I2C_READ, [0, 0x50, 0, 2, 32], block_reply(bytes(33))),
    "i2c-read-block-max": step(I2C_READ, [0, 0x50, 0, 2, 4089], block_reply(bytes([0x0A]) * 4089)),
    "i2c-read-too-long": step(I2C_READ, [0, 0x50, 0, 2, 4090]),
    "i2c-read-width": step(I2C_READ, [0, 0x50, 0, 1, 4, 33]),
    "i2c-write-text": step(I2C_WRITE, [1, 0x68, 0x6B, 1, 2], b"<1\n"),
    "i2c-write-block": step(I2C_WRITE, [0, 0x50, 0, 2, 200], b"<1\n"),
    "i2c-write-failure": step(I2C_WRITE, [0, 0x50, 0, 2, 20], b"<0|" + b"0" * 70 + b"1E|nak\n"),
    "i2c-write-empty": step(I2C_WRITE, [0, 0x50, 0, 1, 0]),
    "gpio-write1": step(GPIO_WRITE1, [port("B"), 3, 1], b"<1\n"),
    "gpio-write1-failure": step(GPIO_WRITE1, [port("B"), 3, 1], b"<0|1F|bad pin\n"),
    "gpio-read1": step(GPIO_READ1, [port("A"), 0x12], b"<1|2A|\n"),
    "gpio-read1-empty": step(GPIO_READ1, [port("A"), 0x12], b"<1|\n"),
    "gpio-read1-long": step(GPIO_READ1, [port("A"), 1], b"<1|" + b"F" * 32 + b"\n"),
    "gpio-pwm": step(GPIO_PWM, [port("C"), 7, 1, 1000, 50], b"<1\n"),
    "gpio-write2": step(GPIO_WRITE2, [port("B"), 3, 1, 11], b"<1\n"),
    "gpio-read2": step(GPIO_READ2, [port("D"), 0x10, 0, 21], b"<1|1\n"),
    "gpio-config": step(GPIO_CONFIG, [port("A"), 5], b"<1|O3|1|\n"),
    "gpio-config-input": step(GPIO_CONFIG, [port("A"), 5], b"<1|I4|0|\n"),
    "gpio-config-analog": step(GPIO_CONFIG, [port("A"), 5], b"<1|A7|1|\n"),
    "gpio-config-short-mode": step(GPIO_CONFIG, [port("A"), 5], b"<1|-|1|\n"),
    "gpio-config-no-value": step(GPIO_CONFIG, [port("A"), 5], b"<1|O1|\n"),
    "gpio-config-long-value": step(GPIO_CONFIG, [port("H"), 5], b"<1|O1|" + b"F" * 32 + b"\n"),
    "gpio-config-failure": step(GPIO_CONFIG, [port("A"), 5], b"<0|" + b"A" * 100 + b"|x\n"),
    # Transport faults.
    "report-63": step(PING, reply=b"<1|PONG\n", tweaks=[(0, LENGTH, 63)]),
    "report-65": step(PING, reply=b"<1|PONG\n", tweaks=[(0, LENGTH, 65)]),
    "report-id-2": step(FW, [31], b"<1|1.0.0\n", tweaks=[(0, REPORT_ID, 2)]),
    "empty-polls": step(PING, reply=b"<1|PONG\n", tweaks=[(0, EMPTY_POLLS, 2)]),
    "no-reply": step(PING),
    "timeout-mid-reply": step(CUSTOM, [3], b"<1|" + b"x" * 100 + b"\n", tweaks=[(1, EMPTY_POLLS, 4)])
                         + step(PING, reply=b"<1|PONG\n"),
    "flood": step(CUSTOM, [3], b"<1|", tweaks=[(ord("A"), APPEND, 70), (69, NEWLINE, 5)]),
    "flood-endless": step(PING, reply=b"<", tweaks=[(ord("A"), APPEND, 255), (ord("B"), APPEND, 255)]),
    "stale-reply": step(PING, reply=b"<1|" + b"s" * 80 + b"\n", flags=STALE) + step(PING, reply=b"<1|PONG\n"),
    "fail-write": step(GPIO_WRITE1, [port("B"), 3, 1], b"<1\n", flags=FAIL_WRITE)
                  + step(I2C_WRITE, [0, 0x50, 0, 2, 20], b"<1\n", flags=FAIL_WRITE)
                  + step(PING, reply=b"<1|PONG\n"),
    "fail-read": step(I2C_READ, [0, 0x50, 0, 2, 32], b"<1\n", flags=FAIL_READ),
    "busy": step(GPIO_CONFIG, [port("A"), 5], b"<1|O3|1|\n", flags=BUSY) + step(PING, reply=b"<1|PONG\n"),
    "verbose": step(I2C_READ, [0, 0x50, 0, 2, 4], b"<0|2|x\n", flags=VERBOSE)
               + step(I2C_READ, [0, 0x50, 0, 2, 4], b"<0|2|x\n", flags=NO_MESSAGE),
}

# fuzz_reply_parsing: 8 parameter bytes, then the reply.
def parse_seed(reply, start=3, capacity=32, position=5, code=0, flags=0):
    return struct.pack("<HHHBB", start, capacity - 1, position, code, flags) + reply

REPLY_SEEDS = {
    "pong": parse_seed(b"<1|PONG\n"),
    "version": parse_seed(b"<1|1.0.0\n"),
    "failure": parse_seed(b"<0|1F|no device\n", position=5, code=0),
    "failure-empty-code": parse_seed(b"<0||msg\n", position=3, code=1),
    "failure-newline-code": parse_seed(b"<0|1A\n", position=5, code=1),
    "failure-long-code": parse_seed(b"<0|" + b"1" * 70 + b"|m\n", code=0),
    "failure-no-bar": parse_seed(b"<0\n", flags=2),
    "hex": parse_seed(b"<0| -0x1A|\n"),
    "hex-overflow": parse_seed(b"<0|123456789|\n"),
    "scan": parse_seed(b"<1|\x03|\x50\x0A\x68\n"),
    "block": parse_seed(b"<1|\x00\x05\x0A\x0A\x01|\x7C\n"),
    "config": parse_seed(b"<1|O3|1|\n", start=6),
    "fields": parse_seed(b"<1|0A|0B|\n"),
    "full-buffer": parse_seed(b"<0|1|" + b"m" * 4090, position=4094, flags=1),
    "end-of-buffer": parse_seed(b"<1|" + b"z" * 4092, start=4000, capacity=200),
}


def write(target, seeds):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    for name in os.listdir(folder):
        if name.startswith("seed-"):
            os.remove(os.path.join(folder, name))
    for name, data in seeds.items():
        with open(os.path.join(folder, "seed-" + name), "wb") as f:
            f.write(data)


write("fuzz_commands", COMMAND_SEEDS)
write("fuzz_reply_parsing", REPLY_SEEDS)
