"""What every module offers: the connection, identity, watchdog, password, raw transfers, SNMP traps,
and the catalog's generic calls (readings, outputs, configuration documents)."""
from __future__ import annotations

import ctypes
import functools
import struct
import threading
from collections.abc import Callable, Iterable, Sequence
from enum import IntEnum
from typing import Any, ClassVar, TypeVar

from . import c
from ._checks import (
    JSON_MOST_BYTES, channels, digital, integer, json_document, parse_json, real, sequence, text, trap_address,
)
from .channels import Family, find_channel, list_channels
from .errors import ConfigPartlyApplied, Error, check, error_for, refuse
from .ranges import register_range
from .records import Password, Reading, Timeouts, Watchdog, mask_of

__all__ = ["Module", "Area", "BASE_SYSTEM", "BASE_MOD"]

BASE_SYSTEM = 0x02003100
BASE_MOD = 0x02004D00
_LOAD_DRY_RUN = 0x0001
_READBACK_DIFFERS = 0x0A
# Raw transfers: register numbers are 1-65535; the most registers and bits one request carries.
_LAST_NUMBER = 65535
_MOST_READ_REGISTERS = 125
_MOST_WRITE_REGISTERS = 123
_MOST_READ_BITS = 2000
_MOST_WRITE_BITS = 1968
_TRAP_SLOTS = 4
_WATCHDOG_MOST = 6553.5  # tenths of a second in one register
_TIMEOUT_LEAST, _TIMEOUT_MOST = 0.001, 3600.0  # seconds; the kit keeps milliseconds up to an hour


def timeout_ms(seconds: object, what: str) -> int:
    """A time-out in seconds as the kit's milliseconds, 1 to 3600000."""
    number = real(seconds, what, BASE_SYSTEM, _TIMEOUT_LEAST, _TIMEOUT_MOST, "s")
    return max(1, round(number * 1000))
_READING_SIZE = ctypes.sizeof(c.TarvixReading)
_REPORT_SIZE = 1 << 20  # the report of the largest model's whole document fits many times over
# TarvixReading as bytes: unpacked in one pass, far cheaper than a ctypes field access per value.
_READING_LAYOUT = struct.Struct("=I16s4xd8s64siI")
assert _READING_LAYOUT.size == _READING_SIZE
_new_reading = tuple.__new__
M = TypeVar("M", bound="Module")
# Channel, unit and range texts as the kit fills them in: few, and read again on every read().
_texts: dict[bytes, str] = {}


def _text(raw: bytes) -> str:
    text = _texts.get(raw)
    if text is None:
        if len(_texts) > 4096:  # only the kit's own names come here; never let it grow without end
            _texts.clear()
        text = _texts[raw] = raw.split(b"\0", 1)[0].decode("utf-8", "replace")
    return text


class Area(IntEnum):
    """Register areas of the raw transfers."""
    COILS = 0
    DISCRETE_INPUTS = 1
    INPUT_REGISTERS = 3
    HOLDING_REGISTERS = 4


_REGISTER_AREAS = (Area.INPUT_REGISTERS, Area.HOLDING_REGISTERS)
_BIT_AREAS = (Area.COILS, Area.DISCRETE_INPUTS)


def _area(area: object, allowed: tuple[Area, ...]) -> Area:
    if isinstance(area, bool) or not isinstance(area, int):
        raise TypeError(f"area must be a tarvix.Area, not {type(area).__name__} {area!r}")
    names = " or ".join(f"Area.{a.name}" for a in allowed)
    if area not in allowed:
        raise refuse(BASE_SYSTEM, f"area {area!r} is not {names} here", "area", names)
    return Area(area)


def _span(first: object, count: object, most: int, what: str) -> tuple[int, int]:
    """Register or bit numbers `first`.. `first + count - 1`, within 1-65535 and one request's limit."""
    number = integer(first, "first", 1, _LAST_NUMBER, BASE_SYSTEM)
    amount = integer(count, "count", 1, most, BASE_SYSTEM, hint=f" {what} in one request")
    if number + amount - 1 > _LAST_NUMBER:
        limit = f"numbers 1 to {_LAST_NUMBER}"
        raise refuse(BASE_SYSTEM, f"{amount} {what} from {number} run past {_LAST_NUMBER}: {limit}", "count", limit)
    return number, amount


@functools.lru_cache(maxsize=64)
def model_info(code: str) -> c.TarvixModelInfoEx:
    """The catalog's record of model `code`, with its library's prefix and error base (no transfer; kept
    once read)."""
    info = c.TarvixModelInfoEx(size=ctypes.sizeof(c.TarvixModelInfoEx))
    check(c.MOD_FindModel(code.encode(), ctypes.byref(info)))
    return info


class CatalogBase:
    """The error base of the model's library, from the catalog's record of it: what the package's own
    refusals add to their status byte (the system library's for a class of no model)."""

    def __get__(self, instance: object, owner: type[Module]) -> int:
        return int(model_info(owner.model).error_base) if owner.model else BASE_SYSTEM


class CatalogPrefix:
    """The prefix of the model library's functions, from the catalog's record of it ("TC")."""

    def __get__(self, instance: object, owner: type[Module]) -> str:
        prefix: bytes = model_info(owner.model).prefix if owner.model else b""
        return prefix.decode("ascii")


class CatalogCount:
    """A count of the model's, from the catalog's record of it (a TarvixModelInfo field), read when first
    asked: ``Thermocouple.channels`` is the catalog's ``inputs`` of the 7373."""

    def __init__(self, field: str) -> None:
        self._field = field

    def __get__(self, instance: object, owner: type[Module]) -> int:
        if not owner.model:  # a base class (InputModule): no model, no channels
            return 0
        return int(getattr(model_info(owner.model), self._field))


#: Model code -> the class written for it (each class registers itself where it is defined).
CLASSES: dict[str, type[Module]] = {}


# How each family's values are typed: analog values as floats, digital points as bools, counters as ints.
_KIND_OF_FAMILY: dict[Family, Callable[[float], Any]] = {
    Family.INPUT: float,
    Family.ANALOG_OUTPUT: float,
    Family.DIGITAL_INPUT: bool,
    Family.DIGITAL_OUTPUT: bool,
    Family.COUNTER: int,
}


def _converters(code: str) -> list[Callable[[float], Any]]:
    """How each channel MOD_ReadChannels gives is typed, in its order, from the catalog's listing."""
    return [_KIND_OF_FAMILY[ch.family] for ch in list_channels(code)]


def _decode(raw: bytes) -> str:
    return raw.decode("utf-8", "replace")


class Module:
    """A module reached over Modbus/TCP; made by ``tarvix.connect``, which returns the model's own class.

    A Module is a context manager: leaving the ``with`` block closes it. Methods raise ``tarvix.Error``
    subclasses when the kit reports a failure. One Module may be shared between threads: the kit
    serialises the transfers of one link, and every call releases the GIL while it waits, so threads
    polling several modules run in parallel.
    """

    #: The model code, "7373".
    model: ClassVar[str] = ""
    _BASE = CatalogBase()  # error base of the model library, for the package's own refusals
    _kinds: ClassVar[list[Callable[[float], Any]] | None] = None  # read()'s type per channel, from the catalog

    def __init_subclass__(cls, **kwargs: Any) -> None:
        super().__init_subclass__(**kwargs)
        if cls.model:
            CLASSES.setdefault(cls.model, cls)
            bind = getattr(cls, "Range", None)
            if bind is not None:
                register_range(bind, cls.model)

    @classmethod
    def connect(cls: type[M], address: str, timeout: float | None = None) -> M:
        """Connects to the module at `address` as ``tarvix.connect`` does, and returns it as this class:
        ``tarvix.Thermocouple.connect(address)``. Raises ``WrongModel`` (closing the connection) when
        the module is another model."""
        from ._connect import connect

        return connect(address, timeout, model=cls)

    def __init__(self, handle: int, address: str) -> None:
        self._handle = handle
        self._address = address
        self._closing = threading.Lock()  # two threads closing at once release the handle once

    # ---- life cycle ----

    @property
    def address(self) -> str:
        """The address the module was reached at, "a.b.c.d[:port]"."""
        return self._address

    @property
    def handle(self) -> int:
        """The kit's handle, for the raw bindings in ``tarvix.c``; 0 once closed."""
        return self._handle

    @property
    def closed(self) -> bool:
        """True once ``close`` was called."""
        return self._handle == 0

    def close(self) -> None:
        """Closes the connection; later calls raise ``tarvix.Error``. Closing twice does nothing."""
        with self._closing:
            handle, self._handle = self._handle, 0
        if handle:
            check(c.SYS_Release(handle))

    def __enter__(self: M) -> M:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:  # a failing release at interpreter exit is nobody's business
            pass

    def __repr__(self) -> str:
        return f"<{type(self).__name__} {self.model} at {self._address}{' (closed)' if self.closed else ''}>"

    # ---- helpers of the subclasses ----

    def _mask(self, chosen: Iterable[int], width: int, what: str = "channels") -> int:
        try:
            return mask_of(channels(chosen, what), width)
        except ValueError as error:
            raise refuse(self._BASE, f"{what}: {error}", what, f"0 to {width - 1}") from None

    def _channel(self, channel: object, count: int, what: str = "channel", hint: str = "",
                 family: Family | None = None) -> int:
        """Channel `channel` as a number below `count`, or, where `family` is given, a name of that
        family as the catalog names it ("do3"; a former spelling warns once)."""
        if isinstance(channel, str) and family is not None:
            found = find_channel(self.model, channel)
            if found is None or found.family != family:
                names = [ch.name for ch in list_channels(self.model) if ch.family == family]
                limit = f"{names[0]} to {names[-1]}" if names else "none"
                raise refuse(self._BASE, f"{what} {channel!r} is not one of {limit} of the {self.model}{hint}",
                             what, limit)
            channel = found.index
        if isinstance(channel, bool) or not isinstance(channel, int):
            kind = "an integer or a channel name" if family is not None else "an integer"
            raise TypeError(f"{what} must be {kind}, not {type(channel).__name__} {channel!r}")
        if not 0 <= channel < count:
            limit = f"0 to {count - 1}" if count else "none"
            raise refuse(self._BASE, f"{what} {channel} is not one of {limit} of the {self.model}{hint}", what, limit)
        return channel

    @classmethod
    def _info(cls) -> c.TarvixModelInfo:
        return model_info(cls.model)

    # ---- time-outs ----

    @property
    def timeouts(self) -> Timeouts:
        """This connection's own time-outs in seconds (the kit's defaults unless ``connect`` or an
        assignment gave others). Assign a ``Timeouts`` (each 0.001 to 3600 s) for the later calls."""
        connect, response = ctypes.c_int32(), ctypes.c_int32()
        check(c.SYS_GetTimeouts(self._handle, ctypes.byref(connect), ctypes.byref(response)))
        return Timeouts(connect.value / 1000, response.value / 1000)

    @timeouts.setter
    def timeouts(self, timeouts: Timeouts) -> None:
        if not isinstance(timeouts, Timeouts):
            raise TypeError(f"timeouts takes a tarvix.Timeouts, not {type(timeouts).__name__} {timeouts!r}")
        connect = timeout_ms(timeouts.connect, "timeouts.connect")
        response = timeout_ms(timeouts.response, "timeouts.response")
        check(c.SYS_SetTimeouts(self._handle, connect, response))

    # ---- identity ----

    @property
    def firmware(self) -> str:
        """The firmware version as the module reports it (hexadecimal text)."""
        buffer = ctypes.create_string_buffer(16)
        check(c.SYS_GetModuleFirmware(self._handle, buffer, len(buffer)))
        return _decode(buffer.value)

    @property
    def title(self) -> str:
        """What the model is, from the kit's catalog: "8-channel thermocouple input"."""
        return _decode(self._info().title)

    @property
    def reset_status(self) -> int:
        """The module's reset status register."""
        value = ctypes.c_uint16()
        check(c.SYS_GetResetStatus(self._handle, ctypes.byref(value)))
        return value.value

    def restore_coefficients(self) -> None:
        """Makes the module restore its factory calibration coefficients."""
        check(c.SYS_ResotreCoeff(self._handle))

    # ---- watchdog ----

    @property
    def watchdog(self) -> Watchdog:
        """The watchdog: on or off and its time-out in seconds. Assign a ``Watchdog`` to set both."""
        on = ctypes.c_int32()
        timeout = ctypes.c_double()
        check(c.SYS_GetWatchDogConfig(self._handle, ctypes.byref(on), ctypes.byref(timeout)))
        return Watchdog(bool(on.value), timeout.value)

    @watchdog.setter
    def watchdog(self, config: Watchdog) -> None:
        if not isinstance(config, Watchdog):
            raise TypeError(f"the watchdog takes a tarvix.Watchdog, not {type(config).__name__} {config!r}")
        enabled = digital(config.enabled, "watchdog.enabled", BASE_SYSTEM)
        timeout = real(config.timeout, "watchdog.timeout", BASE_SYSTEM, 0.0, _WATCHDOG_MOST, "s")
        check(c.SYS_SetWatchDogConfig(self._handle, int(enabled), timeout))

    def enable_watchdog(self) -> None:
        """Switches the watchdog on, keeping its time-out."""
        check(c.SYS_EnableWatchDog(self._handle))

    def disable_watchdog(self) -> None:
        """Switches the watchdog off."""
        check(c.SYS_DisableWatchDog(self._handle))

    def reset_watchdog(self) -> None:
        """Resets the watchdog (the host is alive)."""
        check(c.SYS_ResetWatchDog(self._handle))

    # ---- password ----

    def password(self) -> Password:
        """The module password (its text is not shown by repr)."""
        record = c.TarvixPassword()
        check(c.SYS_GetPassword(self._handle, ctypes.byref(record)))
        return Password(bool(record.enabled), _decode(record.text))

    def set_password(self, password: Password | None) -> None:
        """Sets the module password; None or a disabled password switches it off. At most six ASCII characters."""
        record = c.TarvixPassword()
        if password is not None and not isinstance(password, Password):
            raise TypeError(f"set_password takes a tarvix.Password or None, not {type(password).__name__}")
        if password is not None and digital(password.enabled, "password.enabled", BASE_SYSTEM):
            word = text(password.text, "password.text")
            if len(word) > 6 or not word.isascii() or not word.isprintable():
                limit = "at most six printable ASCII characters"
                raise refuse(BASE_SYSTEM, f"a password is {limit}", "password.text", limit)
            record.enabled = 1
            record.text = word.encode("ascii")
        check(c.SYS_SetPassword(self._handle, ctypes.byref(record)))

    # ---- raw register transfers ----

    def read_registers(self, area: Area, first: int, count: int) -> list[int]:
        """Reads `count` (1-125) input or holding registers from number `first` (1-65535), unsigned."""
        kind = _area(area, _REGISTER_AREAS)
        first, count = _span(first, count, _MOST_READ_REGISTERS, "registers")
        buffer = (ctypes.c_uint16 * count)()
        check(c.SYS_ReadModuleValues(self._handle, int(kind), first, buffer, count, count))
        return list(buffer)

    def write_registers(self, first: int, values: Sequence[int]) -> None:
        """Writes holding registers from number `first`: one register with function 6, several (at most
        123) with 16. Each value is -32768 to 65535 (a negative one is written as its 16-bit pattern)."""
        words = [integer(v, f"values[{i}]", -0x8000, 0xFFFF, BASE_SYSTEM) & 0xFFFF
                 for i, v in enumerate(sequence(values, "values"))]
        first, count = _span(first, len(words), _MOST_WRITE_REGISTERS, "registers")
        buffer = (ctypes.c_uint16 * count)(*words)
        check(c.SYS_WriteModuleValues(self._handle, first, buffer, count, count, 0))

    def read_bits(self, area: Area, first: int, count: int) -> list[bool]:
        """Reads `count` (1-2000) coils or discrete inputs from number `first` (1-65535)."""
        kind = _area(area, _BIT_AREAS)
        first, count = _span(first, count, _MOST_READ_BITS, "bits")
        buffer = (ctypes.c_uint8 * ((count + 7) // 8))()
        check(c.SYS_ReadDiscreteModuleValues(self._handle, int(kind), first, buffer, len(buffer), count))
        return [bool(buffer[i // 8] >> (i % 8) & 1) for i in range(count)]

    def write_coils(self, first: int, states: Sequence[bool]) -> None:
        """Writes coils from number `first`, each a bool or 0/1: one with function 5, several (at most
        1968) with 15."""
        bits = [digital(on, f"states[{i}]", BASE_SYSTEM) for i, on in enumerate(sequence(states, "states"))]
        first, count = _span(first, len(bits), _MOST_WRITE_BITS, "coils")
        buffer = (ctypes.c_uint8 * ((count + 7) // 8))()
        for i, on in enumerate(bits):
            if on:
                buffer[i // 8] |= 1 << (i % 8)
        check(c.SYS_WriteDiscreteModuleValues(self._handle, first, buffer, len(buffer), count, 0))

    # ---- through the catalog: any model ----

    def read(self) -> list[Reading]:
        """Every channel of the module, each in its unit with its range, with no more transfers than the
        model library needs for the same readings. Raises when the transfers failed."""
        kinds = type(self)._kinds
        if kinds is None:
            kinds = type(self)._kinds = _converters(self.model)
        capacity = max(len(kinds), 1)
        count = ctypes.c_int32()
        while True:
            out = (c.TarvixReading * capacity)()
            out[0].size = _READING_SIZE
            status = c.MOD_ReadChannels(self._handle, out, capacity, ctypes.byref(count))
            if status & 0xFF != 0x09 or count.value <= capacity:
                break
            capacity = count.value  # more channels than this class expected: room for them all
        check(status)
        data = ctypes.string_at(out, count.value * _READING_SIZE)
        kinds = kinds + [float] * (count.value - len(kinds))  # channels beyond the catalog's counts
        return [
            # A channel switched off measures nothing: no number is given for it.
            _new_reading(Reading, (_text(ch), kind(value) if enabled else None, _text(unit), _text(rng), enabled != 0,
                                   status))
            for kind, (_, ch, value, unit, rng, enabled, status) in zip(kinds, _READING_LAYOUT.iter_unpack(data))
        ]

    def _output_channel(self, channel: object) -> tuple[int, bool]:
        """Output `channel` (a number or a name) checked against the catalog, and whether it is analog."""
        info = self._info()
        analog = bool(info.features & c.TARVIX_MOD_ANALOG_OUTPUTS)
        family = Family.ANALOG_OUTPUT if analog else Family.DIGITAL_OUTPUT
        count = info.outputs if analog else info.digital_outputs
        return self._channel(channel, count, "output", family=family), analog

    def set_output(self, channel: int | str, value: float) -> None:
        """Drives output `channel` (its number, or its name: "ao1", "do3"): an analog output to a real number in its range's unit, a digital
        output to a bool or 0/1. A value outside the range in force raises InvalidArgument naming the
        range (nothing written); so does a channel the model lacks (nothing sent)."""
        number, analog = self._output_channel(channel)
        level = real(value, "value", BASE_MOD) if analog else float(digital(value, "value", BASE_MOD))
        status = c.MOD_SetOutput(self._handle, number, level)
        if status & 0xFF == 0x08 and analog:
            code = ctypes.c_uint32()
            if not c.MOD_GetRange(self._handle, number, ctypes.byref(code)) & 0xFF:
                name = c.MOD_GetRangeName(self.model.encode(), code.value)
                limit = name.decode() if name else f"range code {code.value}"
                raise error_for(status, f"output {number}: {level:g} is outside its range in force, {limit}",
                                key=f"outputs[{number}]", limit=limit)
        check(status)

    def output(self, channel: int | str) -> float:
        """Output `channel` (its number or name) as it stands now (an analog output may still be slewing; a digital output
        comes as a bool)."""
        number, analog = self._output_channel(channel)
        value = ctypes.c_double()
        check(c.MOD_GetOutput(self._handle, number, ctypes.byref(value)))
        return value.value if analog else bool(value.value)

    @property
    def traps(self) -> list[str]:
        """The four SNMP trap addresses, "" for an empty slot. Assign up to four to set them ("" empties)."""
        buffer = ctypes.create_string_buffer(16)
        result = []
        for slot in range(1, 5):
            check(c.MOD_GetTrapAddress(self._handle, slot, buffer, len(buffer)))
            result.append(_decode(buffer.value))
        return result

    @traps.setter
    def traps(self, addresses: Sequence[str]) -> None:
        given = list(sequence(addresses, "traps"))
        if len(given) > _TRAP_SLOTS:
            limit = f"at most {_TRAP_SLOTS} addresses"
            raise refuse(BASE_MOD, f"traps take {limit}, not {len(given)}", "traps", limit)
        slots = given + [""] * (_TRAP_SLOTS - len(given))
        for slot, address in enumerate(slots):
            trap_address(address, f"traps[{slot}]", BASE_MOD)  # all checked before the first is written
        for slot, address in enumerate(slots, start=1):
            self.set_trap(slot, address)

    def set_trap(self, slot: int, address: str) -> None:
        """Stores `address` in trap `slot` (1-4): four decimal numbers 0-255 without leading zeros;
        "" empties the slot."""
        number = integer(slot, "slot", 1, _TRAP_SLOTS, BASE_MOD)
        check(c.MOD_SetTrapAddress(self._handle, number, trap_address(address, "address", BASE_MOD).encode()))

    def save_config(self) -> dict[str, Any]:
        """The module's whole configuration as a document (passwords are never part of it)."""
        needed = ctypes.c_size_t(4096)
        while True:  # the document may have grown between asking its size and reading it
            if needed.value > JSON_MOST_BYTES + 1:
                raise Error(BASE_MOD | 0x09, f"the module's document takes {needed.value - 1} bytes, more than "
                                             f"the {JSON_MOST_BYTES} the package reads")
            buffer = ctypes.create_string_buffer(needed.value)
            status = c.MOD_SaveConfig(self._handle, buffer, len(buffer), ctypes.byref(needed))
            if status & 0xFF != 0x09 or needed.value <= len(buffer):
                break
        check(status)
        try:
            result = parse_json(buffer.value, "the module's document")
        except ValueError as error:  # beyond the package's bounds, or not JSON: never half-read
            raise Error(BASE_MOD | 0x09, str(error)) from None
        if not isinstance(result, dict):
            raise Error(BASE_MOD | 0x08, "the catalog's document is not a JSON object")
        return result

    def load_config(self, config: dict[str, Any], dry_run: bool = False) -> list[dict[str, Any]]:
        """Applies a configuration document, whole or partial, and returns the changes
        (``{"key", "from", "to"}`` each). The whole document is checked before the first write; with
        `dry_run` nothing is written. A value no JSON holds (NaN, a set) is refused by its key path
        before the catalog sees the document. Raises InvalidArgument with ``key`` and ``limit`` (the
        catalog's reason) for a refusal, ConfigPartlyApplied when what reads back differs."""
        text = json_document(config, BASE_MOD)
        flags = _LOAD_DRY_RUN if digital(dry_run, "dry_run", BASE_MOD) else 0
        report = ctypes.create_string_buffer(_REPORT_SIZE)
        status = c.MOD_LoadConfig(self._handle, text, flags, report, len(report))
        parsed: dict[str, Any] = {}
        try:
            loaded = parse_json(report.value, "the catalog's report") if report.value else {}
            parsed = loaded if isinstance(loaded, dict) else {}
        except ValueError:
            if not status & 0xFF:  # applied, but what changed is lost: never pass that off as "nothing"
                raise Error(status | 0x09, "the document was applied; its report of the changes did not fit") from None
        changes: list[dict[str, Any]] = parsed.get("changes") or []
        if status & 0xFF == _READBACK_DIFFERS:
            differs: list[dict[str, Any]] = parsed.get("differs") or []
            listed = "; ".join(f"{d.get('key')} wrote {d.get('wrote')!r}, reads {d.get('reads')!r}" for d in differs)
            raw: bytes = c.SYS_GetStatusText(status)
            raise ConfigPartlyApplied(status, f"{raw.decode('utf-8', 'replace')}: {listed}", changes, differs)
        if status & 0xFF:
            problem = parsed.get("error")
            key = reason = None
            if isinstance(problem, dict):
                key, reason = problem.get("key") or None, problem.get("reason") or None
            detail = f"{key}: {reason}" if key and reason else (reason or "")
            raise error_for(status, detail, key=key, limit=reason)
        return changes


class _Traps(Module):
    """The SNMP trap functions of the model library (`_PREFIX`, the catalog's for the model)."""

    _PREFIX = CatalogPrefix()

    def _fn(self, name: str) -> Any:
        return getattr(c, f"{self._PREFIX}_{name}")

    @property
    def trap_count(self) -> int:
        """The trap count register of the module."""
        count = ctypes.c_uint8()
        check(self._fn("GetSnmpTrapCount")(self._handle, ctypes.byref(count)))
        return count.value

    @trap_count.setter
    def trap_count(self, count: int) -> None:
        check(self._fn("SetSnmpTrapCount")(self._handle, integer(count, "trap_count", 0, 255, self._BASE)))

    def set_trap_address(self, slot: int, address: str) -> None:
        """Writes dotted IPv4 `address` into trap slot 1-4 through the model library; "0.0.0.0" empties it."""
        number = integer(slot, "slot", 1, _TRAP_SLOTS, self._BASE)
        check(self._fn("SetSnmpTrapIP")(self._handle, number, trap_address(address, "address", self._BASE).encode()))

    def trap_addresses(self) -> list[str]:
        """The trap addresses up to the first empty slot, in one transfer."""
        buffer = ctypes.create_string_buffer(c.TRAP_LIST_SIZE)
        check(self._fn("GetSnmpTrapIP")(self._handle, 0, buffer))
        return [_decode(part) for part in buffer.raw.split(b"\0\0", 1)[0].split(b"\0") if part]


class _TrapReset(_Traps):
    """Models whose library has a trap reset command."""

    def reset_traps(self) -> None:
        """Sends the trap reset command."""
        check(self._fn("ResetSnmpTrap")(self._handle))
