"""Range codes of the modules as enums; each member's ``label`` and ``unit`` come from the kit's catalog,
asked for the model whose class takes the enum as its ``Range``."""
from __future__ import annotations

from enum import IntEnum
from typing import Any

from . import c

__all__ = ["ThermocoupleRange", "VoltageCurrentRange", "RtdRange", "OutputRange", "register_range", "offered_codes"]

# The catalog names range codes 0-255 (the range registers hold a byte).
_MOST_CODE = 255


class _Range(IntEnum):
    """A range code; ``label`` and ``unit`` are the kit's names for it."""

    @property
    def label(self) -> str:
        """The range as an operator reads it: "T type thermocouple, -270 to 400 °C"."""
        return _text(c.MOD_GetRangeName, type(self), self.value)

    @property
    def unit(self) -> str:
        """The unit of a value in this range: "°C", "V", "mV", "mA"."""
        return _text(c.MOD_GetRangeUnit, type(self), self.value)

    def __str__(self) -> str:
        return self.label


class ThermocoupleRange(_Range):
    """Input ranges of the thermocouple module 7373."""
    PM15_MV = 0
    PM50_MV = 1
    PM100_MV = 2
    PM500_MV = 3
    PM1_V = 4
    PM2_5_V = 5
    PM20_MA = 6
    J_TYPE = 14
    K_TYPE = 15
    T_TYPE = 16
    E_TYPE = 17
    R_TYPE = 18
    S_TYPE = 19
    B_TYPE = 20
    N_TYPE = 21
    C_TYPE = 22


class VoltageCurrentRange(_Range):
    """Input ranges of the voltage and current input module 7362."""
    PM10_V = 8
    PM5_V = 9
    PM1_V = 10
    PM500_MV = 11
    PM150_MV = 12
    PM20_MA = 13


class RtdRange(_Range):
    """Input ranges of the RTD module 7341: Pt100 with alpha 0.00385 or 0.003916, and nickel."""
    PT385_M100_100 = 32
    PT385_0_100 = 33
    PT385_0_200 = 34
    PT385_0_600 = 35
    PT3916_M100_100 = 36
    PT3916_0_100 = 37
    PT3916_0_200 = 38
    PT3916_0_600 = 39
    NI_M80_100 = 40


class OutputRange(_Range):
    """Output ranges of each channel of the analog output module 7319."""
    V0_10 = 0
    PM10_V = 1
    MA0_20 = 2


# Enum -> the model code whose ranges it lists, set by the model's class (``Range = ...``).
_MODEL_OF: dict[type[_Range], str] = {}


def register_range(enum: type[_Range], model: str) -> None:
    """Makes `enum` name its codes as the catalog names model `model`'s ranges."""
    _MODEL_OF.setdefault(enum, model)


def offered_codes(model: str) -> list[int]:
    """The range codes the catalog names for `model`, ascending (no transfer)."""
    code = model.encode()
    return [n for n in range(_MOST_CODE + 1) if c.MOD_GetRangeName(code, n) is not None]


def _text(function: Any, enum: type[_Range], code: int) -> str:
    model = _MODEL_OF.get(enum)
    raw: bytes | None = function(model.encode(), code) if model else None
    return raw.decode("utf-8") if raw is not None else ""
