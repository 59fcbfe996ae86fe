"""Raw bindings: every exported C function of the kit's libraries, as it is.

``tarvix.c.TC_GetAI(handle, 255, values)`` calls the C function with the
argument and result types of its header; the status code comes back as an
``int`` and nothing is checked. Use these where no method of a module class
covers what you need. Each library is loaded when one of its functions is
first used (see ``tarvix._loader`` for where it is looked for).

``FUNCTIONS`` maps every function name to its library, ``LIBRARIES`` names the
libraries; the records the functions take are the ``ctypes.Structure``
classes below, laid out as in the C headers. The model libraries, their
prefixes and which functions each exports come from the kit's catalog
(``MOD_GetModelInfo``): a model library's functions follow from the features
the catalog lists for it, so these three names are filled on first use.
"""
from __future__ import annotations

import ctypes
from ctypes import (POINTER, Structure, c_char, c_char_p, c_double, c_int16, c_int32, c_int64, c_size_t, c_uint8, c_uint16,
                    c_uint32, c_void_p)
import threading
from collections.abc import Callable
from typing import Any

from ._loader import load

# ---- Records, as the C headers lay them out ----


class TarvixPassword(Structure):
    """Module password: six characters and a NUL (SYS_GetPassword/SYS_SetPassword)."""
    _fields_ = [("enabled", c_int32), ("text", c_char * 7)]


class OrvamTransfer(Structure):
    """One register transfer as the trace reports it."""
    _fields_ = [
        ("module", c_char_p),
        ("function", c_uint8),
        ("first", c_int32),
        ("count", c_int32),
        ("values", POINTER(c_uint16)),
        ("result", c_uint8),
        ("microseconds", c_uint32),
        ("note", c_char_p),
    ]


class OrvamWait(Structure):
    """What a script's transfer waits for (Orvam_StepScript): a descriptor, its poll() events, which
    of the link's descriptors it is, and the CLOCK_MONOTONIC time in ns to step again by."""
    _fields_ = [("fd", c_int32), ("events", c_int16), ("descriptor", c_uint32), ("wake_ns", c_int64)]


#: The trace handler's C type: ``void handler(const OrvamTransfer *, void *context)``.
OrvamTraceHandler = ctypes.CFUNCTYPE(None, POINTER(OrvamTransfer), c_void_p)


class TarvixAlarmInfo(Structure):
    """Alarm info record of the input libraries with alarm limits."""
    _fields_ = [("value", c_uint8), ("unused", c_uint8 * 7), ("request", c_uint8), ("result", c_uint8)]


class TarvixOutputConfig(Structure):
    """Output ranges and slew rates of the analog output library's four channels."""
    _fields_ = [("range", c_uint8 * 4), ("slew_rate", c_uint8 * 4), ("request", c_uint8), ("result", c_uint8)]


class TarvixCounterInfo(Structure):
    """The digital I/O library's six counter setting words."""
    _fields_ = [("settings", c_uint16 * 6), ("request", c_uint8), ("result", c_uint8)]


class TarvixPulseInfo(Structure):
    """The digital I/O library's pulse setting words with the power-on and safety patterns."""
    _fields_ = [
        ("settings", c_uint16 * 3),
        ("power_on", c_uint16),
        ("safety", c_uint16),
        ("request", c_uint8),
        ("result", c_uint8),
    ]


class TarvixRuleATerm(Structure):
    """A-term of a logic rule."""
    _fields_ = [
        ("value", c_uint32),
        ("first_code", c_uint8),
        ("second_code", c_uint8),
        ("flag", c_uint8),
        ("reserved", c_uint8 * 5),
    ]


class TarvixRuleBTerm(Structure):
    """B-term of a logic rule."""
    _fields_ = [("first_code", c_uint8), ("second_code", c_uint8), ("flag", c_uint8), ("reserved", c_uint8 * 7)]


class TarvixLogicRule(Structure):
    """One logic rule; the rule functions take an array of eight."""
    _fields_ = [
        ("a", TarvixRuleATerm * 4),
        ("b", TarvixRuleBTerm * 4),
        ("reserved1", c_uint8 * 2),
        ("word_flag", c_uint16),
        ("flag", c_uint8),
        ("reserved2", c_uint8 * 3),
    ]


class TarvixPpioPeer(Structure):
    """PPIO kind 1: the peer settings (size field: ``ctypes.sizeof(TarvixPpioPeer)``)."""
    _fields_ = [("size", c_uint32), ("flags", c_uint32), ("address", POINTER(c_char))]


class TarvixPpioValues(Structure):
    """PPIO kinds 2 and 3: two read-only values (size field 8)."""
    _fields_ = [("size", c_uint32), ("first", c_uint16), ("second", c_uint16)]


class TarvixModelInfo(Structure):
    """A model as the catalog knows it, as the record was first published (size field:
    ``ctypes.sizeof(TarvixModelInfo)``); ``TarvixModelInfoEx`` adds the model library's fields."""
    _fields_ = [
        ("size", c_uint32),
        ("code", c_char * 8),
        ("title", c_char * 48),
        ("features", c_uint32),
        ("inputs", c_int32),
        ("outputs", c_int32),
        ("digital_inputs", c_int32),
        ("digital_outputs", c_int32),
        ("counters", c_int32),
        ("pulse_outputs", c_int32),
        ("trap_slots", c_int32),
    ]


#: Bytes of TarvixModelInfo as first published: the catalog fills that much of a record of this size.
MODEL_INFO_FIRST_SIZE = ctypes.sizeof(TarvixModelInfo)


class TarvixModelInfoEx(TarvixModelInfo):
    """TarvixModelInfo as the catalog fills it now: the first published fields, then the model library's
    file name stem (``library``), its functions' prefix (``prefix``) and the error base they add
    (``error_base``). The size field is ``ctypes.sizeof(TarvixModelInfoEx)``."""
    _fields_ = [("library", c_char * 32), ("prefix", c_char * 8), ("error_base", c_uint32)]


# The channel number of a function's all-channels form, as tarvix/channels.h defines it.
TARVIX_ALL_CHANNELS = 255

# What a model offers (TarvixModelInfo.features), as TarvixModr.h defines it.
TARVIX_MOD_INPUTS = 0x0001
TARVIX_MOD_ANALOG_OUTPUTS = 0x0002
TARVIX_MOD_DIGITAL_INPUTS = 0x0004
TARVIX_MOD_DIGITAL_OUTPUTS = 0x0008
TARVIX_MOD_COUNTERS = 0x0010
TARVIX_MOD_PULSE_OUTPUTS = 0x0020
TARVIX_MOD_CJC = 0x0040
TARVIX_MOD_ALARM_LIMITS = 0x0080
TARVIX_MOD_TRAPS = 0x0100
TARVIX_MOD_LOGIC_RULES = 0x0200
TARVIX_MOD_PEER_TO_PEER = 0x0400
TARVIX_MOD_RESET_STATUS = 0x0800
TARVIX_MOD_TRAP_RESET = 0x1000


class TarvixReading(Structure):
    """One channel as MOD_ReadChannels reads it (size field in out[0])."""
    _fields_ = [
        ("size", c_uint32),
        ("channel", c_char * 16),
        ("value", c_double),
        ("unit", c_char * 8),
        ("range", c_char * 64),
        ("enabled", c_int32),
        ("status", c_uint32),
    ]


# Channel families (TarvixChannelInfo.family), in the order MOD_ReadChannels lists them.
TARVIX_FAMILY_INPUT = 0
TARVIX_FAMILY_ANALOG_OUTPUT = 1
TARVIX_FAMILY_DIGITAL_INPUT = 2
TARVIX_FAMILY_DIGITAL_OUTPUT = 3
TARVIX_FAMILY_COUNTER = 4


class TarvixChannelInfo(Structure):
    """One channel of a model as MOD_ListChannels, MOD_ReadChannelInfo and MOD_FindChannel give it."""
    _fields_ = [
        ("size", c_uint32),
        ("name", c_char * 16),
        ("family", c_uint32),
        ("index", c_int32),
        ("writable", c_int32),
        ("unit", c_char * 8),
        ("has_span", c_int32),
        ("low", c_double),
        ("high", c_double),
    ]


#: Bytes a trap address list takes (four addresses with their NULs and a closing NUL).
TRAP_LIST_SIZE = 65

# ---- Signatures: library -> function -> (result type, argument types) ----

_u32 = c_uint32
_i32 = c_int32
_pu32 = POINTER(c_uint32)
_pu16 = POINTER(c_uint16)
_pu8 = POINTER(c_uint8)
_pd = POINTER(c_double)
_str = c_char_p

Signature = tuple[Any, tuple[Any, ...]]


_RANGE_TEXTS: dict[str, Signature] = {"GetRangeName": (c_char_p, (_u32,)), "GetRangeUnit": (c_char_p, (_u32,))}

# A model library's functions by what its model offers: an entry applies where the model's features
# hold all of its bits; names are without the library's prefix ("GetAI" is TC_GetAI in the 7373's).
_FUNCTIONS_BY_FEATURE: tuple[tuple[int, dict[str, Signature]], ...] = (
    (TARVIX_MOD_INPUTS, {
        "GetInputRange": (_u32, (_u32, _pu8)),
        "SetInputRange": (_u32, (_u32, _u32)),
        "GetAI": (_u32, (_u32, _u32, _pd)),
        "GetChannelStatus": (_u32, (_u32, _pu8)),
        "SetChannelStatus": (_u32, (_u32, _u32, _u32)),
    } | _RANGE_TEXTS),
    (TARVIX_MOD_ALARM_LIMITS, {
        "GetAlarmInfo": (_u32, (_u32, _pu8)),
        "SetAlarmInfo": (_u32, (_u32, POINTER(TarvixAlarmInfo))),
        "SetAlarmLimits": (_u32, (_u32, _u32, c_double, c_double, _u32)),
        "GetAlarmLimits": (_u32, (_u32, _u32, _pd, _pd)),
    }),
    (TARVIX_MOD_CJC, {
        "GetCJCValue": (_u32, (_u32, _pd)),
        "SetCJCOffset": (_u32, (_u32, c_double)),
        "CalibrateCJC": (_u32, (_u32,)),
    }),
    (TARVIX_MOD_ANALOG_OUTPUTS, {
        "SetConfig": (_u32, (_u32, POINTER(TarvixOutputConfig))),
        "GetConfig": (_u32, (_u32, POINTER(TarvixOutputConfig))),
        "SetAO": (_u32, (_u32, _u32, c_double)),
        "GetAO": (_u32, (_u32, _u32, _pd)),
        "SetPowerOnValue": (_u32, (_u32, _u32)),
        "GetPowerOnValue": (_u32, (_u32, _u32, _pu16)),
    } | _RANGE_TEXTS),
    (TARVIX_MOD_DIGITAL_INPUTS, {
        "GetDIMode": (_u32, (_u32, _pu16)),
        "SetDIMode": (_u32, (_u32, _u32)),
    }),
    (TARVIX_MOD_DIGITAL_OUTPUTS, {
        "SetDOs": (_u32, (_u32, _u32)),
        "GetDOMode": (_u32, (_u32, _pu16)),
        "SetDOMode": (_u32, (_u32, _u32)),
        "SetDO": (_u32, (_u32, _u32, _u32)),
        "SetPowerOnDO": (_u32, (_u32,)),
        "SetSafetyDO": (_u32, (_u32,)),
    }),
    # The digital I/O library's own: both point kinds in one read, its default-settings command, and
    # trap slots read or written from any register.
    (TARVIX_MOD_DIGITAL_INPUTS | TARVIX_MOD_DIGITAL_OUTPUTS, {
        "GetDIO": (_u32, (_u32, _pu8, _pu8)),
        "SetDefault": (_u32, (_u32,)),
        "SetSnmpTrapIpHelper": (_u32, (_u32, _u32, _str, _i32)),
        "GetSnmpTrapIpHelper": (_u32, (_u32, _u32, c_char_p, _i32)),
    }),
    (TARVIX_MOD_COUNTERS, {
        "GetCounterInfo": (_u32, (_u32, POINTER(TarvixCounterInfo))),
        "SetCounterInfo": (_u32, (_u32, POINTER(TarvixCounterInfo))),
        "GetCounterValue": (_u32, (_u32, _u32, _pu32)),
    }),
    (TARVIX_MOD_PULSE_OUTPUTS, {
        "GetPulseInfo": (_u32, (_u32, POINTER(TarvixPulseInfo))),
        "SetPulseInfo": (_u32, (_u32, POINTER(TarvixPulseInfo))),
        "GetPulseOutputCount": (_u32, (_u32, _u32, _pu32)),
        "SetPulseOutputCount": (_u32, (_u32, _u32, _u32)),
        "GetPulseFreq": (_u32, (_u32, _u32, _pu32)),
        "SetPulseFreq": (_u32, (_u32, _u32, _u32, _u32)),
    }),
    (TARVIX_MOD_LOGIC_RULES, {
        "GetLogicRules": (_u32, (_u32, _u32, POINTER(TarvixLogicRule))),
        "SetLogicRules": (_u32, (_u32, _u32, POINTER(TarvixLogicRule))),
    }),
    (TARVIX_MOD_PEER_TO_PEER, {
        "GetPPIO": (_u32, (_u32, _u32, c_void_p)),
        "SetPPIO": (_u32, (_u32, _u32, c_void_p)),
    }),
    (TARVIX_MOD_TRAPS, {
        "SetSnmpTrapCount": (_u32, (_u32, _u32)),
        "GetSnmpTrapCount": (_u32, (_u32, _pu8)),
        "SetSnmpTrapIP": (_u32, (_u32, _u32, _str)),
        "GetSnmpTrapIP": (_u32, (_u32, _u32, c_char_p)),
    }),
    (TARVIX_MOD_TRAP_RESET, {"ResetSnmpTrap": (_u32, (_u32,))}),
)


def model_functions(prefix: str, features: int) -> dict[str, Signature]:
    """The functions of a model library with function prefix `prefix` whose model offers `features`
    (TarvixModelInfo.features), each with its signature."""
    table: dict[str, Signature] = {}
    for needs, functions in _FUNCTIONS_BY_FEATURE:
        if features & needs == needs:
            table.update({f"{prefix}_{name}": signature for name, signature in functions.items()})
    return table


# The libraries no model has: the transport, the register access component, the system library, and
# the catalog (which the model libraries' own tables are read from).
_FIXED: dict[str, dict[str, Signature]] = {
    "Tamlin": {
        "Sorel_Open": (_u32, (_pu32, _str)),
        "Sorel_Close": (_u32, (_u32,)),
    },
    "OrvamApisR": {
        "Orvam_ReadModuleValues": (_u32, (_u32, _i32, _i32, _pu16, _i32, _i32)),
        "Orvam_WriteModuleValues": (_u32, (_u32, _i32, _pu16, _i32, _i32, _i32)),
        "Orvam_ReadDiscreteModuleValues": (_u32, (_u32, _i32, _i32, _pu8, _i32, _i32)),
        "Orvam_WriteDiscreteModuleValues": (_u32, (_u32, _i32, _pu8, _i32, _i32, _i32)),
        "Orvam_GetCachedValue": (_u32, (_u32, _u32, _pu32)),
        "Orvam_GetCachedValueWithin": (_u32, (_u32, _u32, _u32, _pu32)),
        "Orvam_SetCachedValue": (_u32, (_u32, _u32, _u32)),
        "Orvam_SetTraceHandler": (_u32, (OrvamTraceHandler, c_void_p)),
        "Orvam_WithholdTraceValues": (_u32, (_i32, _i32)),
        "Orvam_FormatTransfer": (_u32, (POINTER(OrvamTransfer), c_char_p, c_size_t)),
        "Orvam_CreateConnection": (_u32, (_pu32, _str)),
        "Orvam_DestroyConnection": (_u32, (_u32,)),
        "Orvam_CreateConnectionWithTimeouts": (_u32, (_pu32, _str, _i32, _i32)),
        "Orvam_SetTimeouts": (_u32, (_u32, _i32, _i32)),
        "Orvam_GetTimeouts": (_u32, (_u32, POINTER(c_int32), POINTER(c_int32))),
        # Scripts are for event loops in C; the package binds them so that every export has its
        # signature, and uses none of them.
        "Orvam_NewScript": (c_void_p, ()),
        "Orvam_FreeScript": (None, (c_void_p,)),
        "Orvam_ClearScript": (_u32, (c_void_p,)),
        "Orvam_BeginScript": (_u32, (c_void_p,)),
        "Orvam_EndScript": (_u32, (c_void_p, POINTER(c_int32))),
        "Orvam_StepScript": (_u32, (c_void_p, POINTER(OrvamWait))),
    },
    "TarvixAPIr": {
        "SYS_Install": (_u32, (_pu32, _str)),
        "SYS_InstallWithTimeouts": (_u32, (_pu32, _str, _i32, _i32)),
        "SYS_CheckAddress": (_u32, (_str,)),
        "SYS_SetTimeouts": (_u32, (_u32, _i32, _i32)),
        "SYS_GetTimeouts": (_u32, (_u32, POINTER(c_int32), POINTER(c_int32))),
        "SYS_Release": (_u32, (_u32,)),
        "SYS_GetPassword": (_u32, (_u32, POINTER(TarvixPassword))),
        "SYS_SetPassword": (_u32, (_u32, POINTER(TarvixPassword))),
        "SYS_ResotreCoeff": (_u32, (_u32,)),
        "SYS_EnableWatchDog": (_u32, (_u32,)),
        "SYS_DisableWatchDog": (_u32, (_u32,)),
        "SYS_ResetWatchDog": (_u32, (_u32,)),
        "SYS_SetWatchDogConfig": (_u32, (_u32, _i32, c_double)),
        "SYS_GetWatchDogConfig": (_u32, (_u32, POINTER(c_int32), _pd)),
        "SYS_GetModuleName": (_u32, (_u32, c_char_p, _u32)),
        "SYS_GetModuleFirmware": (_u32, (_u32, c_char_p, _u32)),
        "SYS_GetResetStatus": (_u32, (_u32, _pu16)),
        "SYS_ReadModuleValues": (_u32, (_u32, _i32, _i32, _pu16, _i32, _i32)),
        "SYS_WriteModuleValues": (_u32, (_u32, _i32, _pu16, _i32, _i32, _i32)),
        "SYS_ReadDiscreteModuleValues": (_u32, (_u32, _i32, _i32, _pu8, _i32, _i32)),
        "SYS_WriteDiscreteModuleValues": (_u32, (_u32, _i32, _pu8, _i32, _i32, _i32)),
        "SYS_GetStatusText": (c_char_p, (_u32,)),
        "SYS_SetTraceHandler": (_u32, (OrvamTraceHandler, c_void_p)),
        "SYS_GetKitVersion": (c_char_p, ()),
    },
    "TarvixModr": {
        "MOD_GetModelCount": (_i32, ()),
        "MOD_GetModelInfo": (_u32, (_i32, POINTER(TarvixModelInfo))),
        "MOD_FindModel": (_u32, (_str, POINTER(TarvixModelInfo))),
        "MOD_GetRangeName": (c_char_p, (_str, _u32)),
        "MOD_GetRangeUnit": (c_char_p, (_str, _u32)),
        "MOD_ListChannels": (_u32, (_str, POINTER(TarvixChannelInfo), _i32, POINTER(c_int32))),
        "MOD_FindChannel": (_u32, (_str, _str, POINTER(TarvixChannelInfo), POINTER(c_int32))),
        "MOD_ReadChannelInfo": (_u32, (_u32, POINTER(TarvixChannelInfo), _i32, POINTER(c_int32))),
        "MOD_Detect": (_u32, (_u32, POINTER(TarvixModelInfo))),
        "MOD_ReadChannels": (_u32, (_u32, POINTER(TarvixReading), _i32, POINTER(c_int32))),
        "MOD_SetOutput": (_u32, (_u32, _i32, c_double)),
        "MOD_GetOutput": (_u32, (_u32, _i32, _pd)),
        "MOD_GetRange": (_u32, (_u32, _i32, _pu32)),
        "MOD_SetRange": (_u32, (_u32, _i32, _u32)),
        "MOD_SetChannelEnabled": (_u32, (_u32, _i32, _i32)),
        "MOD_GetChannelEnabled": (_u32, (_u32, _i32, POINTER(c_int32))),
        "MOD_GetSlewRate": (_u32, (_u32, _i32, _pu32)),
        "MOD_SetSlewRate": (_u32, (_u32, _i32, _u32)),
        "MOD_GetDigitalModes": (_u32, (_u32, _pu32, _pu32)),
        "MOD_GetSetting": (_u32, (_u32, _str, c_char_p, c_size_t, POINTER(c_size_t))),
        "MOD_GetAlarmLimits": (_u32, (_u32, _i32, _pd, _pd)),
        "MOD_SetAlarmLimits": (_u32, (_u32, _i32, c_double, c_double)),
        "MOD_GetCjc": (_u32, (_u32, _pd)),
        "MOD_GetCjcOffset": (_u32, (_u32, _pd)),
        "MOD_SetCjcOffset": (_u32, (_u32, c_double)),
        "MOD_CalibrateCjc": (_u32, (_u32,)),
        "MOD_GetTrapAddress": (_u32, (_u32, _i32, c_char_p, _u32)),
        "MOD_SetTrapAddress": (_u32, (_u32, _i32, _str)),
        "MOD_SaveConfig": (_u32, (_u32, c_char_p, c_size_t, POINTER(c_size_t))),
        "MOD_LoadConfig": (_u32, (_u32, _str, _u32, c_char_p, c_size_t)),
    },
}

_CATALOG = "TarvixModr"
_FIXED_FUNCTIONS: dict[str, str] = {name: lib for lib, table in _FIXED.items() for name in table}


class _Tables:
    """SIGNATURES, FUNCTIONS and LIBRARIES with the model libraries the catalog lists, built once."""

    def __init__(self) -> None:
        models: dict[str, dict[str, Signature]] = {}
        info = TarvixModelInfoEx(size=ctypes.sizeof(TarvixModelInfoEx))
        count: int = _fixed("MOD_GetModelCount")()
        for index in range(count):
            status: int = _fixed("MOD_GetModelInfo")(index, ctypes.byref(info))
            if status & 0xFF:
                raise OSError(f"the kit's catalog did not describe its model {index} (status 0x{status:08X})")
            library, prefix = info.library.decode("ascii", "replace"), info.prefix.decode("ascii", "replace")
            if not (library.isidentifier() and prefix.isidentifier()):  # a file name stem, never a path
                raise OSError(f"the kit's catalog names model {index}'s library {library!r} with prefix {prefix!r}")
            table = model_functions(prefix, int(info.features))
            models[library] = models.get(library, {}) | table  # models sharing a library share its table
        # In the order they build on one another: the catalog links every model library.
        below = {library: table for library, table in _FIXED.items() if library != _CATALOG}
        self.signatures = below | models | {_CATALOG: _FIXED[_CATALOG]}
        self.functions = {name: lib for lib, table in self.signatures.items() for name in table}
        self.libraries = tuple(self.signatures)


_tables: _Tables | None = None
_tables_lock = threading.Lock()


def _catalog_tables() -> _Tables:
    global _tables
    with _tables_lock:
        if _tables is None:
            _tables = _Tables()
        return _tables


#: Library -> function -> (result type, argument types), for every library of the kit.
SIGNATURES: dict[str, dict[str, Signature]]
#: Every function name -> the library that exports it.
FUNCTIONS: dict[str, str]
#: The libraries, in the order they build on one another.
LIBRARIES: tuple[str, ...]
_LAZY: dict[str, Callable[[_Tables], Any]] = {
    "SIGNATURES": lambda t: t.signatures, "FUNCTIONS": lambda t: t.functions, "LIBRARIES": lambda t: t.libraries,
}


def _fixed(name: str) -> Any:
    """A function of a library no model has, bound without asking the catalog."""
    return globals().get(name) or _bind(name, _FIXED_FUNCTIONS[name], _FIXED)


def _bind(name: str, library: str, signatures: dict[str, dict[str, Signature]]) -> Any:
    restype, argtypes = signatures[library][name]
    function = getattr(load(library), name)
    function.restype = restype
    function.argtypes = argtypes
    globals()[name] = function  # later look-ups skip this function
    return function


def bind(name: str) -> Any:
    """The C function `name` with its argument and result types set, loading its library."""
    if name in _FIXED_FUNCTIONS:
        return _fixed(name)
    tables = _catalog_tables()
    library = tables.functions.get(name)
    if library is None:
        raise AttributeError(f"tarvix.c has no function {name!r}")
    return _bind(name, library, tables.signatures)


def __getattr__(name: str) -> Any:
    lazy = _LAZY.get(name)
    if lazy is not None:
        return lazy(_catalog_tables())
    if name.startswith("_"):  # never the catalog for Python's own probes (__wrapped__, __path__...)
        raise AttributeError(f"module 'tarvix.c' has no attribute {name!r}")
    try:
        return bind(name)
    except AttributeError:
        raise AttributeError(f"module 'tarvix.c' has no attribute {name!r}") from None


def __dir__() -> list[str]:
    return sorted(set(globals()) | set(_LAZY) | set(_catalog_tables().functions))
