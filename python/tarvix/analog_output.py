"""The analog output module 7319: four outputs, each with its range and slew rate."""
from __future__ import annotations

import ctypes
from collections.abc import Container, Sequence

from . import c
from .errors import check, refuse
from .module import _Traps
from .ranges import OutputRange
from .records import OutputConfig

__all__ = ["AnalogOutput"]

_ALL = 255
_SLEW_CODES = range(12)  # 0 immediate, then each code doubles the rate


class AnalogOutput(_Traps):
    """Analog output module 7319: outputs in volts or milliamperes by each channel's ``OutputRange``."""
    model = "7319"
    Range = OutputRange
    channels = 4
    _READINGS = 4
    _PREFIX = "AO"
    _BASE = 0x02001900

    def output_config(self) -> OutputConfig:
        """Every channel's output range and slew rate code, in one transfer."""
        record = c.TarvixOutputConfig()
        check(c.AO_GetConfig(self._handle, ctypes.byref(record)))
        return OutputConfig(tuple(OutputRange(code) for code in record.range), tuple(record.slew_rate))

    def set_output_config(self, ranges: Sequence[int] | None = None, slew_rates: Sequence[int] | None = None) -> None:
        """Writes the four output ranges and/or the four slew rate codes (None leaves them). Codes the module
        does not offer raise InvalidArgument, nothing sent."""
        record = c.TarvixOutputConfig()
        if ranges is not None:
            record.range[:] = self._codes(ranges, "output range", {int(code) for code in OutputRange})
            record.request |= 1
        if slew_rates is not None:
            record.slew_rate[:] = self._codes(slew_rates, "slew rate", _SLEW_CODES)
            record.request |= 2
        if not record.request:
            raise refuse(self._BASE, "neither ranges nor slew rates given")
        check(c.AO_SetConfig(self._handle, ctypes.byref(record)))

    def _codes(self, codes: Sequence[int], what: str, allowed: Container[int]) -> list[int]:
        if len(codes) != self.channels or any(int(code) not in allowed for code in codes):
            raise refuse(self._BASE, f"{what} codes {list(codes)!r}: give four codes the 7319 offers")
        return [int(code) for code in codes]

    def outputs(self) -> list[float]:
        """The four outputs as they stand, each in its range's unit, in one transfer."""
        buffer = (ctypes.c_double * self.channels)()
        check(c.AO_GetAO(self._handle, _ALL, buffer))
        return list(buffer)

    def write_output(self, channel: int, value: float) -> None:
        """Sets output `channel` (0-3) to `value` in its range's unit, without checking the range in force
        (``set_output`` does); a value the register cannot hold raises InvalidArgument, nothing sent."""
        self._channel(channel, self.channels)
        check(c.AO_SetAO(self._handle, channel, float(value)))

    def store_power_on_value(self, channel: int) -> None:
        """Makes the module keep output `channel` as it stands now as the value it starts with."""
        self._channel(channel, self.channels)
        check(c.AO_SetPowerOnValue(self._handle, channel))

    def power_on_values(self) -> list[float]:
        """The four stored power-on values, each in its range's unit, in one transfer."""
        words = (ctypes.c_uint16 * self.channels)()
        check(c.AO_GetPowerOnValue(self._handle, _ALL, words))
        return [(w - 0x10000 if w & 0x8000 else w) / 1000.0 for w in words]
