"""The kit's register transfer trace, delivered to a Python function."""
from __future__ import annotations

import threading
from collections.abc import Callable
from typing import Any

from . import c
from .errors import check
from .records import Transfer

__all__ = ["set_trace_handler"]

_lock = threading.Lock()
_installed: Any = None  # the C callback; kept alive while the kit may call it


def _transfer(record: Any) -> Transfer:
    t = record.contents
    values = tuple(t.values[: t.count]) if t.values else None
    return Transfer(
        module=(t.module or b"").decode(),
        function=t.function,
        first=t.first,
        count=t.count,
        values=values,
        result=t.result,
        microseconds=t.microseconds,
        note=t.note.decode() if t.note else None,
    )


def set_trace_handler(handler: Callable[[Transfer], None] | None) -> None:
    """Calls `handler` with a ``Transfer`` for every later register transfer of the process, on the thread
    that made it (password registers come without their values); None switches the trace off. The handler
    must not raise; what it raises is printed and dropped."""
    global _installed
    with _lock:
        if handler is None:
            check(c.SYS_SetTraceHandler(c.OrvamTraceHandler(0), None))  # a null handler: the trace off
            _installed = None
            return

        deliver = handler

        def call(record: Any, _context: Any) -> None:
            deliver(_transfer(record))

        callback = c.OrvamTraceHandler(call)
        check(c.SYS_SetTraceHandler(callback, None))
        _installed = callback
