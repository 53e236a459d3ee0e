# SPDX-License-Identifier: MIT
"""i2c_msg and I2C_RDWR-shaped transfers: SMBus.i2c_rdwr and
I2CPort.transfer put the same bytes on the bus as the board's register
transfers; every other shape is refused before anything is sent."""

from __future__ import annotations

import errno
import os
import subprocess
from typing import Any, Callable, List

import pytest

import tav
from conftest import Wire

msg = tav.i2c_msg


def test_i2c_msg_is_shaped_as_smbus2s() -> None:
    w = msg.write(0x50, [0x10, 0xAB])
    assert (w.addr, w.flags, w.len, len(w)) == (0x50, 0, 2, 2)
    assert bytes(w) == b"\x10\xab" and list(w) == [0x10, 0xAB]
    assert w.buf[1] == b"\xab"
    assert bytes(msg.write(0x50, b"\x01\x02")) == bytes(msg.write(0x50, bytearray(b"\x01\x02"))) == b"\x01\x02"
    assert bytes(msg.write(0x50, "ab")) == b"ab"  # smbus2 takes a str of byte values too
    r = msg.read(0x51, 3)
    assert (r.addr, r.flags, r.len) == (0x51, tav.I2C_M_RD, 3)
    assert bytes(r) == bytes(3)
    assert repr(w) == "i2c_msg(80, 0, b'\\x10\\xab')"


def test_an_smbus2_register_read_returns_what_the_tav_tool_reads() -> None:
    with tav.Board("SIM0001") as board:
        board.i2c[0].write(0x50, 0x10, b"\xde\xad\xbe\xef")
    with tav.SMBus(0) as bus:
        write, read = msg.write(0x50, [0x10]), msg.read(0x50, 4)
        assert bus.i2c_rdwr(write, read) is None
    assert list(read) == [0xDE, 0xAD, 0xBE, 0xEF]
    tool = os.path.join(os.environ.get("TAV_BUILD_DIR", ""), "tools", "tav", "tav")
    if not os.access(tool, os.X_OK):
        pytest.skip(f"the tav tool is not built at {tool}")
    out = subprocess.run([tool, "-s", "SIM0001", "i2c", "read", "-x", "0", "0x50", "0x10", "4"],
                         capture_output=True, text=True, timeout=30, check=True).stdout
    assert [int(v, 16) for v in out.split()] == list(read)


# Each carried shape, and the register transfer that puts the same bytes on
# the bus: the two must send the same command.
CARRIED = [
    # The first byte of a write goes as a one-byte register address: the bus sees the same bytes.
    ("one_write", lambda: [msg.write(0x50, [0x20, 1, 2, 3])], lambda p: p.write(0x50, 0x20, b"\x01\x02\x03")),
    ("one_byte_write", lambda: [msg.write(0x50, [0x20])], lambda p: p.write(0x50, 0, b"\x20", register_length=0)),
    ("longest_write", lambda: [msg.write(0x51, bytes(tav.MAX_WRITE + 1))], lambda p: p.write(0x51, 0, bytes(tav.MAX_WRITE))),
    ("one_read", lambda: [msg.read(0x50, 3)], lambda p: p.read(0x50, 0, 3, register_length=0)),
    ("register_read_1", lambda: [msg.write(0x50, [0x20]), msg.read(0x50, 2)], lambda p: p.read(0x50, 0x20, 2)),
    (
        "register_read_2",
        lambda: [msg.write(0x51, [0x01, 0x23]), msg.read(0x51, 16)],
        lambda p: p.read(0x51, 0x0123, 16, register_length=2),
    ),
    ("long_read", lambda: [msg.write(0x51, [0, 0]), msg.read(0x51, tav.MAX_READ)], lambda p: p.read(0x51, 0, tav.MAX_READ, register_length=2)),
]


@pytest.mark.parametrize("make, same", [(m, s) for _, m, s in CARRIED], ids=[n for n, _, _ in CARRIED])
def test_each_carried_shape_sends_what_the_register_transfer_sends(
    board: tav.Board, wire: Wire, make: Callable[[], List[Any]], same: Callable[[tav.I2CPort], Any]
) -> None:
    port = board.i2c[0]
    port.write(0x51, 0x0123, bytes(range(16)), register_length=2)

    def from_the_same_place() -> None:  # the EEPROM's pointer, for the read at the pointer
        port.read(0x50, 0x40, 1)
        wire.clear()

    from_the_same_place()
    expected_data = same(port)
    expected = list(wire.commands)
    from_the_same_place()
    msgs = make()
    data = port.transfer(*msgs)
    assert wire.commands == expected
    if msgs[-1].flags & tav.I2C_M_RD:
        assert data == expected_data == bytes(msgs[-1])
    else:
        assert data is None


def test_smbus2s_own_messages_are_taken_too(board: tav.Board) -> None:
    smbus2 = pytest.importorskip("smbus2", reason="python3-smbus2 is not installed")
    board.i2c[1].write(0x50, 0x60, b"\x11\x22")
    write, read = smbus2.i2c_msg.write(0x50, [0x60]), smbus2.i2c_msg.read(0x50, 2)
    tav.SMBus(board, port=1).i2c_rdwr(write, read)
    assert list(read) == [0x11, 0x22]
    read.len = 3  # more than its buffer holds: refused, nothing written past it
    with pytest.raises(OSError) as caught:
        tav.SMBus(board, port=1).i2c_rdwr(write, read)
    assert caught.value.errno == errno.EFAULT


# Shapes the board cannot carry: EOPNOTSUPP (and what /dev/i2c-N refuses
# itself: EINVAL), nothing sent.
REFUSED = [
    ("no_messages", lambda: [], errno.EINVAL, "1 to 42 messages"),
    ("43_messages", lambda: [msg.read(0x50, 1)] * 43, errno.EINVAL, "1 to 42 messages"),
    ("address_0x80", lambda: [msg.read(0x80, 1)], errno.EINVAL, "7-bit"),
    ("message_over_8192", lambda: [msg.read(0x50, 8193)], errno.EINVAL, "at most 8192"),
    ("empty_write", lambda: [msg.write(0x50, b"")], errno.EOPNOTSUPP, "no bytes"),
    ("empty_read", lambda: [msg.read(0x50, 0)], errno.EOPNOTSUPP, "1 to 4089"),
    ("read_too_long", lambda: [msg.read(0x50, tav.MAX_READ + 1)], errno.EOPNOTSUPP, "1 to 4089"),
    ("write_too_long", lambda: [msg.write(0x50, bytes(tav.MAX_WRITE + 2))], errno.EOPNOTSUPP, "at most 4081"),
    ("register_of_3_bytes", lambda: [msg.write(0x50, [1, 2, 3]), msg.read(0x50, 1)], errno.EOPNOTSUPP, "1 to 2 bytes"),
    ("two_addresses", lambda: [msg.write(0x50, [1]), msg.read(0x51, 1)], errno.EOPNOTSUPP, "same address"),
    ("two_writes", lambda: [msg.write(0x50, [1]), msg.write(0x50, [2])], errno.EOPNOTSUPP, "w+w"),
    ("read_then_write", lambda: [msg.read(0x50, 1), msg.write(0x50, [2])], errno.EOPNOTSUPP, "r+w"),
    ("write_read_read", lambda: [msg.write(0x50, [1]), msg.read(0x50, 1), msg.read(0x50, 1)], errno.EOPNOTSUPP, "w+r+r"),
    ("buffer_shorter_than_len", lambda: [tav.i2c_msg(0x50, tav.I2C_M_RD, 8, msg.read(0, 4).buf)], errno.EFAULT, "holds 4"),
    ("ten_bit", lambda: [tav.i2c_msg(0x50, 0x0010, 1, msg.read(0, 1).buf)], errno.EOPNOTSUPP, "flags 0x0010"),
]


@pytest.mark.parametrize("make, number, words", [r[1:] for r in REFUSED], ids=[r[0] for r in REFUSED])
@pytest.mark.parametrize("through", ["SMBus.i2c_rdwr", "I2CPort.transfer"])
def test_other_shapes_are_refused_before_anything_is_sent(
    board: tav.Board, wire: Wire, through: str, make: Callable[[], List[Any]], number: int, words: str
) -> None:
    with pytest.raises(OSError) as caught:
        if through == "SMBus.i2c_rdwr":
            tav.SMBus(board).i2c_rdwr(*make())
        else:
            board.i2c[0].transfer(*make())
    e = caught.value
    assert isinstance(e, tav.Error) and e.errno == number
    assert isinstance(e, tav.UnsupportedError if number == errno.EOPNOTSUPP else tav.InvalidArgumentError)
    assert through in str(e) and words in str(e)
    assert wire.sent == 0


def test_a_nack_in_a_transfer_is_enxio_with_the_address(board: tav.Board) -> None:
    with pytest.raises(OSError) as caught:
        tav.SMBus(board).i2c_rdwr(msg.write(0x33, [0x10]), msg.read(0x33, 4))
    e = caught.value
    assert e.errno == errno.ENXIO and isinstance(e, tav.NackError)
    assert "SMBus.i2c_rdwr" in str(e) and "address 0x33" in str(e) and "register 0x10" in str(e)
