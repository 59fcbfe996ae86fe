"""Raw bindings: every exported C function of the kit's libraries, as it is.

``tarvix.c.TC_GetAI(handle, 255, values)`` calls the C function with the
argument and result types of its header; the status code comes back as an
``int`` and nothing is checked. Use these where no method of a module class
covers what you need. Each library is loaded when one of its functions is
first used (see ``tarvix._loader`` for where it is looked for).

``FUNCTIONS`` maps every function name to its library, ``LIBRARIES`` names the
libraries; the records the functions take are the ``ctypes.Structure``
classes below, laid out as in the C headers.
"""
from __future__ import annotations

import ctypes
from ctypes import POINTER, Structure, c_char, c_char_p, c_double, c_int32, c_size_t, c_uint8, c_uint16, c_uint32, c_void_p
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
    """A model as the catalog knows it (size field: ``ctypes.sizeof(TarvixModelInfo)``)."""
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


def _traps(prefix: str, reset: bool = True) -> dict[str, Signature]:
    """The SNMP trap functions every module library has under its own prefix."""
    table: dict[str, Signature] = {
        f"{prefix}_SetSnmpTrapCount": (_u32, (_u32, _u32)),
        f"{prefix}_GetSnmpTrapCount": (_u32, (_u32, _pu8)),
        f"{prefix}_SetSnmpTrapIP": (_u32, (_u32, _u32, _str)),
        f"{prefix}_GetSnmpTrapIP": (_u32, (_u32, _u32, c_char_p)),
    }
    if reset:
        table[f"{prefix}_ResetSnmpTrap"] = (_u32, (_u32,))
    return table


def _input_module(prefix: str, alarms: bool) -> dict[str, Signature]:
    """The functions the three input libraries share (range, readings, channel mask, range names)."""
    table: dict[str, Signature] = {
        f"{prefix}_GetInputRange": (_u32, (_u32, _pu8)),
        f"{prefix}_SetInputRange": (_u32, (_u32, _u32)),
        f"{prefix}_GetAI": (_u32, (_u32, _u32, _pd)),
        f"{prefix}_GetChannelStatus": (_u32, (_u32, _pu8)),
        f"{prefix}_SetChannelStatus": (_u32, (_u32, _u32, _u32)),
        f"{prefix}_GetRangeName": (c_char_p, (_u32,)),
        f"{prefix}_GetRangeUnit": (c_char_p, (_u32,)),
    }
    if alarms:
        table.update({
            f"{prefix}_GetAlarmInfo": (_u32, (_u32, _pu8)),
            f"{prefix}_SetAlarmInfo": (_u32, (_u32, POINTER(TarvixAlarmInfo))),
            f"{prefix}_SetAlarmLimits": (_u32, (_u32, _u32, c_double, c_double, _u32)),
            f"{prefix}_GetAlarmLimits": (_u32, (_u32, _u32, _pd, _pd)),
        })
    return table | _traps(prefix)


SIGNATURES: dict[str, dict[str, Signature]] = {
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
        "Orvam_SetCachedValue": (_u32, (_u32, _u32, _u32)),
        "Orvam_SetTraceHandler": (_u32, (OrvamTraceHandler, c_void_p)),
        "Orvam_WithholdTraceValues": (_u32, (_i32, _i32)),
        "Orvam_FormatTransfer": (_u32, (POINTER(OrvamTransfer), c_char_p, c_size_t)),
        "Orvam_CreateConnection": (_u32, (_pu32, _str)),
        "Orvam_DestroyConnection": (_u32, (_u32,)),
        "Orvam_CreateConnectionWithTimeouts": (_u32, (_pu32, _str, _i32, _i32)),
        "Orvam_SetTimeouts": (_u32, (_u32, _i32, _i32)),
        "Orvam_GetTimeouts": (_u32, (_u32, POINTER(c_int32), POINTER(c_int32))),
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
    "Tarvix7373r": _input_module("TC", alarms=False) | {
        "TC_GetCJCValue": (_u32, (_u32, _pd)),
        "TC_SetCJCOffset": (_u32, (_u32, c_double)),
        "TC_CalibrateCJC": (_u32, (_u32,)),
    },
    "Tarvix7362r": _input_module("AI", alarms=True),
    "Tarvix7341r": _input_module("RTD", alarms=True),
    "Tarvix7319r": {
        "AO_SetConfig": (_u32, (_u32, POINTER(TarvixOutputConfig))),
        "AO_GetConfig": (_u32, (_u32, POINTER(TarvixOutputConfig))),
        "AO_SetAO": (_u32, (_u32, _u32, c_double)),
        "AO_GetAO": (_u32, (_u32, _u32, _pd)),
        "AO_SetPowerOnValue": (_u32, (_u32, _u32)),
        "AO_GetPowerOnValue": (_u32, (_u32, _u32, _pu16)),
        "AO_GetRangeName": (c_char_p, (_u32,)),
        "AO_GetRangeUnit": (c_char_p, (_u32,)),
    } | _traps("AO", reset=False),
    "Tarvix7386r": {
        "DIO_GetDIO": (_u32, (_u32, _pu8, _pu8)),
        "DIO_SetDOs": (_u32, (_u32, _u32)),
        "DIO_GetDIMode": (_u32, (_u32, _pu16)),
        "DIO_SetDIMode": (_u32, (_u32, _u32)),
        "DIO_GetDOMode": (_u32, (_u32, _pu16)),
        "DIO_SetDOMode": (_u32, (_u32, _u32)),
        "DIO_SetDO": (_u32, (_u32, _u32, _u32)),
        "DIO_SetDefault": (_u32, (_u32,)),
        "DIO_SetPowerOnDO": (_u32, (_u32,)),
        "DIO_SetSafetyDO": (_u32, (_u32,)),
        "DIO_GetCounterInfo": (_u32, (_u32, POINTER(TarvixCounterInfo))),
        "DIO_SetCounterInfo": (_u32, (_u32, POINTER(TarvixCounterInfo))),
        "DIO_GetCounterValue": (_u32, (_u32, _u32, _pu32)),
        "DIO_GetPulseInfo": (_u32, (_u32, POINTER(TarvixPulseInfo))),
        "DIO_SetPulseInfo": (_u32, (_u32, POINTER(TarvixPulseInfo))),
        "DIO_GetPulseOutputCount": (_u32, (_u32, _u32, _pu32)),
        "DIO_SetPulseOutputCount": (_u32, (_u32, _u32, _u32)),
        "DIO_GetPulseFreq": (_u32, (_u32, _u32, _pu32)),
        "DIO_SetPulseFreq": (_u32, (_u32, _u32, _u32, _u32)),
        "DIO_GetLogicRules": (_u32, (_u32, _u32, POINTER(TarvixLogicRule))),
        "DIO_SetLogicRules": (_u32, (_u32, _u32, POINTER(TarvixLogicRule))),
        "DIO_GetPPIO": (_u32, (_u32, _u32, c_void_p)),
        "DIO_SetPPIO": (_u32, (_u32, _u32, c_void_p)),
        "DIO_SetSnmpTrapIpHelper": (_u32, (_u32, _u32, _str, _i32)),
        "DIO_GetSnmpTrapIpHelper": (_u32, (_u32, _u32, c_char_p, _i32)),
    } | _traps("DIO"),
    "TarvixModr": {
        "MOD_GetModelCount": (_i32, ()),
        "MOD_GetModelInfo": (_u32, (_i32, POINTER(TarvixModelInfo))),
        "MOD_FindModel": (_u32, (_str, POINTER(TarvixModelInfo))),
        "MOD_GetRangeName": (c_char_p, (_str, _u32)),
        "MOD_GetRangeUnit": (c_char_p, (_str, _u32)),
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

#: Every function name -> the library that exports it.
FUNCTIONS: dict[str, str] = {name: lib for lib, table in SIGNATURES.items() for name in table}

#: The libraries, in the order they build on one another.
LIBRARIES: tuple[str, ...] = tuple(SIGNATURES)


def bind(name: str) -> Any:
    """The C function `name` with its argument and result types set, loading its library."""
    library = FUNCTIONS.get(name)
    if library is None:
        raise AttributeError(f"tarvix.c has no function {name!r}")
    restype, argtypes = SIGNATURES[library][name]
    function = getattr(load(library), name)
    function.restype = restype
    function.argtypes = argtypes
    globals()[name] = function  # later look-ups skip this function
    return function


def __getattr__(name: str) -> Any:
    if name in FUNCTIONS:
        return bind(name)
    raise AttributeError(f"module 'tarvix.c' has no attribute {name!r}")


def __dir__() -> list[str]:
    return sorted(set(globals()) | set(FUNCTIONS))
