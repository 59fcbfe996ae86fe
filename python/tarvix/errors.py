"""The kit's status codes as exceptions.

Every call that returns a status code goes through ``check``: a nonzero status
byte raises the ``Error`` subclass that fits it, carrying the code and the
kit's own text for it (``SYS_GetStatusText``). No status is ever ignored.
"""
from __future__ import annotations

from typing import Any

from . import c

__all__ = [
    "Error", "ConnectionFailed", "ConnectionRefused", "ConnectTimedOut", "Unreachable", "ConnectionLost", "Timeout", "ModuleRefused", "InvalidArgument", "WrongModel",
    "ConfigPartlyApplied", "check",
]


class Error(Exception):
    """A call of the kit failed: ``status`` is the kit's status code, ``text`` its description."""

    def __init__(self, status: int, text: str) -> None:
        super().__init__(status, text)
        self.status = status
        self.text = text

    @property
    def status_byte(self) -> int:
        """The low byte of the status code: what went wrong, whichever library said it."""
        return self.status & 0xFF

    def __str__(self) -> str:
        return f"{self.text} (status 0x{self.status:08X})"


class ConnectionFailed(Error):
    """The module could not be reached (``ConnectionRefused``, ``ConnectTimedOut``, ``Unreachable``, or
    another reason), or the link to it was lost (``ConnectionLost``)."""


class ConnectionRefused(ConnectionFailed):
    """Nothing listens on the module's port: the connection was refused."""


class ConnectTimedOut(ConnectionFailed):
    """No connection within the connect time-out: a module that is off, or whose queue is full."""


class Unreachable(ConnectionFailed):
    """The module's network or host is unreachable."""


class ConnectionLost(ConnectionFailed):
    """The link was closed or reset by the module, or is not re-established yet."""


class Timeout(Error):
    """The module sent no complete answer within the response time-out."""


class ModuleRefused(Error):
    """The module answered with a Modbus exception; ``code`` is its exception code (2: illegal address, 3: value)."""

    @property
    def code(self) -> int:
        """The module's exception code."""
        return self.status_byte - 0x80


class InvalidArgument(Error, ValueError):
    """The call was refused before anything was sent: an argument the module or the kit cannot take.
    ``key`` names what was refused ("channel", "cjc_offset", "outputs[2].power_on") and ``limit`` what
    it may be ("0 to 7"), where the package or the catalog said so; both are None otherwise."""

    def __init__(self, status: int, text: str, key: str | None = None, limit: str | None = None) -> None:
        super().__init__(status, text)
        self.key = key
        self.limit = limit


class WrongModel(Error):
    """The module at the address is another model than the class it was opened with; ``found`` is its code."""

    def __init__(self, status: int, text: str, found: str = "") -> None:
        super().__init__(status, text)
        self.found = found


class ConfigPartlyApplied(Error):
    """``load_config`` wrote the document but the module holds something else for some keys: ``changes``
    lists what was written (``{"key", "from", "to"}``), ``differs`` what reads back otherwise
    (``{"key", "wrote", "reads"}``)."""

    def __init__(self, status: int, text: str, changes: list[dict[str, Any]], differs: list[dict[str, Any]]) -> None:
        super().__init__(status, text)
        self.changes = changes
        self.differs = differs


# Status byte -> exception class; bytes not listed are a plain Error, 0x80 and up a ModuleRefused.
_CLASS_BY_BYTE: dict[int, type[Error]] = {
    0x08: InvalidArgument,  # the library refused before any transfer
    0x0D: InvalidArgument,  # a document or value meant for another model
    0x11: InvalidArgument,  # address text not a.b.c.d[:port]
    0x16: InvalidArgument,  # the register access component refused before sending
    0x12: ConnectionFailed,
    0x17: ConnectionRefused,
    0x18: ConnectTimedOut,
    0x19: Unreachable,
    0x14: ConnectionLost,
    0x13: Timeout,
}


def error_for(status: int, detail: str = "", key: str | None = None, limit: str | None = None) -> Error:
    """The exception for a failed status code, with the kit's text (and `detail` after it); an
    InvalidArgument carries `key` and `limit`."""
    byte = status & 0xFF
    raw: bytes = c.SYS_GetStatusText(status)
    text = raw.decode("utf-8", "replace")
    if detail:
        text = f"{text}: {_keyed(key, detail)}"
    cls: type[Error] = ModuleRefused
    if byte < 0x80:
        cls = _CLASS_BY_BYTE.get(byte, Error)
    if issubclass(cls, InvalidArgument):
        return cls(status, text, key, limit)
    return cls(status, text)


def check(status: int) -> None:
    """Raises the fitting Error when `status` has a nonzero status byte."""
    if status & 0xFF:
        raise error_for(status)


def refuse(base: int, reason: str, key: str | None = None, limit: str | None = None) -> InvalidArgument:
    """An InvalidArgument for a call the package refuses itself, before calling the kit: the kit's text
    for the refusal, then `reason`."""
    raw: bytes = c.SYS_GetStatusText(base | 0x08)
    return InvalidArgument(base | 0x08, f"{raw.decode('utf-8', 'replace')}: {_keyed(key, reason)}", key, limit)


def _keyed(key: str | None, reason: str) -> str:
    """`reason`, led by `key` where it does not name it already."""
    return f"{key}: {reason}" if key and key not in reason else reason
