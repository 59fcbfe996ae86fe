"""The digital I/O module 7386: inputs, outputs, counters, pulse outputs, logic rules, peer-to-peer."""
from __future__ import annotations

import ctypes
from collections.abc import Iterable, Sequence
from enum import IntEnum

from . import c
from ._checks import digital, integer, sequence, trap_address
from .channels import Family
from .errors import check, refuse
from .module import CatalogCount, _TrapReset
from .records import (
    CounterSettings, DigitalState, LogicRule, Peer, PulseSettings, RuleATerm, RuleBTerm, channels_of,
)

__all__ = ["DigitalIO", "PulseHalf"]

_PPIO_PEER = 1


class PulseHalf(IntEnum):
    """Which half of a pulse timing value ``set_pulse_timing`` writes."""
    LOW = 0
    HIGH = 1
    BOTH = 2


class DigitalIO(_TrapReset):
    """Digital I/O module 7386: inputs di0-di13 (each with a counter, counter0-counter13), outputs do0-do7
    (pulse outputs), eight logic rules and a peer. Channel masks are sets of channel numbers."""
    model = "7386"
    #: How many digital inputs and outputs the model has (the catalog's counts).
    inputs = CatalogCount("digital_inputs")
    outputs = CatalogCount("digital_outputs")

    # ---- channels, modes, commands ----

    def read_io(self) -> DigitalState:
        """The inputs and the outputs that are on (two transfers)."""
        ins = (ctypes.c_uint8 * 2)()
        outs = ctypes.c_uint8()
        check(self._fn("GetDIO")(self._handle, ins, ctypes.byref(outs)))
        return DigitalState(channels_of(ins[0] | ins[1] << 8, self.inputs), channels_of(outs.value, self.outputs))

    def digital_inputs(self) -> frozenset[int]:
        """The inputs that are on (one transfer)."""
        ins = (ctypes.c_uint8 * 2)()
        check(self._fn("GetDIO")(self._handle, ins, None))
        return channels_of(ins[0] | ins[1] << 8, self.inputs)

    def digital_outputs(self) -> frozenset[int]:
        """The outputs that are on (one transfer)."""
        outs = ctypes.c_uint8()
        check(self._fn("GetDIO")(self._handle, None, ctypes.byref(outs)))
        return channels_of(outs.value, self.outputs)

    def output(self, channel: int | str) -> bool:
        """Output `channel` (do0-do7, by number or name) as it stands now, through the catalog."""
        return bool(super().output(channel))

    def set_outputs(self, on: Iterable[int]) -> None:
        """Switches exactly the outputs in `on` on and the others off, in one transfer."""
        check(self._fn("SetDOs")(self._handle, self._mask(on, self.outputs, "outputs")))

    def switch_output(self, channel: int | str, on: bool) -> None:
        """Switches one output (its number, or its name: "do3") on or off."""
        number = self._channel(channel, self.outputs, "output", family=Family.DIGITAL_OUTPUT)
        check(self._fn("SetDO")(self._handle, number, int(digital(on, "on", self._BASE))))

    @property
    def di_mode(self) -> frozenset[int]:
        """The inputs whose DI mode bit is set; assign a set of inputs to write it."""
        word = ctypes.c_uint16()
        check(self._fn("GetDIMode")(self._handle, ctypes.byref(word)))
        return channels_of(word.value, self.inputs)

    @di_mode.setter
    def di_mode(self, channels: Iterable[int]) -> None:
        check(self._fn("SetDIMode")(self._handle, self._mask(channels, self.inputs, "di_mode")))

    @property
    def do_mode(self) -> frozenset[int]:
        """The outputs whose DO mode bit is set; assign a set of outputs to write it."""
        word = ctypes.c_uint16()
        check(self._fn("GetDOMode")(self._handle, ctypes.byref(word)))
        return channels_of(word.value, self.outputs)

    @do_mode.setter
    def do_mode(self, channels: Iterable[int]) -> None:
        check(self._fn("SetDOMode")(self._handle, self._mask(channels, self.outputs, "do_mode")))

    def restore_defaults(self) -> None:
        """Makes the module restore its default settings."""
        check(self._fn("SetDefault")(self._handle))

    def store_power_on_outputs(self) -> None:
        """Makes the module keep its present outputs as the pattern it starts with."""
        check(self._fn("SetPowerOnDO")(self._handle))

    def store_safety_outputs(self) -> None:
        """Makes the module keep its present outputs as the pattern it takes when the watchdog expires."""
        check(self._fn("SetSafetyDO")(self._handle))

    # ---- counters and pulse outputs ----

    def counter_settings(self) -> CounterSettings:
        """The six counter setting words, each a set of inputs, in one transfer."""
        record = c.TarvixCounterInfo()
        check(self._fn("GetCounterInfo")(self._handle, ctypes.byref(record)))
        return CounterSettings(tuple(channels_of(word, self.inputs) for word in record.settings))

    def set_counter_settings(self, words: Sequence[Iterable[int] | None]) -> None:
        """Writes the counter setting words given (six entries, each a set of inputs or None to leave it)."""
        words = sequence(words, "words")
        if len(words) != 6:
            raise refuse(self._BASE, "give six counter setting words (None leaves one)", "words", "six entries")
        record = c.TarvixCounterInfo()
        for i, word in enumerate(words):
            if word is not None:
                record.settings[i] = self._mask(word, self.inputs, f"words[{i}]")
                record.request |= 1 << i
        check(self._fn("SetCounterInfo")(self._handle, ctypes.byref(record)))

    def counters(self) -> list[int]:
        """The fourteen counters, counter0 (of di0) first, in one transfer."""
        counts = (ctypes.c_uint32 * self.inputs)()
        check(self._fn("GetCounterValue")(self._handle, c.TARVIX_ALL_CHANNELS, counts))
        return list(counts)

    def counter(self, channel: int | str) -> int:
        """The counter of input `channel` (its number, or the counter's name: "counter3")."""
        number = self._channel(channel, self.inputs, "counter", hint="; counters() reads them all",
                               family=Family.COUNTER)
        count = ctypes.c_uint32()
        check(self._fn("GetCounterValue")(self._handle, number, ctypes.byref(count)))
        return count.value

    def pulse_settings(self) -> PulseSettings:
        """The three pulse setting words and the stored power-on and safety patterns, as sets of outputs."""
        record = c.TarvixPulseInfo(request=255)
        check(self._fn("GetPulseInfo")(self._handle, ctypes.byref(record)))
        return PulseSettings(
            tuple(channels_of(word, self.outputs) for word in record.settings),
            channels_of(record.power_on, self.outputs),
            channels_of(record.safety, self.outputs),
        )

    def set_pulse_settings(self, words: Sequence[Iterable[int] | None]) -> None:
        """Writes the pulse setting words given (three entries, each a set of outputs or None to leave it).
        The power-on and safety patterns are stored with ``store_power_on_outputs``/``store_safety_outputs``."""
        words = sequence(words, "words")
        if len(words) != 3:
            raise refuse(self._BASE, "give three pulse setting words (None leaves one)", "words", "three entries")
        record = c.TarvixPulseInfo()
        for i, word in enumerate(words):
            if word is not None:
                record.settings[i] = self._mask(word, self.outputs, f"words[{i}]")
                record.request |= 1 << i
        if not record.request:
            raise refuse(self._BASE, "no pulse setting word given")
        check(self._fn("SetPulseInfo")(self._handle, ctypes.byref(record)))

    def pulse_output_counts(self) -> list[int]:
        """The pulse output counts of do0-do7, in one transfer."""
        counts = (ctypes.c_uint32 * self.outputs)()
        check(self._fn("GetPulseOutputCount")(self._handle, c.TARVIX_ALL_CHANNELS, counts))
        return list(counts)

    def set_pulse_output_count(self, channel: int | str, count: int) -> None:
        """Sets the pulse output count of output `channel` (number or name, "do3"; 32 bits)."""
        number = self._channel(channel, self.outputs, "output", family=Family.DIGITAL_OUTPUT)
        check(self._fn("SetPulseOutputCount")(self._handle, number, integer(count, "count", 0, 0xFFFFFFFF, self._BASE)))

    def pulse_timings(self) -> list[int]:
        """The eight pulse timing values (32 bits each), in one transfer."""
        values = (ctypes.c_uint32 * self.outputs)()
        check(self._fn("GetPulseFreq")(self._handle, 0, values))
        return list(values)

    def set_pulse_timing(self, channel: int | str, value: int, half: PulseHalf = PulseHalf.BOTH) -> None:
        """Writes output `channel`'s 32-bit pulse timing value: both halves, or only its LOW or HIGH 16 bits."""
        number = self._channel(channel, self.outputs, "output", family=Family.DIGITAL_OUTPUT)
        timing = integer(value, "value", 0, 0xFFFFFFFF, self._BASE)
        which = PulseHalf(integer(half, "half", 0, 2, self._BASE))
        # The library writes half 1 from the low bits of what it is given.
        word = timing >> 16 if which == PulseHalf.HIGH else timing
        check(self._fn("SetPulseFreq")(self._handle, number, int(which), word))

    # ---- logic rules and peer-to-peer ----

    def logic_rules(self) -> list[LogicRule]:
        """The eight logic rules (two transfers)."""
        rules = (c.TarvixLogicRule * 8)()
        check(self._fn("GetLogicRules")(self._handle, 0, rules))
        return [
            LogicRule(
                value=r.a[0].value,
                a=tuple(RuleATerm(t.first_code, t.second_code, bool(t.flag)) for t in r.a),
                b=tuple(RuleBTerm(t.first_code, t.second_code, bool(t.flag)) for t in r.b),
                word_flag=bool(r.word_flag),
                flag=bool(r.flag),
            )
            for r in rules
        ]

    def set_logic_rules(self, rules: Sequence[LogicRule], rule: int | None = None) -> None:
        """Writes all eight `rules`, or only rule number `rule` (0-7) of them. Codes are 0-15."""
        rules = sequence(rules, "rules")
        if len(rules) != 8:
            raise refuse(self._BASE, "give all eight rules (the registers hold them together)", "rules", "eight rules")
        chosen = c.TARVIX_ALL_CHANNELS if rule is None else self._channel(rule, 8, "rule")
        array = (c.TarvixLogicRule * 8)()
        for n, (target, source) in enumerate(zip(array, rules)):
            if not isinstance(source, LogicRule):
                raise TypeError(f"rules[{n}] must be a tarvix.LogicRule, not {type(source).__name__}")
            where = f"rules[{n}]"
            if len(source.a) != 4 or len(source.b) != 4:
                raise refuse(self._BASE, f"{where} has four A-terms and four B-terms", where, "four terms each")
            value = integer(source.value, f"{where}.value", 0, 0xFFFFFFFF, self._BASE)
            for i, (a, sa) in enumerate(zip(target.a, source.a)):
                a.value = value
                a.first_code, a.second_code, a.flag = self._term(sa, f"{where}.a[{i}]")
            for i, (b, sb) in enumerate(zip(target.b, source.b)):
                b.first_code, b.second_code, b.flag = self._term(sb, f"{where}.b[{i}]")
            target.word_flag = digital(source.word_flag, f"{where}.word_flag", self._BASE)
            target.flag = digital(source.flag, f"{where}.flag", self._BASE)
        check(self._fn("SetLogicRules")(self._handle, chosen, array))

    def _term(self, term: RuleATerm | RuleBTerm, where: str) -> tuple[int, int, bool]:
        """A rule term's two codes (0-15) and flag."""
        return (integer(term.first_code, f"{where}.first_code", 0, 15, self._BASE),
                integer(term.second_code, f"{where}.second_code", 0, 15, self._BASE),
                digital(term.flag, f"{where}.flag", self._BASE))

    def peer(self) -> Peer:
        """The peer-to-peer settings."""
        address = ctypes.create_string_buffer(16)
        record = c.TarvixPpioPeer(size=ctypes.sizeof(c.TarvixPpioPeer))
        record.address = ctypes.cast(address, ctypes.POINTER(ctypes.c_char))
        check(self._fn("GetPPIO")(self._handle, _PPIO_PEER, ctypes.byref(record)))
        return Peer(bool(record.flags & 1), bool(record.flags & 2), address.value.decode())

    def set_peer(self, peer: Peer) -> None:
        """Writes the peer-to-peer settings; the second flag and the address only when enabled."""
        if not isinstance(peer, Peer):
            raise TypeError(f"set_peer takes a tarvix.Peer, not {type(peer).__name__}")
        enabled = digital(peer.enabled, "peer.enabled", self._BASE)
        second = digital(peer.second_flag, "peer.second_flag", self._BASE)
        text = trap_address(peer.address, "peer.address", self._BASE)  # the peer address is trap slot 4
        address = ctypes.create_string_buffer(text.encode(), 16)
        record = c.TarvixPpioPeer(size=ctypes.sizeof(c.TarvixPpioPeer), flags=int(enabled) | int(second) << 1)
        record.address = ctypes.cast(address, ctypes.POINTER(ctypes.c_char))
        check(self._fn("SetPPIO")(self._handle, _PPIO_PEER, ctypes.byref(record)))

    def ppio_values(self, kind: int) -> tuple[int, int]:
        """The two read-only values of PPIO kind 2 or 3."""
        integer(kind, "kind", 2, 3, self._BASE)
        record = c.TarvixPpioValues(size=ctypes.sizeof(c.TarvixPpioValues))
        check(self._fn("GetPPIO")(self._handle, kind, ctypes.byref(record)))
        return record.first, record.second
