"""Channel names as the kit's catalog gives them: "ch0".. (input), "ao0".. (analog output), "di0"..,
"do0"..,  "counter0"..; lowercase, no spaces. ``list_channels`` lists a model's channels without a
module; ``find_channel`` finds one by its name or by a former spelling ("DI3", "DO5", "counter 2", an
analog output module's "ch1"), which it takes as the name it became and warns of once a spelling
(``FutureWarning``)."""
from __future__ import annotations

import ctypes
import threading
import warnings
from enum import IntEnum
from typing import NamedTuple

from . import c
from .errors import check

__all__ = ["Family", "Channel", "list_channels", "find_channel"]

_LONGEST_NAME = 15  # TarvixChannelInfo.name holds 15 bytes and the NUL


class Family(IntEnum):
    """A channel's family, in the order readings list them."""
    INPUT = c.TARVIX_FAMILY_INPUT
    ANALOG_OUTPUT = c.TARVIX_FAMILY_ANALOG_OUTPUT
    DIGITAL_INPUT = c.TARVIX_FAMILY_DIGITAL_INPUT
    DIGITAL_OUTPUT = c.TARVIX_FAMILY_DIGITAL_OUTPUT
    COUNTER = c.TARVIX_FAMILY_COUNTER


class Channel(NamedTuple):
    """A model's channel: its name, family, number within the family (what the module methods take),
    whether a program may drive it, and its unit where no range gives it ("counts" for a counter)."""
    name: str
    family: Family
    index: int
    writable: bool
    unit: str


def _channel(info: c.TarvixChannelInfo) -> Channel:
    return Channel(info.name.decode(), Family(info.family), int(info.index), bool(info.writable),
                   info.unit.decode("utf-8", "replace"))


def list_channels(model: str) -> list[Channel]:
    """Every channel of model `model` ("7386"), in the order ``Module.read`` gives them (no transfer)."""
    code = model.encode()
    count = ctypes.c_int32()
    c.MOD_ListChannels(code, None, 0, ctypes.byref(count))  # the count alone: "buffer too small"
    out = (c.TarvixChannelInfo * max(count.value, 1))()
    out[0].size = ctypes.sizeof(c.TarvixChannelInfo)
    check(c.MOD_ListChannels(code, out, count.value, ctypes.byref(count)))
    return [_channel(out[i]) for i in range(count.value)]


_warned: set[str] = set()
_warned_lock = threading.Lock()


def _warn_once(spelling: str, name: str) -> None:
    with _warned_lock:
        if spelling in _warned:
            return
        _warned.add(spelling)
    warnings.warn(f"channel name {spelling!r} is deprecated; it is {name!r} now", FutureWarning, stacklevel=4)


def find_channel(model: str, name: str) -> Channel | None:
    """Channel `name` of model `model` by its name or a former spelling; None when it has none."""
    if not isinstance(name, str):
        raise TypeError(f"a channel name must be text, not {type(name).__name__} {name!r}")
    if len(name) > _LONGEST_NAME or "\0" in name:
        return None
    info = c.TarvixChannelInfo(size=ctypes.sizeof(c.TarvixChannelInfo))
    deprecated = ctypes.c_int32()
    status = c.MOD_FindChannel(model.encode(), name.encode("utf-8", "surrogateescape"), ctypes.byref(info),
                               ctypes.byref(deprecated))
    if status & 0xFF:
        return None
    found = _channel(info)
    if deprecated.value:
        _warn_once(name, found.name)
    return found
