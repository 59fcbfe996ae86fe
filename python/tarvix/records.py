"""The records the module classes take and give, as dataclasses, and channel masks as sets."""
from __future__ import annotations

from collections.abc import Iterable
from dataclasses import dataclass, field
from typing import NamedTuple

__all__ = [
    "Reading", "Timeouts", "Watchdog", "Password", "AlarmLimits", "OutputConfig", "DigitalState", "CounterSettings",
    "PulseSettings", "RuleATerm", "RuleBTerm", "LogicRule", "Peer", "Transfer", "channels_of", "mask_of",
]


class Reading(NamedTuple):
    """One channel as read: its name as the catalog gives it ("ch0", "ao1", "di3", "do5", "counter2"), value in `unit`
    (a float; a bool for a digital point, an int for a counter; None for a channel switched off, which
    measures nothing), range name in force, whether it is switched on, and the status byte of the
    transfer that read it (0: read).
    A named tuple: made for every channel of every read, it costs the least to build."""
    channel: str
    value: float | None
    unit: str
    range: str
    enabled: bool
    status: int


@dataclass(frozen=True, slots=True)
class Timeouts:
    """A connection's own time-outs in seconds: to connect (and reconnect), and for each answer."""
    connect: float
    response: float


@dataclass(frozen=True, slots=True)
class Watchdog:
    """The module's watchdog: on or off, and its time-out in seconds (tenths are kept)."""
    enabled: bool
    timeout: float


@dataclass(frozen=True)
class Password:
    """The module password: in force or not, and its text of up to six characters (never shown by repr)."""
    enabled: bool
    text: str = field(default="", repr=False)


@dataclass(frozen=True, slots=True)
class AlarmLimits:
    """The two alarm limits of an input channel in the unit of the range in force."""
    first: float
    second: float


@dataclass(frozen=True, slots=True)
class OutputConfig:
    """Output range and slew rate code (0 immediate, 1-11) of each of the four analog outputs."""
    ranges: tuple[int, ...]
    slew_rates: tuple[int, ...]


@dataclass(frozen=True, slots=True)
class DigitalState:
    """The digital inputs and outputs that are on, as sets of channel numbers."""
    inputs: frozenset[int]
    outputs: frozenset[int]


@dataclass(frozen=True, slots=True)
class CounterSettings:
    """The six counter setting words, each the set of inputs (0-13) whose bit is set."""
    words: tuple[frozenset[int], ...]


@dataclass(frozen=True, slots=True)
class PulseSettings:
    """The three pulse setting words (sets of outputs 0-7) and the stored power-on and safety patterns."""
    words: tuple[frozenset[int], ...]
    power_on: frozenset[int]
    safety: frozenset[int]


@dataclass(frozen=True, slots=True)
class RuleATerm:
    """An A-term of a logic rule: two codes 0-15 and a flag."""
    first_code: int = 0
    second_code: int = 0
    flag: bool = False


@dataclass(frozen=True, slots=True)
class RuleBTerm:
    """A B-term of a logic rule: two codes 0-15 and a flag."""
    first_code: int = 0
    second_code: int = 0
    flag: bool = False


def _four_a() -> tuple[RuleATerm, ...]:
    return (RuleATerm(),) * 4


def _four_b() -> tuple[RuleBTerm, ...]:
    return (RuleBTerm(),) * 4


@dataclass(frozen=True, slots=True)
class LogicRule:
    """One of the module's eight logic rules: its term value, four A-terms, four B-terms and two flags."""
    value: int = 0
    a: tuple[RuleATerm, ...] = field(default_factory=_four_a)
    b: tuple[RuleBTerm, ...] = field(default_factory=_four_b)
    word_flag: bool = False
    flag: bool = False


@dataclass(frozen=True, slots=True)
class Peer:
    """Peer-to-peer settings: enabled, the second flag, and the peer's IPv4 address ("" for none)."""
    enabled: bool
    second_flag: bool
    address: str


@dataclass(frozen=True, slots=True)
class Transfer:
    """One register transfer as the kit's trace reports it."""
    module: str
    function: int
    first: int
    count: int
    values: tuple[int, ...] | None
    result: int
    microseconds: int
    note: str | None


def channels_of(mask: int, width: int) -> frozenset[int]:
    """The channels whose bit is set among the low `width` bits of `mask`."""
    return frozenset(ch for ch in range(width) if mask >> ch & 1)


def mask_of(channels: Iterable[int], width: int) -> int:
    """The bit mask of `channels` (each 0 to width-1); raises ValueError for any other."""
    mask = 0
    for ch in channels:
        if not isinstance(ch, int) or not 0 <= ch < width:
            raise ValueError(f"channel {ch!r} is not one of 0 to {width - 1}")
        mask |= 1 << ch
    return mask
