"""The analog output module 7319: four outputs, each with its range and slew rate."""
from __future__ import annotations

import ctypes
from collections.abc import Sequence

import math

from . import c
from ._checks import real, sequence
from .channels import Family
from .errors import check, refuse
from .module import CatalogCount, _Traps
from .ranges import OutputRange
from .records import OutputConfig

__all__ = ["AnalogOutput"]

_SLEW_CODES = range(12)  # 0 immediate, then each code doubles the rate
_MOST_COUNT = 32767  # thousandths of the unit in one signed register


class AnalogOutput(_Traps):
    """Analog output module 7319: outputs in volts or milliamperes by each channel's ``OutputRange``."""
    model = "7319"
    Range = OutputRange
    #: How many outputs the model has (the catalog's count).
    channels = CatalogCount("outputs")

    def output_config(self) -> OutputConfig:
        """Every channel's output range and slew rate code, in one transfer."""
        record = c.TarvixOutputConfig()
        check(self._fn("GetConfig")(self._handle, ctypes.byref(record)))
        return OutputConfig(tuple(OutputRange(code) for code in record.range), tuple(record.slew_rate))

    def set_output_config(self, ranges: Sequence[int] | None = None, slew_rates: Sequence[int] | None = None) -> None:
        """Writes the four output ranges and/or the four slew rate codes (None leaves them). Codes the module
        does not offer raise InvalidArgument, nothing sent."""
        record = c.TarvixOutputConfig()
        if ranges is not None:
            record.range[:] = self._codes(ranges, "output range", [int(code) for code in OutputRange])
            record.request |= 1
        if slew_rates is not None:
            record.slew_rate[:] = self._codes(slew_rates, "slew rate", list(_SLEW_CODES))
            record.request |= 2
        if not record.request:
            raise refuse(self._BASE, "neither ranges nor slew rates given")
        check(self._fn("SetConfig")(self._handle, ctypes.byref(record)))

    def _codes(self, codes: Sequence[int], what: str, allowed: Sequence[int]) -> list[int]:
        given = list(sequence(codes, what))
        for code in given:
            if isinstance(code, bool) or not isinstance(code, int):
                raise TypeError(f"{what} codes are integers, not {type(code).__name__} {code!r}")
        limit = f"{self.channels} codes, each one of {', '.join(str(a) for a in allowed)}"
        if len(given) != self.channels or any(code not in allowed for code in given):
            raise refuse(self._BASE, f"{what} codes {given!r}: give {limit}", what, limit)
        return [int(code) for code in given]

    def outputs(self) -> list[float]:
        """The four outputs as they stand, each in its range's unit, in one transfer."""
        buffer = (ctypes.c_double * self.channels)()
        check(self._fn("GetAO")(self._handle, c.TARVIX_ALL_CHANNELS, buffer))
        return list(buffer)

    def write_output(self, channel: int | str, value: float) -> None:
        """Sets output `channel` (0-3, or its name "ao0"-"ao3") to `value` in its range's unit, without checking the range in force
        (``set_output`` does); a value the register cannot hold raises InvalidArgument, nothing sent."""
        number = self._channel(channel, self.channels, family=Family.ANALOG_OUTPUT)
        level = real(value, "value", self._BASE)
        # The library writes thousandths rounded half away from zero into one signed register.
        if math.floor(abs(level) * 1000 + 0.5) > _MOST_COUNT + (level < 0):
            limit = "-32.768 to 32.767 in the range's unit"
            raise refuse(self._BASE, f"output value {level:g} is outside {limit}", "value", limit)
        check(self._fn("SetAO")(self._handle, number, level))

    def store_power_on_value(self, channel: int | str) -> None:
        """Makes the module keep output `channel` as it stands now as the value it starts with."""
        check(self._fn("SetPowerOnValue")(self._handle, self._channel(channel, self.channels, family=Family.ANALOG_OUTPUT)))

    def power_on_values(self) -> list[float]:
        """The four stored power-on values, each in its range's unit, in one transfer."""
        words = (ctypes.c_uint16 * self.channels)()
        check(self._fn("GetPowerOnValue")(self._handle, c.TARVIX_ALL_CHANNELS, words))
        return [(w - 0x10000 if w & 0x8000 else w) / 1000.0 for w in words]
