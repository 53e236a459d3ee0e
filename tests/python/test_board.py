# SPDX-License-Identifier: MIT
"""Discovery, opening and board control on SIM0001 and SIM0002."""

from __future__ import annotations

import os

import pytest

import tav


def test_boards_lists_both_with_their_usb_strings() -> None:
    listed = tav.boards()
    assert [b.serial for b in listed] == ["SIM0001", "SIM0002"]
    assert len({b.path for b in listed}) == 2
    for info in listed:
        assert isinstance(info, tav.BoardInfo)
        assert info.path.startswith("/dev/hidraw")
        assert info.manufacturer and info.product
        assert info.release > 0
        assert info.interface >= 0


@pytest.mark.parametrize("how", ["serial", "path", "first"])
def test_open_by_serial_path_or_first(how: str) -> None:
    info = tav.boards()[1] if how != "first" else tav.boards()[0]
    if how == "serial":
        board = tav.Board(info.serial)
    elif how == "path":
        board = tav.Board(path=info.path)
    else:
        board = tav.Board()
    with board:
        assert board.serial == info.serial
        assert board.path == info.path
        board.ping()
    assert board.closed


def test_open_by_a_udev_link_to_the_node() -> None:
    info = tav.boards()[1]
    # As udev makes SYMLINK+="tav-b2": relative, beside the node in /dev.
    link = os.path.join(os.environ["UMOCKDEV_DIR"], "dev", "tav-b2")
    os.symlink(os.path.basename(info.path), link)
    try:
        with tav.Board(path="/dev/tav-b2") as board:
            assert board.serial == info.serial
            assert board.path == info.path, "the node's own path"
            board.ping()
            with pytest.raises(tav.BoardInUseError):
                tav.Board(path=info.path)
    finally:
        os.unlink(link)


def test_context_manager_releases_the_board_for_the_next_opener() -> None:
    with tav.Board("SIM0001") as first:
        first.ping()
    with tav.Board("SIM0001") as again:
        again.ping()


def test_close_is_idempotent_and_later_calls_raise_closed(board: tav.Board) -> None:
    board.close()
    board.close()
    with pytest.raises(tav.ClosedError, match="closed") as caught:
        board.ping()
    assert isinstance(caught.value, ValueError)
    with pytest.raises(tav.ClosedError):
        board.i2c[0].read(0x50, 0, 1)
    assert "closed" in repr(board)


def test_versions_and_control(board: tav.Board) -> None:
    assert board.firmware_version == "1.0.0"
    assert board.hardware_version == "1.0"
    board.identify()
    board.led(3)
    board.gpio["C"][2].value = 1
    board.reset()
    # Reset returns pins to power-on state.
    assert board.gpio["C"][2].config().mode == tav.PinMode.DEFAULT


def test_raw_adds_the_newline_and_returns_the_reply_line(board: tav.Board) -> None:
    assert board.raw(">P") == "<1|PONG"
    assert board.raw(b">D|V\n") == "<1|1.0.0"
    with pytest.raises(tav.BoardError) as caught:
        board.raw(">Q")
    assert caught.value.board_code == 0x01
    assert caught.value.board_message == "unknown command"


def test_checked_mode_sends_a_check_behind_each_command() -> None:
    sent: "list[bytes]" = []
    with tav.Board("SIM0001", checked=True) as board:
        assert board.checked
        board.trace(lambda direction, report: sent.append(report) if direction == "sent" else None)
        assert board.firmware_version == "1.0.0"
        # The check is a presence check or the other version read, never the
        # command itself, whose reply a copy could stand in for.
        assert sent[-2][1:6] == b">D|V\n"
        assert sent[-1][1:4] == b">P\n" or sent[-1][1:10] == b">D|HWVER\0"
        board.checked = False
        assert not board.checked
        sent.clear()
        assert board.hardware_version == "1.0"
        assert [r[1:4] for r in sent] == [b">D|"]


def test_timeout_in_seconds() -> None:
    with tav.Board("SIM0001") as board:
        assert board.timeout == tav.DEFAULT_TIMEOUT == 5.0
        board.timeout = 0.25
        assert board.timeout == 0.25
        board.timeout = None
        assert board.timeout is None
        board.ping()
    with tav.Board("SIM0001", timeout=0.0001) as board:
        # A positive timeout never becomes 0, which would mean "no bound".
        assert board.timeout == 0.001
