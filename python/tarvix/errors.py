"""The kit's status codes as exceptions.

Every call that returns a status code goes through ``check``: a nonzero status
byte raises the ``Error`` subclass that fits it, carrying the code and the
kit's own text for it (``SYS_GetStatusText``). No status is ever ignored.
"""
from __future__ import annotations

from . import c

__all__ = ["Error", "ConnectionFailed", "ConnectionLost", "Timeout", "ModuleRefused", "InvalidArgument", "check"]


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
    """The module could not be reached: refused, unreachable or connect time-out."""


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
    """The call was refused before anything was sent: an argument the module or the kit cannot take."""


# Status byte -> exception class; bytes not listed are a plain Error, 0x80 and up a ModuleRefused.
_CLASS_BY_BYTE: dict[int, type[Error]] = {
    0x08: InvalidArgument,  # the library refused before any transfer
    0x0D: InvalidArgument,  # a document or value meant for another model
    0x11: InvalidArgument,  # address text not a.b.c.d[:port]
    0x16: InvalidArgument,  # the register access component refused before sending
    0x12: ConnectionFailed,
    0x14: ConnectionLost,
    0x13: Timeout,
}


def error_for(status: int, detail: str = "") -> Error:
    """The exception for a failed status code, with the kit's text (and `detail` after it)."""
    byte = status & 0xFF
    text = c.SYS_GetStatusText(status).decode("utf-8", "replace")
    if detail:
        text = f"{text}: {detail}"
    cls = ModuleRefused if byte >= 0x80 else _CLASS_BY_BYTE.get(byte, Error)
    return cls(status, text)


def check(status: int) -> None:
    """Raises the fitting Error when `status` has a nonzero status byte."""
    if status & 0xFF:
        raise error_for(status)


def refuse(base: int, reason: str) -> InvalidArgument:
    """An InvalidArgument for a call the package refuses itself, before calling the kit."""
    return InvalidArgument(base | 0x08, reason)
