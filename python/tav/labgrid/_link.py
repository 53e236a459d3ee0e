# SPDX-License-Identifier: MIT
"""The way from a driver to its board's operations (tav.labgrid.agent): in
this process for a board of this host, through labgrid's agent for a board
of an exporting host. Both answer call(name, *args) with the operation's
reply and are given back with release().
"""

from __future__ import annotations

from typing import Any, Dict, List

from labgrid.driver.exception import ExecutionError
from labgrid.util.agentwrapper import AgentError, AgentException, AgentWrapper, ModuleProxy

from . import agent as _agent


class _LocalLink:
    """The board operations run in this process."""

    def call(self, name: str, *args: Any) -> Dict[str, Any]:
        return _agent.methods[name](*args)

    def release(self) -> None:
        pass


_AGENT_NAME = "tav_board"
_agents: Dict[str, List[Any]] = {}  # host -> [AgentWrapper, proxy, users]


def _agent_wrapper(host: str) -> AgentWrapper:
    """The agent for an exporting host (labgrid starts it there over ssh)."""
    return AgentWrapper(host)


def _discard(wrapper: AgentWrapper) -> None:
    """Ends an agent that no longer answers, without the goodbye that
    AgentWrapper.close() would write into a broken pipe."""
    process = wrapper.agent
    wrapper.agent = None
    if process is not None:
        process.kill()
        process.wait()


class _AgentLink:
    """The board operations run by labgrid's agent on the exporting host.
    One agent per host serves every driver of this process, so that the
    drivers of one board share its single opener there too."""

    def __init__(self, host: str) -> None:
        self.host = host
        shared = _agents.get(host)
        if shared is None:
            wrapper = _agent_wrapper(host)
            with open(_agent.__file__, "r", encoding="utf-8") as f:
                source = f.read()
            try:
                wrapper.call("load", _AGENT_NAME, source)
            except (AgentError, AgentException) as e:
                wrapper.close()
                raise ExecutionError(
                    f"the agent on {host} cannot run the TAV board's operations"
                    f" (python3 there must import tav: install python3-tav): {e}"
                ) from e
            shared = [wrapper, ModuleProxy(wrapper, _AGENT_NAME), 0]
            _agents[host] = shared
        shared[2] += 1
        self._proxy = shared[1]

    def call(self, name: str, *args: Any) -> Dict[str, Any]:
        shared = _agents.get(self.host)
        if shared is None or shared[1] is not self._proxy:
            raise ExecutionError(f"the agent on {self.host} failed before: activate the driver again")
        try:
            return getattr(self._proxy, name)(*args)
        except (AgentError, AgentException, OSError, ValueError) as e:
            # The agent or the ssh connection died: the drivers activated
            # after this start a new one.
            shared = _agents.get(self.host)
            if shared is not None and shared[1] is self._proxy:
                del _agents[self.host]
                _discard(shared[0])
            raise ExecutionError(f"the agent on {self.host} failed: {e!r}") from e

    def release(self) -> None:
        shared = _agents.get(self.host)
        if shared is None or shared[1] is not self._proxy:
            return
        shared[2] -= 1
        if shared[2] <= 0:
            del _agents[self.host]
            shared[0].close()
