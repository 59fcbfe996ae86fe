"""Every model class against the simulator: its methods set what they say and read back what they set.
Register numbers and scales come from the modules' register tables, read with the raw transfers."""
from __future__ import annotations

import pytest

import tarvix
from tarvix import Area

H = Area.HOLDING_REGISTERS
I = Area.INPUT_REGISTERS


def signed(word: int) -> int:
    return word - 0x10000 if word & 0x8000 else word


@pytest.mark.parametrize(
    ("model", "cls"),
    [("7373", tarvix.Thermocouple), ("7362", tarvix.VoltageCurrentInput), ("7341", tarvix.Rtd),
     ("7319", tarvix.AnalogOutput), ("7386", tarvix.DigitalIO)],
)
def test_connect_returns_the_models_class(start_sim, model, cls):
    sim = start_sim(model, "--fixed")
    with tarvix.connect(sim.address) as module:
        assert type(module) is cls and module.model == model
        assert module.address == sim.address
        assert module.firmware == format(module.read_registers(H, 4, 1)[0], "X")
    assert module.closed
    with pytest.raises(tarvix.Error) as caught:
        module.firmware
    assert caught.value.status_byte == 0x10  # invalid handle: the link is gone


def test_common_settings_round_trip(any_model):
    with tarvix.connect(any_model.address) as module:
        module.watchdog = tarvix.Watchdog(True, 2.5)
        assert module.watchdog == tarvix.Watchdog(True, 2.5)
        assert module.read_registers(H, 2, 1) == [25]  # tenths of a second
        module.disable_watchdog()
        assert not module.watchdog.enabled
        module.enable_watchdog()
        module.reset_watchdog()
        assert module.watchdog == tarvix.Watchdog(True, 2.5)
        module.watchdog = tarvix.Watchdog(False, 0)

        module.trap_count = 3
        assert module.trap_count == 3
        module.set_trap_address(1, "127.0.0.9")
        module.set_trap_address(2, "10.1.2.3")
        assert module.trap_addresses() == ["127.0.0.9", "10.1.2.3"]
        module.set_trap_address(2, "0.0.0.0")
        assert module.trap_addresses() == ["127.0.0.9"]
        if hasattr(module, "reset_traps"):
            module.reset_traps()
        assert isinstance(module.reset_status, int)
        module.restore_coefficients()

        module.set_password(tarvix.Password(True, "abc123"))
        assert module.password() == tarvix.Password(True, "abc123")
        assert "abc123" not in repr(module.password())
        module.set_password(None)
        assert not module.password().enabled


def test_raw_transfers(start_sim):
    sim = start_sim("7386", "--fixed")
    with tarvix.connect(sim.address) as module:
        module.write_coils(1, [True, False, True])
        assert module.read_bits(Area.COILS, 1, 8)[:3] == [True, False, True]
        module.write_registers(51, [0x12])
        assert module.read_registers(H, 51, 1) == [0x12]


@pytest.mark.parametrize(
    ("model", "ranges", "unit"),
    [("7373", [tarvix.ThermocoupleRange.K_TYPE, tarvix.ThermocoupleRange.PM1_V], ["°C", "V"]),
     ("7362", [tarvix.VoltageCurrentRange.PM5_V, tarvix.VoltageCurrentRange.PM20_MA], ["V", "mA"]),
     ("7341", [tarvix.RtdRange.PT3916_0_200, tarvix.RtdRange.NI_M80_100], ["°C", "°C"])],
)
def test_input_modules(start_sim, model, ranges, unit):
    sim = start_sim(model, "--fixed")
    with tarvix.connect(sim.address) as module:
        for member, expected_unit in zip(ranges, unit):
            module.input_range = member
            assert module.input_range is member
            assert module.read_registers(H, 11, 1) == [int(member)]
            assert member.unit == expected_unit and member.label
        with pytest.raises(tarvix.InvalidArgument):
            module.input_range = 200
        assert module.input_range is ranges[-1]

        values = module.values()
        assert len(values) == module.channels
        assert module.value(1) == values[1]

        module.enabled_channels = {0, 2}
        assert module.enabled_channels == {0, 2}
        disable_register = 22 if model == "7341" else 30
        mask = (1 << module.channels) - 1
        assert module.read_registers(H, disable_register, 1)[0] & mask == mask & ~0b101
        module.set_channel_enabled(1, True)
        assert module.enabled_channels == {0, 1, 2}
        with pytest.raises(tarvix.InvalidArgument):
            module.enabled_channels = {module.channels}


def test_thermocouple_cjc(start_sim):
    sim = start_sim("7373", "--fixed")
    with tarvix.connect(sim.address) as module:
        assert module.cjc == signed(module.read_registers(H, 32, 1)[0]) / 10
        module.cjc_offset = -1.25
        assert signed(module.read_registers(H, 34, 1)[0]) == -125
        module.calibrate_cjc()
        with pytest.raises(tarvix.InvalidArgument):
            module.cjc_offset = 400


# Limit divisors of the register tables: +/-10 V in thousandths, RTD limits in whole degrees.
@pytest.mark.parametrize(("model", "code", "divisor", "first", "second"),
                         [("7362", 8, 1000, 1.5, -2.25), ("7341", 32, 1, 80.0, -20.0)])
def test_alarm_limits_and_info(start_sim, model, code, divisor, first, second):
    sim = start_sim(model, "--fixed")
    with tarvix.connect(sim.address) as module:
        module.input_range = code
        module.set_alarm_limits(1, first=first, second=second)
        assert module.alarm_limits(1) == tarvix.AlarmLimits(first, second)
        assert [signed(w) for w in module.read_registers(H, 16, 2)] == [int(second * divisor), int(first * divisor)]
        module.set_alarm_limits(1, second=5.0)
        assert module.alarm_limits(1) == tarvix.AlarmLimits(first, 5.0)
        with pytest.raises(tarvix.InvalidArgument):
            module.set_alarm_limits(0, first=1e9)
        module.alarm_info = 0x5
        assert module.alarm_info == 0x5


def test_analog_output(start_sim):
    sim = start_sim("7319", "--fixed")
    with tarvix.connect(sim.address) as module:
        R = tarvix.OutputRange
        module.set_output_config(ranges=[R.V0_10, R.PM10_V, R.MA0_20, R.V0_10], slew_rates=[0, 1, 2, 11])
        config = module.output_config()
        assert config == tarvix.OutputConfig((R.V0_10, R.PM10_V, R.MA0_20, R.V0_10), (0, 1, 2, 11))
        assert module.read_registers(H, 10, 1) == [0x0210]  # range codes, four bits a channel
        module.set_output_config(slew_rates=[0, 0, 0, 0])
        assert module.output_config().ranges == config.ranges
        with pytest.raises(tarvix.InvalidArgument):
            module.set_output_config(ranges=[3, 0, 0, 0])

        module.write_output(0, 2.5)
        module.write_output(1, -4.25)
        assert module.outputs()[:2] == [2.5, -4.25]
        assert [signed(w) for w in module.read_registers(H, 23, 2)] == [2500, -4250]
        module.store_power_on_value(1)
        assert module.power_on_values()[1] == -4.25
        with pytest.raises(tarvix.InvalidArgument):
            module.write_output(4, 1.0)


def test_digital_io(start_sim):
    sim = start_sim("7386", "--fixed")
    with tarvix.connect(sim.address) as module:
        module.set_outputs({0, 2, 7})
        assert module.digital_outputs() == {0, 2, 7}
        module.switch_output(2, False)
        state = module.read_io()
        assert state.outputs == {0, 7}
        assert state.inputs == module.digital_inputs()
        assert module.read_bits(Area.DISCRETE_INPUTS, 1, 14) == [n in state.inputs for n in range(14)]
        module.store_power_on_outputs()
        module.store_safety_outputs()
        pulses = module.pulse_settings()
        assert pulses.power_on == {0, 7} and pulses.safety == {0, 7}

        module.di_mode = {0, 13}
        assert module.di_mode == {0, 13}
        module.do_mode = {1, 6}
        assert module.do_mode == {1, 6}
        assert module.read_registers(H, 51, 1) == [0b01000010]

        module.set_counter_settings([{1}, None, {2, 3}, None, None, {13}])
        words = module.counter_settings().words
        assert (words[0], words[2], words[5]) == ({1}, {2, 3}, {13})
        assert module.read_registers(H, 15, 1) == [1 << 13]
        assert module.counters() == [module.counter(n) for n in range(14)]

        module.set_pulse_settings([{0}, {1, 2}, None])
        assert module.pulse_settings().words[:2] == ({0}, {1, 2})
        module.set_pulse_output_count(3, 70000)
        assert module.pulse_output_counts()[3] == 70000
        assert module.read_registers(H, 25, 2) == [70000 >> 16, 70000 & 0xFFFF]
        module.set_pulse_timing(2, 0x00030004)
        module.set_pulse_timing(2, 0x00090000, tarvix.PulseHalf.HIGH)
        assert module.pulse_timings()[2] == 0x00090004
        assert module.read_registers(H, 37, 1) == [4] and module.read_registers(H, 45, 1) == [9]

        rule = tarvix.LogicRule(
            value=5,
            a=(tarvix.RuleATerm(1, 2, True),) + (tarvix.RuleATerm(),) * 3,
            b=(tarvix.RuleBTerm(3, 4, True),) + (tarvix.RuleBTerm(),) * 3,
            word_flag=True, flag=False,
        )
        rules = module.logic_rules()
        rules[4] = rule
        module.set_logic_rules(rules, rule=4)
        got = module.logic_rules()[4]
        assert got.a[0] == rule.a[0] and got.b[0] == rule.b[0] and got.word_flag
        with pytest.raises(tarvix.InvalidArgument):
            module.set_logic_rules(rules[:7])

        module.set_peer(tarvix.Peer(True, True, "127.0.0.7"))
        assert module.peer() == tarvix.Peer(True, True, "127.0.0.7")
        assert len(module.ppio_values(2)) == 2
        module.restore_defaults()
        assert module.di_mode == frozenset()


def test_range_enums_are_the_catalogs():
    """Each model class's range enum holds exactly the codes the catalog names for the model."""
    from tarvix.ranges import offered_codes

    for code, cls in tarvix.MODELS.items():
        enum = getattr(cls, "Range", None)
        assert sorted(int(member) for member in enum or ()) == offered_codes(code), code
        for member in enum or ():
            assert member.label and member.unit, (code, member)


def test_a_model_without_a_class_is_reached_through_the_catalog(start_sim, monkeypatch):
    from tarvix import _connect, module

    monkeypatch.delitem(module.CLASSES, "7386")
    monkeypatch.setattr(_connect, "MODELS", _connect._Models())
    sim = start_sim("7386", "--fixed")
    with tarvix.connect(sim.address) as generic:
        assert type(generic).__name__ == "Model7386" and isinstance(generic, tarvix.Module)
        assert not isinstance(generic, tarvix.DigitalIO)
        generic.set_output(2, True)
        assert generic.output(2) is True
        assert {r.channel: r.value for r in generic.read()}["do2"] is True
        assert generic.save_config()["model"] == "7386"
