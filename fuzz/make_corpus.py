#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the seed corpora of the fuzz targets and the kept reproducers of
fuzz_exchanges.

Run from anywhere: python3 fuzz/make_corpus.py. Rewrites fuzz/corpus/*/seed-*
and fuzz/regressions/fuzz_exchanges/*. The layouts are those described at the
top of fuzz_commands.cpp, fuzz_reply_parsing.cpp and exchanges/exchanges.h; a
seed of fuzz_exchanges is a sequence of steps, each one length-prefixed part.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def command_seeds():
    """fuzz_commands: real replies of each command."""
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
    return COMMAND_SEEDS


def reply_seeds():
    """fuzz_reply_parsing: 8 parameter bytes, then the reply."""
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
    return REPLY_SEEDS


def exchange_files():
    """fuzz_exchanges: its seeds and its kept reproducers."""
    # Operations, in the order of exchanges/calls.cpp (Op).
    (PING, FW, HW, IDENTIFY, RESET, LED, CUSTOM, SCAN, FREQ, READ_TEXT, READ_BLOCK,
     WRITE_TEXT, WRITE_BLOCK, GPIO_WRITE1, GPIO_READ1, GPIO_PWM, GPIO_WRITE2,
     GPIO_READ2, GPIO_CONFIG) = range(19)

    # Step flags.
    STRAYS, INTERRUPT, TIMEOUT, IDLE, UNPLUG, REPLUG, CHECKED = 1, 2, 4, 8, 16, 32, 64

    # Reply shapes and delays of a fault.
    (INTACT, FAILURE, LACKING, BAD_STATUS, TRUNCATED, REPLACED, INSERTED, NO_REPLY,
     UNPLUG_AT) = range(9)
    PROMPT, WITHIN, LATE, TRICKLE = range(4)
    DUP, EINTR = 0x40, 0x80
    # An intact reply with a late extra, readable once the host writes again.
    (LATE_COPY_OF_LAST, LATE_COPY_OF_EARLIER, LATE_PONG, LATE_JUNK, LATE_PARTIAL, LATE_FAILURE,
     LATE_FOREIGN) = range(9, 16)
    # The handle API's operations.
    HANDLE = 19

    def fault(shape=INTACT, delay=PROMPT, extra=0, amount=0, p1=0, p2=0):
        return bytes([shape | delay << 4 | extra, amount, p1, p2])

    # Version texts of a replugged board (kBoardTexts): distinct, equal, a
    # firmware text of a GPIO read's shape, one starting like a PONG, one of a raw
    # reply's shape, long ones.
    TEXTS_DISTINCT, TEXTS_EQUAL, TEXTS_GPIO_SHAPED, TEXTS_PONG_LIKE, TEXTS_RAW_SHAPED, TEXTS_LONG = range(6)

    def step(op, first=fault(), later=fault(), flags=0, texts=None, timeout=None, idle=None, strays=(),
             interrupts=None, checked=None, args=b""):
        if texts is not None:
            flags |= REPLUG
        out = bytes([op, flags]) + first + later
        if flags & REPLUG:
            out += bytes([texts or 0])
        if flags & TIMEOUT:
            out += bytes([timeout - 1])
        if flags & IDLE:
            out += bytes([idle])
        if flags & STRAYS:
            out += bytes([len(strays) - 1]) + b"".join(bytes(s) for s in strays)
        if flags & INTERRUPT:
            out += bytes([interrupts])
        if checked is not None:
            flags |= CHECKED
            out = out[:1] + bytes([flags]) + out[2:] + bytes([1 if checked else 0])
        out = (out + args)[:255]
        return bytes([len(out)]) + out

    def read_args(port=0, address=0x50, reg_length=1, reg=0x10, length=4):
        return bytes([port, address, reg_length]) + (struct.pack("<H", reg) if reg_length else b"") + \
            bytes([length]) + bytes(range(1, 200))

    def each_command():
        # One input holds at most 16 steps.
        return b"".join(step(op, args=bytes(range(7, 60))) for op in range(16))

    SEEDS = {
        "every-command": each_command(),
        "gpio-modes": b"".join(step(op, args=bytes(range(9, 60))) for op in (GPIO_WRITE2, GPIO_READ2, GPIO_CONFIG)),
        "late-reply-then-version": step(FW, fault(delay=LATE, amount=40), flags=TIMEOUT, timeout=5)
        + step(HW) + step(GPIO_READ1),
        "late-reply-arrives-in-resync": step(READ_TEXT, fault(delay=LATE, amount=10), args=read_args())
        + step(FW, fault(delay=WITHIN, amount=200)) + step(FW),
        "stray-pong-before-command": step(FW, flags=STRAYS, strays=[(2, 0)]) + step(HW),
        "stray-duplicate-before-command": step(GPIO_READ1) + step(GPIO_READ1, flags=STRAYS, strays=[(0, 0)]),
        "strays-of-every-kind": step(SCAN, flags=STRAYS, strays=[(k, 0x0A) for k in (1, 4, 5)])
        + step(CUSTOM, flags=STRAYS, strays=[(k, 7) for k in (6, 7, 8)]),
        "interrupted-waits": step(FW, fault(extra=EINTR, p2=3), flags=INTERRUPT, interrupts=5) + step(HW),
        "truncated-block-read": step(READ_BLOCK, fault(TRUNCATED, p2=0), args=read_args(length=0x85))
        + step(FW) + step(READ_BLOCK, args=read_args(length=0x85)),
        "malformed-first-report": step(FW, fault(REPLACED, p1=4)) + step(FW),
        "malformed-inserted": step(READ_BLOCK, fault(INSERTED, p1=0, p2=2), args=read_args(length=0x90))
        + step(PING),
        "failure-codes": b"".join(step(WRITE_TEXT, fault(FAILURE, p1=k), args=read_args()) for k in range(9)),
        "lacking-replies": b"".join(step(op, fault(LACKING, p1=k)) for op in (FW, SCAN, READ_TEXT, GPIO_READ1,
                                                                              GPIO_CONFIG) for k in range(3)),
        # Replies one byte short of what they announce, ending in their newline.
        "scan-one-address-short": step(SCAN, fault(LACKING, p1=1), args=bytes([0, 1, 3, 0x10, 1]))
        + step(19 + SCAN, later=fault(LACKING, p1=1), args=bytes([0, 1, 3, 0x10, 1])),
        "block-read-one-byte-short": step(READ_BLOCK, fault(LACKING, p1=2), args=read_args(length=0))
        + step(19 + READ_BLOCK, later=fault(LACKING, p1=2), args=read_args(length=0)),
        "handle-api": b"".join(step(19 + op, args=bytes(range(3, 50))) for op in range(10)),
        "handle-api-gpio": b"".join(step(19 + op, args=bytes(range(3, 50))) for op in range(10, 19)),
        # A malformed copy of a PONG before the PONG itself, which comes a little later.
        "malformed-copy-before-pong": step(PING, fault(INSERTED, TRICKLE, amount=40, p1=4, p2=0)) + step(HW),
        "bad-status": step(IDENTIFY, fault(BAD_STATUS, p1=1)) + step(RESET),
        "no-reply-then-ping": step(LED, fault(NO_REPLY)) + step(PING) + step(LED),
        "lost-pong": step(FW, fault(delay=LATE), fault(NO_REPLY)) + step(FW, fault(NO_REPLY)) + step(FW)
        + step(FW, flags=IDLE, idle=255),
        "duplicated-pong": step(FW, fault(delay=LATE)) + step(FW, fault(extra=DUP)) + step(FW),
        "trickling-reply": step(READ_BLOCK, fault(delay=TRICKLE, amount=40), flags=TIMEOUT, timeout=2,
                                args=read_args(length=0xFF)) + step(FW),
        "unplug-and-replug": step(WRITE_BLOCK, fault(UNPLUG_AT), args=read_args(length=0x83)) + step(FW)
        + step(FW, flags=REPLUG) + step(FW),
        "unplug-before": step(PING, flags=UNPLUG) + step(GPIO_WRITE1) + step(PING, flags=REPLUG),
        # Boards whose version texts collide with other replies: learned as
        # markers, they must never pass for a GPIO read's, a raw reply or a PONG.
        "texts-of-every-board": b"".join(step(HANDLE + op, texts=t, checked=t % 2 == 0, args=bytes(range(3, 40)))
                                         for t in range(6) for op in (FW, HW))[:4000],
        "checked-gpio-shaped-firmware": step(HANDLE + PING, texts=TEXTS_GPIO_SHAPED, checked=True)
        + step(HANDLE + GPIO_READ1, fault(LATE_COPY_OF_LAST)) + step(HANDLE + FW, later=fault(LATE_COPY_OF_LAST))
        + step(HANDLE + GPIO_READ1) + step(HANDLE + GPIO_READ1, checked=False) + step(HANDLE + FW),
        "checked-raw-shaped-firmware": step(HANDLE + PING, texts=TEXTS_RAW_SHAPED, checked=True)
        + step(HANDLE + CUSTOM, later=fault(LATE_COPY_OF_EARLIER)) + step(HANDLE + FW) + step(HANDLE + CUSTOM),
        "equal-version-texts": step(HANDLE + FW, texts=TEXTS_EQUAL, checked=True) + step(HANDLE + HW)
        + step(HANDLE + GPIO_READ1, fault(NO_REPLY)) + step(HANDLE + HW) + step(HANDLE + FW, checked=False),
        "pong-like-firmware": step(FW, texts=TEXTS_PONG_LIKE) + step(PING, fault(LATE_PONG)) + step(FW)
        + step(HANDLE + FW, texts=TEXTS_PONG_LIKE) + step(HANDLE + PING, fault(NO_REPLY)) + step(HANDLE + FW),
        # Faults stop: from the second quiet call on, every call succeeds.
        "recovers-after-faults": step(HANDLE + GPIO_READ1, fault(delay=LATE, amount=200), checked=True)
        + step(HANDLE + FW, later=fault(LATE_PONG)) + step(HANDLE + GPIO_READ1) + step(HANDLE + GPIO_READ1)
        + step(HANDLE + HW) + step(HANDLE + SCAN),
        "idle-lets-late-reply-arrive": step(SCAN, fault(delay=LATE, amount=200), args=bytes([0, 11, 200, 0, 1]))
        + step(SCAN, flags=IDLE, idle=200),
        "long-reads-and-writes": step(READ_BLOCK, args=read_args(length=0xFF))
        + step(WRITE_BLOCK, args=read_args(length=0xFF)),
        # Checked mode: a presence check behind every command.
        "checked-every-command": step(HANDLE + PING, checked=True)
        + b"".join(step(HANDLE + op, args=bytes(range(5, 50))) for op in range(1, 19))[:4000],
        # A copy of the PONG behind each reply, one frame late: readable only
        # once the next version read is written, and of a version reply's shape
        # when it is a copy of the reply itself.
        "checked-alternating-frame-late-copies": step(HANDLE + FW, later=fault(LATE_COPY_OF_LAST), checked=True)
        + step(HANDLE + HW, later=fault(LATE_COPY_OF_EARLIER, p1=1)) + step(HANDLE + FW, later=fault(LATE_COPY_OF_LAST))
        + step(HANDLE + HW, later=fault(LATE_COPY_OF_EARLIER, p1=1)) + step(HANDLE + FW),
        # A late copy of the reply comes between the reply and the PONG.
        "checked-late-copy-before-pong": step(HANDLE + GPIO_READ1, fault(LATE_COPY_OF_LAST), checked=True)
        + step(HANDLE + GPIO_READ1),
        "checked-late-pong-for-a-command": step(HANDLE + FW, later=fault(LATE_PONG), checked=True)
        + step(HANDLE + IDENTIFY) + step(HANDLE + PING, later=fault(LATE_PONG)) + step(HANDLE + PING),
        # A stray forces a re-synchronisation, whose PONG has a late partial
        # report behind it: the next reply continues it.
        "checked-late-partial-continued": step(HANDLE + CUSTOM, fault(LATE_PARTIAL, p1=0x8E), flags=STRAYS,
                                               strays=[(1, 3)], checked=True, args=bytes([4, 5, 6, 20]))
        + step(HANDLE + FW, flags=STRAYS, strays=[(1, 3)], first=fault(LATE_PARTIAL)),
        # A command never answered, a late foreign reply where its reply would be.
        "checked-never-answered": step(HANDLE + PING, checked=True) + step(HANDLE + CUSTOM, later=fault(LATE_FOREIGN))
        + step(HANDLE + WRITE_BLOCK, fault(NO_REPLY), args=read_args(length=0x83)) + step(HANDLE + FW),
        "checked-late-block-copies": step(HANDLE + READ_BLOCK, later=fault(LATE_COPY_OF_EARLIER, p1=1), checked=True,
                                          args=read_args(length=0x85))
        + step(HANDLE + READ_BLOCK, args=read_args(length=0x85)) + step(HANDLE + SCAN),
        "checked-on-and-off": step(HANDLE + FW, later=fault(LATE_JUNK, p1=7), checked=True)
        + step(HANDLE + HW, checked=False) + step(HANDLE + HW, later=fault(LATE_FAILURE, p1=0))
        + step(HANDLE + GPIO_CONFIG, checked=True),
        # Default mode: a late copy of the reply is taken by the next call; one of
        # another shape does not fit it, and the call after re-synchronises.
        "default-late-copy-then-misfit": step(HANDLE + FW, fault(LATE_COPY_OF_LAST)) + step(HANDLE + GPIO_READ1)
        + step(HANDLE + FW),
        "default-late-copy-same-shape": step(HANDLE + PING) + step(HANDLE + FW, fault(LATE_COPY_OF_LAST))
        + step(HANDLE + HW) + step(HANDLE + FW) + step(HANDLE + HW, flags=IDLE, idle=40),
        "flat-late-copy-then-misfit": step(FW, fault(LATE_COPY_OF_LAST)) + step(GPIO_READ1) + step(HW)
        + step(SCAN, fault(LATE_COPY_OF_LAST)) + step(READ_TEXT, args=read_args()) + step(FW),
        "flat-late-pong-before-identify": step(PING, fault(LATE_PONG)) + step(IDENTIFY) + step(RESET)
        + step(FW, fault(LATE_PONG)) + step(LED),
        "late-extras-of-every-kind": b"".join(step(HANDLE * (k % 2) + FW, fault(k, p1=k)) for k in range(9, 16))
        + step(FW),
    }

    # Kept reproducers: each is a case the oracles once got wrong or the library
    # once failed, named for what it holds.
    REGRESSIONS = {
        # The handle closed at the end of one input leaves answers owed to its
        # node, whose path the next input's board may have: the next input must
        # start owing nothing (this fails only behind another input).
        "next-input-owes-nothing-of-the-last": bytes.fromhex(
            "12192e0d010301040506140d14010d00000000000000000103"),
        # A text reply that lost its line end, continued by its check's PONG:
        # one report that starts another reply, so checked mode fails the call.
        "checked-raw-reply-continued-by-its-check": step(HANDLE + PING, checked=True)
        + step(HANDLE + CUSTOM, fault(TRUNCATED), args=bytes([3, 1, 2, 3, 5]))
        + step(HANDLE + CUSTOM, args=bytes([3, 1, 2, 3, 5])),
        "checked-gpio-reply-continued-by-its-check": step(HANDLE + PING, checked=True)
        + step(HANDLE + GPIO_READ1, fault(TRUNCATED)) + step(HANDLE + GPIO_READ1),
        # A block reply that lost its last report, continued by its check's
        # answer (and a copy of it): the line end falls where the announced
        # length does not put it, so the call fails.
        "checked-truncated-block-reply-continued-by-its-check": step(HANDLE + PING, checked=True)
        + step(HANDLE + READ_BLOCK, fault(TRUNCATED, p2=1), later=fault(extra=DUP), args=read_args(length=0x85))
        + step(HANDLE + READ_BLOCK, args=read_args(length=0x85)),
        # A command never answered: the check's answer comes where its reply
        # belongs, the call fails, and the calls after it recover.
        "checked-unanswered-command-owes-its-check": step(HANDLE + PING, checked=True)
        + step(HANDLE + GPIO_READ1, fault(NO_REPLY)) + step(HANDLE + GPIO_READ1) + step(HANDLE + GPIO_READ1)
        + step(HANDLE + GPIO_CONFIG),
        # A late PONG ahead of a default-mode reply, of the last run's kind: passed
        # over without marking the stream.
        "default-late-pong-of-the-last-runs-kind": step(PING, fault(LATE_PONG)) + step(PING) + step(IDENTIFY)
        + step(RESET) + step(FW, fault(LATE_PONG)) + step(LED) + step(PING),
    }
    return SEEDS, REGRESSIONS


def write(folder, files, prefix, clear=True):
    """Writes the files into folder; with clear, first removes the files of
    the prefix that an earlier run wrote."""
    os.makedirs(folder, exist_ok=True)
    for name in os.listdir(folder) if clear else ():
        if name.startswith(prefix):
            os.remove(os.path.join(folder, name))
    for name, data in files.items():
        with open(os.path.join(folder, prefix + name), "wb") as f:
            f.write(data)



write(os.path.join(HERE, "corpus", "fuzz_commands"), command_seeds(), "seed-")
write(os.path.join(HERE, "corpus", "fuzz_reply_parsing"), reply_seeds(), "seed-")
EXCHANGE_SEEDS, EXCHANGE_REGRESSIONS = exchange_files()
write(os.path.join(HERE, "corpus", "fuzz_exchanges"), EXCHANGE_SEEDS, "seed-")
# The regressions folder also keeps reproducers the fuzzer found, which no
# writer makes: only the written ones are replaced.
write(os.path.join(HERE, "regressions", "fuzz_exchanges"), EXCHANGE_REGRESSIONS, "", clear=False)
