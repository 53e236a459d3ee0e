# SPDX-License-Identifier: MIT
"""Types for code that runs on the board and elsewhere alike.

`SMBusLike` is what a driver needs of an SMBus: both ``smbus2.SMBus`` and
``tav.SMBus`` satisfy it, so a driver typed against it takes either::

    from tav.typing import SMBusLike

    def read_id(bus: SMBusLike, address: int) -> int:
        return bus.read_byte_data(address, 0x0F)
"""

from __future__ import annotations

from types import TracebackType
from typing import Any, List, Optional, Protocol, Sequence, Type, runtime_checkable

from ._check import Data

__all__ = ["SMBusLike", "Data"]


@runtime_checkable
class SMBusLike(Protocol):
    """The SMBus methods a driver calls, with smbus2's names and arguments."""

    def close(self) -> None: ...

    def __enter__(self) -> Any: ...

    def __exit__(
        self,
        exc_type: Optional[Type[BaseException]],
        exc_val: Optional[BaseException],
        exc_tb: Optional[TracebackType],
    ) -> None: ...

    def read_byte(self, i2c_addr: int, force: Optional[bool] = ...) -> int: ...

    def write_byte(self, i2c_addr: int, value: int, force: Optional[bool] = ...) -> None: ...

    def read_byte_data(self, i2c_addr: int, register: int, force: Optional[bool] = ...) -> int: ...

    def write_byte_data(self, i2c_addr: int, register: int, value: int, force: Optional[bool] = ...) -> None: ...

    def read_word_data(self, i2c_addr: int, register: int, force: Optional[bool] = ...) -> int: ...

    def write_word_data(self, i2c_addr: int, register: int, value: int, force: Optional[bool] = ...) -> None: ...

    def read_i2c_block_data(
        self, i2c_addr: int, register: int, length: int, force: Optional[bool] = ...
    ) -> List[int]: ...

    def write_i2c_block_data(
        self, i2c_addr: int, register: int, data: Sequence[int], force: Optional[bool] = ...
    ) -> None: ...

    def write_block_data(
        self, i2c_addr: int, register: int, data: Sequence[int], force: Optional[bool] = ...
    ) -> None: ...

    def write_quick(self, i2c_addr: int, force: Optional[bool] = ...) -> None: ...
