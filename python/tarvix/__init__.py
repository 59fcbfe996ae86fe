"""Tarvix Ethernet I/O modules from Python: readings in their units, outputs, settings and configuration.

    import tarvix
    with tarvix.connect("127.0.0.1:5020") as module:    # a Thermocouple, VoltageCurrentInput, Rtd,
        for reading in module.read():                      # AnalogOutput or DigitalIO
            print(reading.channel, reading.value, reading.unit)

``connect`` returns the model's own class, with a method for each function of the model's library
(``tarvix.Thermocouple.connect(address)`` or ``connect(address, model=tarvix.Thermocouple)`` types it so);
``Module.read``, ``set_output``, ``save_config`` and ``load_config`` work for every model; channels are
named as the catalog names them ("ch0", "ao0", "di0", "do0", "counter0": ``list_channels(model)``), and
a method taking a channel takes its number or its name. ``MODELS`` maps
the catalog's model codes to their classes. Arguments are checked before any C call (``TypeError``, or
``InvalidArgument`` with ``key`` and ``limit``). Failures are ``tarvix.Error`` exceptions
(``ConnectionFailed``: ``ConnectionRefused``, ``ConnectTimedOut``, ``Unreachable``; ``Timeout``, ``ModuleRefused``, ``InvalidArgument``, ``WrongModel``,
``ConfigPartlyApplied``).
``tarvix.c`` holds the raw bindings of every C function of the kit.

Calls are synchronous and release the GIL while they wait for the module: threads polling several
modules run in parallel, and one module may be shared between threads (the kit serialises its link).

The kit's shared libraries are looked for beside the package (where the kit installed it), in
``TARVIX_LIBRARY_PATH``, then through the system's loader.
"""
from __future__ import annotations

import importlib
import re
from pathlib import Path

from . import c
from ._loader import LibraryNotFound
from .analog_output import AnalogOutput
from .channels import Channel, Family, find_channel, list_channels
from ._connect import MODELS, connect
from .digital_io import DigitalIO, PulseHalf
from .errors import (
    ConfigPartlyApplied, ConnectionFailed, ConnectionLost, ConnectionRefused, ConnectTimedOut, Error, InvalidArgument,
    ModuleRefused, Timeout, Unreachable, WrongModel,
)
from .inputs import InputModule, Rtd, Thermocouple, VoltageCurrentInput
from .module import Area, Module
from .ranges import OutputRange, RtdRange, ThermocoupleRange, VoltageCurrentRange
from .records import (
    Timeouts, AlarmLimits, CounterSettings, DigitalState, LogicRule, OutputConfig, Password, Peer, PulseSettings, Reading,
    RuleATerm, RuleBTerm, Transfer, Watchdog,
)
from .trace import set_trace_handler

__all__ = [
    "connect", "MODELS", "kit_version", "set_trace_handler", "c", "LibraryNotFound",
    "Module", "InputModule", "Thermocouple", "VoltageCurrentInput", "Rtd", "AnalogOutput", "DigitalIO",
    "Error", "ConnectionFailed", "ConnectionRefused", "ConnectTimedOut", "Unreachable", "ConnectionLost", "Timeout", "ModuleRefused", "InvalidArgument", "WrongModel",
    "ConfigPartlyApplied",
    "Area", "PulseHalf", "ThermocoupleRange", "VoltageCurrentRange", "RtdRange", "OutputRange",
    "Reading", "Timeouts", "Watchdog", "Password", "AlarmLimits", "OutputConfig", "DigitalState", "CounterSettings",
    "PulseSettings", "RuleATerm", "RuleBTerm", "LogicRule", "Peer", "Transfer",
    "Channel", "Family", "list_channels", "find_channel",
]



def _package_version() -> str:
    """The kit's version: written into the package when it is installed or built (tarvix/_version.py),
    read from the kit's header when the package runs from the source tree."""
    try:
        built = importlib.import_module(f"{__name__}._version")
    except ImportError:
        header = Path(__file__).resolve().parents[2] / "include" / "tarvix" / "version.h"
        found = re.findall(r"#define TARVIX_VERSION_(?:MAJOR|MINOR|PATCH) (\d+)", header.read_text(encoding="utf-8"))
        return ".".join(found)
    version: str = built.VERSION
    return version


__version__ = _package_version()


def kit_version() -> str:
    """The version of the kit's libraries that are loaded, "major.minor.patch"."""
    raw: bytes = c.SYS_GetKitVersion()
    return raw.decode()
