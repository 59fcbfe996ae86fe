"""What every module offers: the connection, identity, watchdog, password, raw transfers, SNMP traps,
and the catalog's generic calls (readings, outputs, configuration documents)."""
from __future__ import annotations

import ctypes
import json
import struct
import threading
from collections.abc import Iterable, Sequence
from enum import IntEnum
from typing import Any, ClassVar

from . import c
from .errors import Error, check, error_for, refuse
from .records import Password, Reading, Watchdog, mask_of

__all__ = ["Module", "Area", "BASE_SYSTEM", "BASE_MOD"]

BASE_SYSTEM = 0x02003100
BASE_MOD = 0x02004D00
_LOAD_DRY_RUN = 0x0001
_READING_SIZE = ctypes.sizeof(c.TarvixReading)
_REPORT_SIZE = 1 << 20  # the report of the largest model's whole document fits many times over
# TarvixReading as bytes: unpacked in one pass, far cheaper than a ctypes field access per value.
_READING_LAYOUT = struct.Struct("=I16s4xd8s64siI")
assert _READING_LAYOUT.size == _READING_SIZE
_new_reading = tuple.__new__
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
    _READINGS: ClassVar[int] = 64  # channels read() makes room for: the model's count
    _BASE: ClassVar[int] = BASE_SYSTEM  # error base of the model library, for the package's own refusals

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

    def __enter__(self) -> Module:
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

    def _mask(self, channels: Iterable[int], width: int) -> int:
        try:
            return mask_of(channels, width)
        except ValueError as error:
            raise refuse(self._BASE, str(error)) from None

    def _channel(self, channel: int, count: int, what: str = "channel") -> int:
        if not isinstance(channel, int) or not 0 <= channel < count:
            raise refuse(self._BASE, f"{what} {channel!r} is not one of 0 to {count - 1} of the {self.model}")
        return channel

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
        info = c.TarvixModelInfo(size=ctypes.sizeof(c.TarvixModelInfo))
        check(c.MOD_FindModel(self.model.encode(), ctypes.byref(info)))
        return _decode(info.title)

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
        check(c.SYS_SetWatchDogConfig(self._handle, int(bool(config.enabled)), float(config.timeout)))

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
        if password is not None and password.enabled:
            text = password.text.encode("ascii", "replace")
            if len(text) > 6:
                raise refuse(BASE_SYSTEM, "a password has at most six characters")
            record.enabled = 1
            record.text = text
        check(c.SYS_SetPassword(self._handle, ctypes.byref(record)))

    # ---- raw register transfers ----

    def read_registers(self, area: Area, first: int, count: int) -> list[int]:
        """Reads `count` input or holding registers from number `first` (the first is 1), unsigned."""
        buffer = (ctypes.c_uint16 * max(count, 1))()
        check(c.SYS_ReadModuleValues(self._handle, int(area), first, buffer, len(buffer), count))
        return list(buffer[:count])

    def write_registers(self, first: int, values: Sequence[int]) -> None:
        """Writes holding registers from number `first`: one register with function 6, several with 16."""
        buffer = (ctypes.c_uint16 * max(len(values), 1))(*(v & 0xFFFF for v in values))
        check(c.SYS_WriteModuleValues(self._handle, first, buffer, len(buffer), len(values), 0))

    def read_bits(self, area: Area, first: int, count: int) -> list[bool]:
        """Reads `count` coils or discrete inputs from number `first` (the first is 1)."""
        buffer = (ctypes.c_uint8 * max((count + 7) // 8, 1))()
        check(c.SYS_ReadDiscreteModuleValues(self._handle, int(area), first, buffer, len(buffer), count))
        return [bool(buffer[i // 8] >> (i % 8) & 1) for i in range(count)]

    def write_coils(self, first: int, states: Sequence[bool]) -> None:
        """Writes coils from number `first`: one with function 5, several with 15."""
        buffer = (ctypes.c_uint8 * max((len(states) + 7) // 8, 1))()
        for i, on in enumerate(states):
            if on:
                buffer[i // 8] |= 1 << (i % 8)
        check(c.SYS_WriteDiscreteModuleValues(self._handle, first, buffer, len(buffer), len(states), 0))

    # ---- through the catalog: any model ----

    def read(self) -> list[Reading]:
        """Every channel of the module, each in its unit with its range, with no more transfers than the
        model library needs for the same readings. Raises when the transfers failed."""
        capacity = self._READINGS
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
        return [
            _new_reading(Reading, (_text(ch), value, _text(unit), _text(rng), enabled != 0, status))
            for _, ch, value, unit, rng, enabled, status in _READING_LAYOUT.iter_unpack(data)
        ]

    def set_output(self, channel: int, value: float) -> None:
        """Drives output `channel`: an analog output in its range's unit, a digital output 0 or 1.
        A value outside the range in force, or a channel the model lacks, raises InvalidArgument."""
        check(c.MOD_SetOutput(self._handle, channel, float(value)))

    def output(self, channel: int) -> float:
        """Output `channel` as it stands now (an analog output may still be slewing)."""
        value = ctypes.c_double()
        check(c.MOD_GetOutput(self._handle, channel, ctypes.byref(value)))
        return value.value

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
        if isinstance(addresses, str) or len(addresses) > 4:
            raise refuse(BASE_MOD, "traps take a list of at most four addresses")
        for slot, text in enumerate(list(addresses) + [""] * (4 - len(addresses)), start=1):
            self.set_trap(slot, text)

    def set_trap(self, slot: int, address: str) -> None:
        """Stores `address` in trap `slot` (1-4); "" empties the slot."""
        check(c.MOD_SetTrapAddress(self._handle, slot, address.encode()))

    def save_config(self) -> dict[str, Any]:
        """The module's whole configuration as a document (passwords are never part of it)."""
        needed = ctypes.c_size_t(4096)
        while True:  # the document may have grown between asking its size and reading it
            buffer = ctypes.create_string_buffer(needed.value)
            status = c.MOD_SaveConfig(self._handle, buffer, len(buffer), ctypes.byref(needed))
            if status & 0xFF != 0x09 or needed.value <= len(buffer):
                break
        check(status)
        result: dict[str, Any] = json.loads(buffer.value.decode("utf-8"))
        return result

    def load_config(self, config: dict[str, Any], dry_run: bool = False) -> list[dict[str, Any]]:
        """Applies a configuration document, whole or partial, and returns the changes
        (``{"key", "from", "to"}`` each). The whole document is checked before the first write; with
        `dry_run` nothing is written. Raises InvalidArgument naming the key and reason of a refusal."""
        text = json.dumps(config).encode("utf-8")
        report = ctypes.create_string_buffer(_REPORT_SIZE)
        status = c.MOD_LoadConfig(self._handle, text, _LOAD_DRY_RUN if dry_run else 0, report, len(report))
        parsed: dict[str, Any] = {}
        try:
            parsed = json.loads(report.value.decode("utf-8")) if report.value else {}
        except ValueError:
            if not status & 0xFF:  # applied, but what changed is lost: never pass that off as "nothing"
                raise Error(status | 0x09, "the document was applied; its report of the changes did not fit") from None
        if status & 0xFF:
            problem = parsed.get("error") or {}
            detail = ", ".join(f"{k} {v}" for k, v in problem.items()) if isinstance(problem, dict) else str(problem)
            differs = parsed.get("differs")
            if differs:
                detail = f"{detail}; read back differs: {json.dumps(differs)}".lstrip("; ")
            raise error_for(status, detail)
        changes: list[dict[str, Any]] = parsed.get("changes", [])
        return changes


class _Traps(Module):
    """The SNMP trap functions of the model library (`_PREFIX`)."""

    _PREFIX: ClassVar[str] = ""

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
        if not 0 <= count <= 255:
            raise refuse(self._BASE, f"trap count {count} is not one of 0 to 255")
        check(self._fn("SetSnmpTrapCount")(self._handle, count))

    def set_trap_address(self, slot: int, address: str) -> None:
        """Writes dotted IPv4 `address` into trap slot 1-4 through the model library; "0.0.0.0" empties it."""
        check(self._fn("SetSnmpTrapIP")(self._handle, slot, address.encode()))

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
