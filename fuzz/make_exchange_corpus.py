#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_exchanges and its kept reproducers.

Run from anywhere: python3 fuzz/make_exchange_corpus.py. Rewrites
fuzz/corpus/fuzz_exchanges/seed-* and fuzz/regressions/fuzz_exchanges/*. The
layout is the one described at the top of exchanges/exchanges.h; each step is
one length-prefixed part.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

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


def write(folder, files, prefix):
    os.makedirs(folder, exist_ok=True)
    for name in os.listdir(folder):
        if name.startswith(prefix):
            os.remove(os.path.join(folder, name))
    for name, data in files.items():
        with open(os.path.join(folder, prefix + name), "wb") as f:
            f.write(data)


write(os.path.join(HERE, "corpus", "fuzz_exchanges"), SEEDS, "seed-")
write(os.path.join(HERE, "regressions", "fuzz_exchanges"), REGRESSIONS, "")
