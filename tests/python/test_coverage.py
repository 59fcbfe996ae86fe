"""Every function of the system library and the five model libraries has its Python method (or the name
that stands for it); the raw bindings alone serve what is listed as such."""
from __future__ import annotations

import pytest

import tarvix
from tarvix import c

TRAPS = {"SetSnmpTrapCount": "trap_count", "GetSnmpTrapCount": "trap_count", "SetSnmpTrapIP": "set_trap_address",
         "GetSnmpTrapIP": "trap_addresses", "ResetSnmpTrap": "reset_traps"}
INPUTS = {"GetInputRange": "input_range", "SetInputRange": "input_range", "GetAI": "values",
          "GetChannelStatus": "enabled_channels", "SetChannelStatus": "set_channel_enabled",
          "GetRangeName": "Range", "GetRangeUnit": "Range"}
ALARMS = {"GetAlarmInfo": "alarm_info", "SetAlarmInfo": "alarm_info", "SetAlarmLimits": "set_alarm_limits",
          "GetAlarmLimits": "alarm_limits"}
MODEL_LIBRARIES = {
    "Tarvix7373r": (tarvix.Thermocouple, "TC", {**TRAPS, **INPUTS, "GetCJCValue": "cjc", "SetCJCOffset": "cjc_offset",
                                                 "CalibrateCJC": "calibrate_cjc"}),
    "Tarvix7362r": (tarvix.VoltageCurrentInput, "AI", {**TRAPS, **INPUTS, **ALARMS}),
    "Tarvix7341r": (tarvix.Rtd, "RTD", {**TRAPS, **INPUTS, **ALARMS}),
    "Tarvix7319r": (tarvix.AnalogOutput, "AO", {
        **{k: v for k, v in TRAPS.items() if k != "ResetSnmpTrap"},
        "SetConfig": "set_output_config", "GetConfig": "output_config", "SetAO": "write_output",
        "GetAO": "outputs", "SetPowerOnValue": "store_power_on_value", "GetPowerOnValue": "power_on_values",
        "GetRangeName": "Range", "GetRangeUnit": "Range"}),
    "Tarvix7386r": (tarvix.DigitalIO, "DIO", {
        **TRAPS, "GetDIO": "read_io", "SetDOs": "set_outputs", "GetDIMode": "di_mode", "SetDIMode": "di_mode",
        "GetDOMode": "do_mode", "SetDOMode": "do_mode", "SetDO": "switch_output", "SetDefault": "restore_defaults",
        "SetPowerOnDO": "store_power_on_outputs", "SetSafetyDO": "store_safety_outputs",
        "GetCounterInfo": "counter_settings", "SetCounterInfo": "set_counter_settings", "GetCounterValue": "counters",
        "GetPulseInfo": "pulse_settings", "SetPulseInfo": "set_pulse_settings",
        "GetPulseOutputCount": "pulse_output_counts", "SetPulseOutputCount": "set_pulse_output_count",
        "GetPulseFreq": "pulse_timings", "SetPulseFreq": "set_pulse_timing", "GetLogicRules": "logic_rules",
        "SetLogicRules": "set_logic_rules", "GetPPIO": "peer", "SetPPIO": "set_peer",
        "SetSnmpTrapIpHelper": None, "GetSnmpTrapIpHelper": None}),  # trap slots from any register: raw only
}
SYSTEM = {
    "SYS_Install": tarvix.connect, "SYS_InstallWithTimeouts": tarvix.connect,
    "SYS_CheckAddress": tarvix.Thermocouple.set_trap_address,
    "SYS_GetTimeouts": tarvix.Module.timeouts, "SYS_SetTimeouts": tarvix.Module.timeouts,
    "SYS_Release": tarvix.Module.close, "SYS_GetPassword": tarvix.Module.password,
    "SYS_SetPassword": tarvix.Module.set_password, "SYS_ResotreCoeff": tarvix.Module.restore_coefficients,
    "SYS_EnableWatchDog": tarvix.Module.enable_watchdog, "SYS_DisableWatchDog": tarvix.Module.disable_watchdog,
    "SYS_ResetWatchDog": tarvix.Module.reset_watchdog, "SYS_SetWatchDogConfig": tarvix.Module.watchdog,
    "SYS_GetWatchDogConfig": tarvix.Module.watchdog, "SYS_GetModuleName": tarvix.connect,
    "SYS_GetModuleFirmware": tarvix.Module.firmware, "SYS_GetResetStatus": tarvix.Module.reset_status,
    "SYS_ReadModuleValues": tarvix.Module.read_registers, "SYS_WriteModuleValues": tarvix.Module.write_registers,
    "SYS_ReadDiscreteModuleValues": tarvix.Module.read_bits,
    "SYS_WriteDiscreteModuleValues": tarvix.Module.write_coils, "SYS_GetStatusText": tarvix.Error,
    "SYS_SetTraceHandler": tarvix.set_trace_handler, "SYS_GetKitVersion": tarvix.kit_version,
}


@pytest.mark.parametrize("library", MODEL_LIBRARIES)
def test_a_method_for_every_model_library_function(library):
    cls, prefix, methods = MODEL_LIBRARIES[library]
    assert {f"{prefix}_{name}" for name in methods} == set(c.SIGNATURES[library])
    for name, method in methods.items():
        assert method is None or hasattr(cls, method), f"{prefix}_{name}: {cls.__name__}.{method}"


def test_a_name_for_every_system_function():
    assert set(SYSTEM) == set(c.SIGNATURES["TarvixAPIr"])
