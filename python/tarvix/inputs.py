"""The three input modules: thermocouple 7373, voltage and current 7362, RTD 7341."""
from __future__ import annotations

import ctypes
from collections.abc import Iterable
from typing import ClassVar

from . import c
from ._checks import digital, integer, real
from .channels import Family
from .errors import check, error_for, refuse
from .module import CatalogCount, _TrapReset
from .ranges import RtdRange, ThermocoupleRange, VoltageCurrentRange, _Range
from .records import AlarmLimits, channels_of

__all__ = ["InputModule", "Thermocouple", "VoltageCurrentInput", "Rtd"]

_INPUT_RANGE_BASE = 0x02003200
_CJC_OFFSET_LEAST, _CJC_OFFSET_MOST = -327.68, 327.67  # hundredths of a °C in one signed register


class InputModule(_TrapReset):
    """An input module: one input range for all channels, readings in its unit, channels on and off."""

    #: The enum of the model's input ranges.
    Range: ClassVar[type[_Range]]
    #: How many input channels the model has (the catalog's count).
    channels = CatalogCount("inputs")
    _MASK_BITS: ClassVar[int] = 8  # bits of the channel mask register

    @property
    def input_range(self) -> _Range:
        """The input range in force, as the model's ``Range`` enum. Assign a member (or its code) to change it;
        a code the model does not offer raises InvalidArgument, nothing sent."""
        code = ctypes.c_uint8()
        check(self._fn("GetInputRange")(self._handle, ctypes.byref(code)))
        return self.Range(code.value)

    @input_range.setter
    def input_range(self, code: int) -> None:
        if isinstance(code, bool) or not isinstance(code, int):
            raise TypeError(f"input_range takes a {self.Range.__name__} member or its code, not {type(code).__name__} {code!r}")
        try:
            member = self.Range(code)
        except ValueError:
            limit = ", ".join(str(int(m)) for m in self.Range)
            raise refuse(_INPUT_RANGE_BASE, f"range code {code!r} is not one the {self.model} offers ({limit})",
                         "input_range", limit) from None
        check(self._fn("SetInputRange")(self._handle, int(member)))

    def values(self) -> list[float]:
        """Every channel's reading in the unit of the range in force, in one transfer (switched-off ones read 0)."""
        buffer = (ctypes.c_double * self.channels)()
        check(self._fn("GetAI")(self._handle, c.TARVIX_ALL_CHANNELS, buffer))
        return list(buffer)

    def value(self, channel: int | str) -> float:
        """One channel's reading (channel 0 to ``channels - 1``, or its name "ch0"..; ``values()`` reads them all)."""
        number = self._channel(channel, self.channels, hint="; values() reads every channel", family=Family.INPUT)
        result = ctypes.c_double()
        check(self._fn("GetAI")(self._handle, number, ctypes.byref(result)))
        return result.value

    @property
    def enabled_channels(self) -> frozenset[int]:
        """The channels that are switched on. Assign a set of channels to switch exactly those on, in one write."""
        mask = ctypes.c_uint8()
        check(self._fn("GetChannelStatus")(self._handle, ctypes.byref(mask)))
        return channels_of(mask.value, self.channels)

    @enabled_channels.setter
    def enabled_channels(self, channels: Iterable[int]) -> None:
        enabled = self._mask(channels, self.channels)
        disabled = ~enabled & ((1 << self._MASK_BITS) - 1)
        check(self._fn("SetChannelStatus")(self._handle, c.TARVIX_ALL_CHANNELS, disabled))

    def set_channel_enabled(self, channel: int | str, on: bool) -> None:
        """Switches one channel (number or name) on or off, keeping the others."""
        number = self._channel(channel, self.channels, family=Family.INPUT)
        check(self._fn("SetChannelStatus")(self._handle, number, int(digital(on, "on", self._BASE))))


class _AlarmInputs(InputModule):
    """Input modules with alarm info and two alarm limits per channel (7362, 7341)."""

    @property
    def alarm_info(self) -> int:
        """The module's alarm info byte (7341: bit c for channel c)."""
        value = ctypes.c_uint8()
        check(self._fn("GetAlarmInfo")(self._handle, ctypes.byref(value)))
        return value.value

    @alarm_info.setter
    def alarm_info(self, value: int) -> None:
        record = c.TarvixAlarmInfo(value=integer(value, "alarm_info", 0, 255, self._BASE), request=1)
        check(self._fn("SetAlarmInfo")(self._handle, ctypes.byref(record)))

    def alarm_limits(self, channel: int | str) -> AlarmLimits:
        """The two alarm limits of `channel` in the unit of the range in force, in one transfer."""
        number = self._channel(channel, self.channels, family=Family.INPUT)
        first, second = ctypes.c_double(), ctypes.c_double()
        check(self._fn("GetAlarmLimits")(self._handle, number, ctypes.byref(first), ctypes.byref(second)))
        return AlarmLimits(first.value, second.value)

    def set_alarm_limits(self, channel: int | str, first: float | None = None, second: float | None = None) -> None:
        """Writes the given limits of `channel` (None keeps that one). A limit the register cannot hold at
        the range's scale raises InvalidArgument, nothing sent."""
        number = self._channel(channel, self.channels, family=Family.INPUT)
        low = 0.0 if first is None else real(first, "first", self._BASE)
        high = 0.0 if second is None else real(second, "second", self._BASE)
        request = (first is not None) | (second is not None) << 1
        if not request:
            raise refuse(self._BASE, "no limit given", "first", "a number or None for each limit, not both None")
        status = self._fn("SetAlarmLimits")(self._handle, number, low, high, request)
        if status & 0xFF == 0x08:  # the library scales by the range in force, which only it knows
            limit = "-32768 to 32767 counts at the scale of the range in force"
            raise error_for(status, f"alarm limits of channel {number}: each is {limit}", key="alarm_limits",
                            limit=limit)
        check(status)


class Thermocouple(InputModule):
    """Thermocouple input module 7373: eight channels, cold-junction compensation."""
    model = "7373"
    Range = ThermocoupleRange

    @property
    def cjc(self) -> float:
        """The cold-junction temperature in °C."""
        celsius = ctypes.c_double()
        check(self._fn("GetCJCValue")(self._handle, ctypes.byref(celsius)))
        return celsius.value

    @property
    def cjc_offset(self) -> float:
        """The CJC offset in °C (read through the catalog). Assign to change it: -327.68 to +327.67,
        hundredths kept; beyond that raises InvalidArgument, nothing sent."""
        celsius = ctypes.c_double()
        check(c.MOD_GetCjcOffset(self._handle, ctypes.byref(celsius)))
        return celsius.value

    @cjc_offset.setter
    def cjc_offset(self, celsius: float) -> None:
        offset = real(celsius, "cjc_offset", self._BASE, _CJC_OFFSET_LEAST, _CJC_OFFSET_MOST, "°C")
        check(self._fn("SetCJCOffset")(self._handle, offset))

    def calibrate_cjc(self) -> None:
        """Starts the module's CJC calibration."""
        check(self._fn("CalibrateCJC")(self._handle))


class VoltageCurrentInput(_AlarmInputs):
    """Voltage and current input module 7362: eight channels, alarm limits."""
    model = "7362"
    Range = VoltageCurrentRange


class Rtd(_AlarmInputs):
    """RTD input module 7341: four channels in °C, alarm limits."""
    model = "7341"
    Range = RtdRange
    _MASK_BITS = 4
