# SPDX-License-Identifier: MIT
"""A strategy that brings a target up by power-cycling it through a pin of
the TAV board (docs/labgrid.md shows it)."""

import enum

import attr
from labgrid.factory import target_factory
from labgrid.protocol import PowerProtocol
from labgrid.step import step
from labgrid.strategy import Strategy, StrategyError


class Status(enum.Enum):
    unknown = 0
    off = 1
    on = 2


@target_factory.reg_driver
@attr.s(eq=False)
class PowerCycleStrategy(Strategy):
    bindings = {"power": PowerProtocol}

    status = attr.ib(default=Status.unknown)

    @step(args=["status"])
    def transition(self, status):
        if not isinstance(status, Status):
            status = Status[status]
        if status == self.status:
            return
        self.target.activate(self.power)
        if status == Status.on:
            self.power.cycle()           # a fresh start, whatever it was
        elif status == Status.off:
            self.power.off()
        else:
            raise StrategyError(f"no transition from {self.status} to {status}")
        self.status = status
