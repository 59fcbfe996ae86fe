"""Opening a module: ``tarvix.connect``."""
from __future__ import annotations

import ctypes
import math
import os
import threading

from . import c
from .analog_output import AnalogOutput
from .digital_io import DigitalIO
from .errors import Error, check, refuse
from .inputs import Rtd, Thermocouple, VoltageCurrentInput
from .module import BASE_MOD, BASE_SYSTEM, Module

__all__ = ["connect", "MODELS"]

#: Model code -> the class ``connect`` returns for it.
MODELS: dict[str, type[Module]] = {cls.model: cls for cls in (Thermocouple, VoltageCurrentInput, Rtd, AnalogOutput, DigitalIO)}

_UNKNOWN_MODEL = 0x0C
# The kit takes its time-outs from the environment when a connection is made: connections are made one at
# a time, so that one with a time-out of its own lends it to no other.
_environment_lock = threading.Lock()
_TIMEOUT_VARIABLES = ("TARVIX_TIMEOUT_MS", "TARVIX_CONNECT_TIMEOUT_MS")


def _install(address: bytes, timeout: float | None) -> tuple[int, int]:
    cell = ctypes.c_uint32()
    if timeout is not None and not (
            isinstance(timeout, (int, float)) and math.isfinite(timeout) and 0.001 <= timeout <= 3600):
        raise refuse(BASE_SYSTEM, f"timeout {timeout!r} is not a number of seconds from 0.001 to 3600")
    with _environment_lock:
        if timeout is None:
            return c.SYS_Install(ctypes.byref(cell), address), cell.value
        saved = {name: os.environ.get(name) for name in _TIMEOUT_VARIABLES}
        try:
            for name in _TIMEOUT_VARIABLES:
                os.environ[name] = str(max(1, round(timeout * 1000)))
            status = c.SYS_Install(ctypes.byref(cell), address)
        finally:
            for name, value in saved.items():
                if value is None:
                    os.environ.pop(name, None)
                else:
                    os.environ[name] = value
    return status, cell.value


def connect(address: str, timeout: float | None = None) -> Module:
    """Connects to the module at `address` ("a.b.c.d" or "a.b.c.d:port", port 502 by default) and returns
    it as its model's class (``Thermocouple``, ``VoltageCurrentInput``, ``Rtd``, ``AnalogOutput`` or
    ``DigitalIO``), reading its model code once.

    `timeout` (seconds) bounds this connection's waits: the connect and every answer; by default the kit's
    (2 s to connect, 1 s for an answer, or ``TARVIX_CONNECT_TIMEOUT_MS``/``TARVIX_TIMEOUT_MS``).
    Raises ``ConnectionFailed`` when the module cannot be reached, ``InvalidArgument`` for an address
    that is not dotted IPv4, ``Timeout`` when it does not answer, ``Error`` for a model the kit does not know.
    Use it in a ``with`` statement, or call ``close()``. Connections are made one at a time (a time-out
    of one's own travels to the kit through the environment); once made, modules are used in parallel.
    """
    if not isinstance(address, str):
        raise refuse(BASE_SYSTEM, f"address {address!r} is not text")
    status, handle = _install(address.encode(), timeout)
    check(status)
    try:
        name = ctypes.create_string_buffer(16)
        check(c.SYS_GetModuleName(handle, name, len(name)))
        code = name.value.decode("ascii", "replace")
        cls = MODELS.get(code)
        if cls is None:
            raise Error(BASE_MOD | _UNKNOWN_MODEL, f"the module at {address} answers model code {code!r}, "
                        f"which this kit does not know (it knows {', '.join(MODELS)})")
    except BaseException:
        c.SYS_Release(handle)
        raise
    return cls(handle, address)
