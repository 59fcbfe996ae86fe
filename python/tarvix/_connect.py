"""Opening a module: ``tarvix.connect``, and ``connect`` of each model class."""
from __future__ import annotations

import ctypes
import threading
from collections.abc import Iterator, Mapping
from typing import TypeVar, overload

from . import c
from ._checks import text
from .errors import Error, WrongModel, check
from .module import BASE_MOD, CLASSES, Module, timeout_ms

__all__ = ["connect", "MODELS"]


class _Models(Mapping[str, type[Module]]):
    """Model code -> the class ``connect`` returns for it, for every model the kit's catalog lists (asked
    once, on first use): the class written for the model, or for a model without one a ``Module`` that
    offers the catalog's calls (readings, outputs, configuration documents, watchdog, raw transfers)."""

    def __init__(self) -> None:
        self._table: dict[str, type[Module]] | None = None
        self._lock = threading.Lock()

    def _models(self) -> dict[str, type[Module]]:
        with self._lock:
            if self._table is None:
                table: dict[str, type[Module]] = {}
                info = c.TarvixModelInfo(size=ctypes.sizeof(c.TarvixModelInfo))
                for index in range(c.MOD_GetModelCount()):
                    check(c.MOD_GetModelInfo(index, ctypes.byref(info)))
                    code = info.code.decode("ascii", "replace")
                    table[code] = CLASSES.get(code) or _catalog_class(code, info.title.decode("utf-8", "replace"))
                self._table = table
            return self._table

    def __getitem__(self, code: str) -> type[Module]:
        return self._models()[code]

    def __iter__(self) -> Iterator[str]:
        return iter(self._models())

    def __len__(self) -> int:
        return len(self._models())

    def __repr__(self) -> str:
        return f"tarvix.MODELS({self._models()!r})"


def _catalog_class(code: str, title: str) -> type[Module]:
    return type(f"Model{code}", (Module,), {"model": code, "__doc__": f"{title} ({code}), through the catalog."})


#: Model code -> the class ``connect`` returns for it, from the catalog.
MODELS: Mapping[str, type[Module]] = _Models()

M = TypeVar("M", bound=Module)

_UNKNOWN_MODEL = 0x0C
_WRONG_MODEL = 0x0D


def _install(address: bytes, timeout: float | None) -> tuple[int, int]:
    """SYS_InstallWithTimeouts: the connection's own time-outs (0: the kit's), no process-wide setting."""
    cell = ctypes.c_uint32()
    milliseconds = 0 if timeout is None else timeout_ms(timeout, "timeout")
    return c.SYS_InstallWithTimeouts(ctypes.byref(cell), address, milliseconds, milliseconds), cell.value


@overload
def connect(address: str, timeout: float | None = None) -> Module: ...


@overload
def connect(address: str, timeout: float | None = None, *, model: type[M]) -> M: ...


def connect(address: str, timeout: float | None = None, *, model: type[Module] = Module) -> Module:
    """Connects to the module at `address` ("a.b.c.d" or "a.b.c.d:port", port 502 by default) and returns
    it as its model's class (``Thermocouple``, ``VoltageCurrentInput``, ``Rtd``, ``AnalogOutput`` or
    ``DigitalIO``), reading its model code once. With `model` (``model=tarvix.Thermocouple``) the result
    is typed as that class, and a module of another model raises ``WrongModel``, its connection closed.

    `timeout` (seconds) bounds this connection's waits: the connect and every answer; by default the kit's
    (2 s to connect, 1 s for an answer, or ``TARVIX_CONNECT_TIMEOUT_MS``/``TARVIX_TIMEOUT_MS``).
    Raises ``ConnectionRefused``, ``ConnectTimedOut``, ``Unreachable`` (all ``ConnectionFailed``) when the
    module cannot be reached, ``InvalidArgument`` for an address
    that is not dotted IPv4, ``Timeout`` when it does not answer, ``Error`` for a model the kit does not know.
    Use it in a ``with`` statement, or call ``close()``. `timeout` is this connection's own (the kit keeps
    it per handle; ``Module.timeouts`` reads and changes it later).
    """
    where = text(address, "address")
    if not (isinstance(model, type) and issubclass(model, Module)):
        raise TypeError(f"model must be a tarvix.Module class (tarvix.Thermocouple...), not {model!r}")
    status, handle = _install(where.encode(), timeout)
    check(status)
    try:
        name = ctypes.create_string_buffer(16)
        check(c.SYS_GetModuleName(handle, name, len(name)))
        code = name.value.decode("ascii", "replace")
        cls = MODELS.get(code)
        if cls is None:
            raise Error(BASE_MOD | _UNKNOWN_MODEL, f"the module at {where} answers model code {code!r}, "
                        f"which this kit does not know (it knows {', '.join(MODELS)})")
        if not issubclass(cls, model):
            raise WrongModel(BASE_MOD | _WRONG_MODEL, f"the module at {where} is a {code} ({cls.__name__}), "
                             f"not a {model.__name__}", code)
    except BaseException:
        c.SYS_Release(handle)
        raise
    return cls(handle, where)
