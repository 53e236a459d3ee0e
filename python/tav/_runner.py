# SPDX-License-Identifier: MIT
"""Making the main thread's library calls on a helper thread.

Python runs signal handlers (KeyboardInterrupt among them) on the main
thread, and only between bytecodes: while the main thread is inside a C
call, a Ctrl-C waits for the call to return, which a silent board may never
do. So the main thread hands each call to a helper thread and waits in
Python; a signal handler then runs at once, and when it raises (or closes
the board) the call is cancelled and returns within the library's cancel
slice. Calls from other threads are made directly: no signal handler runs
on them.
"""

from __future__ import annotations

import os
import queue
import threading
from typing import Any, Callable, Optional, Tuple

__all__ = ["call"]


class _Job:
    __slots__ = ("function", "args", "result", "error", "done")

    def __init__(self, function: Callable[..., Any], args: Tuple[Any, ...]) -> None:
        self.function = function
        self.args = args
        self.result: Any = None
        self.error: Optional[BaseException] = None
        self.done = threading.Lock()
        self.done.acquire()

    def run(self) -> None:
        try:
            self.result = self.function(*self.args)
        except BaseException as e:  # handed to the waiting thread
            self.error = e
        finally:
            self.done.release()


class _Helper:
    def __init__(self) -> None:
        self.pid = os.getpid()
        self.jobs: "queue.SimpleQueue[_Job]" = queue.SimpleQueue()
        threading.Thread(target=self._serve, name="tav-calls", daemon=True).start()

    def _serve(self) -> None:
        while True:
            self.jobs.get().run()


_helper: Optional[_Helper] = None
_helper_lock = threading.Lock()


def _the_helper() -> _Helper:
    global _helper
    helper = _helper
    # A forked child has the record but not the thread.
    if helper is None or helper.pid != os.getpid():
        with _helper_lock:
            if _helper is None or _helper.pid != os.getpid():
                _helper = _Helper()
            helper = _helper
    return helper


def call(function: Callable[..., Any], args: Tuple[Any, ...], cancel: Callable[[], None]) -> Any:
    """function(*args); on the main thread made by the helper thread, so
    that signal handlers run during the wait. When a handler raises, cancel()
    ends the call, and the handler's exception is raised once the call has
    returned."""
    if threading.current_thread() is not threading.main_thread():
        return function(*args)
    job = _Job(function, args)
    _the_helper().jobs.put(job)
    try:
        # Interrupted by signals: their handlers run here.
        job.done.acquire()
    except BaseException:
        cancel()
        while True:
            try:
                job.done.acquire()
                break
            except BaseException:
                # Another interrupt while the cancelled call returns: the
                # first one is raised.
                cancel()
        raise
    if job.error is not None:
        raise job.error
    return job.result
