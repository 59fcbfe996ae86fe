"""Arguments the package refuses itself, before the C call: each raises TypeError or InvalidArgument (naming
the argument and its limit) and no transfer reaches the module. Before these checks, ctypes truncated
numbers to the C types (value(256) read channel 0, write_registers(11, [65552]) wrote 16), and value(255)
let the library write eight readings into room for one: those rows would crash the interpreter (and fail
the sanitizer build) if a check went missing."""
from __future__ import annotations

import math
from collections.abc import Callable, Iterator
from typing import Any

import pytest

import tarvix
from tarvix import Area

H = Area.HOLDING_REGISTERS
I = Area.INPUT_REGISTERS
IA = tarvix.InvalidArgument
NOTHING = ""  # no key expected (a TypeError)

# (model, call, exception, key, text in the limit): one row per refusal.
Row = tuple[str, Callable[[Any], object], type[Exception], str, str]
ROWS: list[Row] = [
    # Reading one channel: 255 is the library's all-channels form (eight values into one double).
    *[(model, lambda m, ch=ch: m.value(ch), IA, "channel", f"0 to {last}")
      for model, last in (("7373", 7), ("7362", 7), ("7341", 3)) for ch in (255, -1, 511, 256, 2**40, last + 1)],
    # A channel named: text that names none of the model's channels of that family.
    *[(model, call, IA, key, limit) for model, call, key, limit in (
        ("7373", lambda m: m.value("0"), "channel", "ch0 to ch7"),
        ("7373", lambda m: m.value("ch8"), "channel", "ch0 to ch7"),
        ("7341", lambda m: m.set_alarm_limits("ch4", 1.0), "channel", "ch0 to ch3"),
        ("7319", lambda m: m.write_output("do0", 1.0), "channel", "ao0 to ao3"),
        ("7386", lambda m: m.switch_output("di0", True), "output", "do0 to do7"),
        ("7386", lambda m: m.counter("counter14"), "counter", "counter0 to counter13"))],
    ("7373", lambda m: m.value(b"ch0"), TypeError, NOTHING, ""),
    ("7373", lambda m: m.value(1.0), TypeError, NOTHING, ""),
    ("7373", lambda m: m.value(True), TypeError, NOTHING, ""),
    ("7362", lambda m: m.alarm_limits(8), IA, "channel", "0 to 7"),
    ("7341", lambda m: m.set_alarm_limits(4, 1.0), IA, "channel", "0 to 3"),
    ("7362", lambda m: m.set_alarm_limits(0, "1"), TypeError, NOTHING, ""),
    ("7362", lambda m: m.set_alarm_limits(0, math.nan), IA, "first", "finite"),
    ("7362", lambda m: setattr(m, "alarm_info", 256), IA, "alarm_info", "0 to 255"),
    ("7373", lambda m: m.set_channel_enabled(8, True), IA, "channel", "0 to 7"),
    ("7373", lambda m: m.set_channel_enabled(0, "yes"), TypeError, NOTHING, ""),
    ("7373", lambda m: m.set_channel_enabled(0, 2), IA, "on", "0 or 1"),
    ("7373", lambda m: setattr(m, "enabled_channels", {0, 8}), IA, "channels", "0 to 7"),
    ("7373", lambda m: setattr(m, "enabled_channels", "01"), TypeError, NOTHING, ""),
    ("7373", lambda m: setattr(m, "input_range", 99), IA, "input_range", "14"),
    ("7373", lambda m: setattr(m, "input_range", "15"), TypeError, NOTHING, ""),
    # The CJC offset: hundredths of a °C in one signed register.
    ("7373", lambda m: setattr(m, "cjc_offset", "1"), TypeError, NOTHING, ""),
    ("7373", lambda m: setattr(m, "cjc_offset", True), TypeError, NOTHING, ""),
    ("7373", lambda m: setattr(m, "cjc_offset", 327.68), IA, "cjc_offset", "-327.68 to 327.67"),
    ("7373", lambda m: setattr(m, "cjc_offset", math.inf), IA, "cjc_offset", "finite"),
    # Outputs through the catalog: a real number for an analog output, a bool or 0/1 for a digital one.
    ("7319", lambda m: m.set_output(1, "5"), TypeError, NOTHING, ""),
    ("7319", lambda m: m.set_output(1, True), TypeError, NOTHING, ""),
    ("7319", lambda m: m.set_output(4, 1.0), IA, "output", "0 to 3"),
    ("7319", lambda m: m.set_output(-1, 1.0), IA, "output", "0 to 3"),
    ("7319", lambda m: m.set_output(0, math.nan), IA, "value", "finite"),
    ("7319", lambda m: m.output(2**32), IA, "output", "0 to 3"),
    ("7386", lambda m: m.set_output(8, 1), IA, "output", "0 to 7"),
    ("7386", lambda m: m.set_output(0, 2), IA, "value", "0 or 1"),
    ("7386", lambda m: m.set_output(0, "1"), TypeError, NOTHING, ""),
    ("7373", lambda m: m.set_output(0, 1.0), IA, "output", "none"),
    ("7319", lambda m: m.write_output(0, 40.0), IA, "value", "-32.768 to 32.767"),
    ("7319", lambda m: m.write_output(0, "1"), TypeError, NOTHING, ""),
    ("7319", lambda m: m.store_power_on_value(4), IA, "channel", "0 to 3"),
    ("7319", lambda m: m.set_output_config(ranges=[0, 1, 2, 3]), IA, "output range", "0, 1, 2"),
    ("7319", lambda m: m.set_output_config(slew_rates=[0, 0, 0, "1"]), TypeError, NOTHING, ""),
    # The digital module's channels, counts and rules.
    ("7386", lambda m: m.switch_output(8, True), IA, "output", "0 to 7"),
    ("7386", lambda m: m.set_outputs({8}), IA, "outputs", "0 to 7"),
    ("7386", lambda m: setattr(m, "di_mode", {14}), IA, "di_mode", "0 to 13"),
    ("7386", lambda m: m.counter(14), IA, "counter", "0 to 13"),
    ("7386", lambda m: m.counter(255), IA, "counter", "0 to 13"),
    ("7386", lambda m: m.set_pulse_output_count(0, 2**32), IA, "count", "0 to 4294967295"),
    ("7386", lambda m: m.set_pulse_output_count(0, -1), IA, "count", "0 to 4294967295"),
    ("7386", lambda m: m.set_pulse_timing(0, 5, half=3), IA, "half", "0 to 2"),
    ("7386", lambda m: m.set_logic_rules([tarvix.LogicRule()] * 8, rule=8), IA, "rule", "0 to 7"),
    ("7386", lambda m: m.set_logic_rules([tarvix.LogicRule(a=(tarvix.RuleATerm(16),) * 4)] * 8), IA,
     "rules[0].a[0].first_code", "0 to 15"),
    ("7386", lambda m: m.set_peer(tarvix.Peer(True, False, "1.2.3")), IA, "peer.address", "four decimal numbers"),
    ("7386", lambda m: m.ppio_values(1), IA, "kind", "2 to 3"),
    # Raw transfers: numbers 1-65535, the counts one request carries, 16-bit values.
    ("7386", lambda m: m.write_registers(11, [65552]), IA, "values[0]", "-32768 to 65535"),
    ("7386", lambda m: m.write_registers(11, [70000]), IA, "values[0]", "-32768 to 65535"),
    ("7386", lambda m: m.write_registers(11, [-32769]), IA, "values[0]", "-32768 to 65535"),
    ("7386", lambda m: m.write_registers(11, ["1"]), TypeError, NOTHING, ""),
    ("7386", lambda m: m.write_registers(11, 5), TypeError, NOTHING, ""),
    ("7386", lambda m: m.write_registers(11, [0] * 124), IA, "count", "1 to 123"),
    ("7386", lambda m: m.write_registers(11, []), IA, "count", "1 to 123"),
    ("7386", lambda m: m.read_registers(H, 2**32 + 11, 1), IA, "first", "1 to 65535"),
    ("7386", lambda m: m.read_registers(H, 0, 1), IA, "first", "1 to 65535"),
    ("7386", lambda m: m.read_registers(H, 1, 126), IA, "count", "1 to 125"),
    ("7386", lambda m: m.read_registers(I, 65535, 2), IA, "count", "1 to 65535"),
    ("7386", lambda m: m.read_registers("x", 1, 1), TypeError, NOTHING, ""),
    ("7386", lambda m: m.read_registers(Area.COILS, 1, 1), IA, "area", "HOLDING_REGISTERS"),
    ("7386", lambda m: m.read_bits(H, 1, 1), IA, "area", "COILS"),
    ("7386", lambda m: m.read_bits(Area.COILS, 1, 2001), IA, "count", "1 to 2000"),
    ("7386", lambda m: m.write_coils(1, [True] * 1969), IA, "count", "1 to 1968"),
    ("7386", lambda m: m.write_coils(1, [2]), IA, "states[0]", "0 or 1"),
    # Settings every module has.
    ("7341", lambda m: setattr(m, "watchdog", "x"), TypeError, NOTHING, ""),
    ("7341", lambda m: setattr(m, "watchdog", tarvix.Watchdog(True, 6553.6)), IA, "watchdog.timeout", "0 to 6553.5"),
    ("7341", lambda m: setattr(m, "watchdog", tarvix.Watchdog(True, "1")), TypeError, NOTHING, ""),
    ("7341", lambda m: m.set_password(tarvix.Password(True, "seven77")), IA, "password.text", "six"),
    ("7341", lambda m: m.set_password(tarvix.Password(True, "pässw")), IA, "password.text", "ASCII"),
    ("7341", lambda m: setattr(m, "trap_count", 256), IA, "trap_count", "0 to 255"),
    ("7341", lambda m: m.set_trap_address(5, "10.0.0.1"), IA, "slot", "1 to 4"),
    ("7341", lambda m: m.set_trap_address(1, "010.0.0.1"), IA, "address", "without leading zeros"),
    ("7341", lambda m: m.set_trap(0, "10.0.0.1"), IA, "slot", "1 to 4"),
    ("7341", lambda m: m.set_trap(1, "255.255.255.255"), IA, "address", "not 255.255.255.255"),
    ("7341", lambda m: m.set_trap(1, b"10.0.0.1"), TypeError, NOTHING, ""),
    ("7341", lambda m: setattr(m, "traps", ["10.0.0.1", "1.2.3.256"]), IA, "traps[1]", "0-255"),
    ("7341", lambda m: setattr(m, "traps", ["", "", "", "", ""]), IA, "traps", "at most 4"),
    # Configuration documents: what JSON cannot hold is named by its key path, never a text position.
    ("7373", lambda m: m.load_config({"cjc_offset": math.nan}), IA, "cjc_offset", "finite"),
    ("7319", lambda m: m.load_config({"outputs": [{}, {}, {"power_on": {1, 2}}, {}]}), IA, "outputs[2].power_on",
     "null, bool, number, text, list or object"),
    ("7319", lambda m: m.load_config({"outputs": [{}, {}, {"power_on": math.inf}, {}]}), IA, "outputs[2].power_on",
     "finite"),
    ("7373", lambda m: m.load_config({"traps": {1: "10.0.0.1"}}), IA, "traps", "text keys"),
    ("7373", lambda m: m.load_config({"traps": [[[]]] * 2 + [nested(70)]}), IA, "traps[2]" + "[0]" * 62, "64 levels"),
    ("7373", lambda m: m.load_config({"traps": ["x" * (1 << 20)]}), IA, "the document", "1048576 bytes"),
    ("7373", lambda m: m.load_config('{"range": 15}'), TypeError, NOTHING, ""),
    ("7373", lambda m: m.load_config({"range": 15}, dry_run="yes"), TypeError, NOTHING, ""),
]


def nested(depth: int) -> list[Any]:
    document: list[Any] = []
    for _ in range(depth):
        document = [document]
    return document


@pytest.fixture(scope="module")
def modules() -> Iterator[dict[str, tarvix.Module]]:
    """One simulated module of each model, connected, shared by the rows."""
    from conftest import MODELS, Simulator

    sims = [Simulator(model, "--fixed") for model in MODELS]
    opened = {sim.model: tarvix.connect(sim.address) for sim in sims}
    yield opened
    for module in opened.values():
        module.close()
    for sim in sims:
        sim.stop()


@pytest.fixture
def transfers() -> Iterator[list[tarvix.Transfer]]:
    seen: list[tarvix.Transfer] = []
    tarvix.set_trace_handler(seen.append)
    yield seen
    tarvix.set_trace_handler(None)


@pytest.mark.parametrize(("model", "call", "exception", "key", "limit"), ROWS)
def test_refused_before_anything_is_sent(modules, transfers, model, call, exception, key, limit):
    with pytest.raises(exception) as caught:
        call(modules[model])
    assert transfers == []
    if exception is IA:
        error = caught.value
        assert isinstance(error, ValueError) and isinstance(error, tarvix.Error)
        assert error.status_byte == 0x08
        assert error.key == key and limit in error.limit, (error.key, error.limit)
        assert key in str(error) and error.limit in str(error)
        assert "position" not in str(error) and "column" not in str(error)


# Refusals that need the module's state (the range in force, the range's scale): the catalog or the
# library reads it, and nothing is written.
WRITES = {5, 6, 15, 16}


@pytest.mark.parametrize(("model", "call", "key", "limit"), [
    ("7319", lambda m: m.set_output(0, 40.0), "outputs[0]", "0 to +10 V"),
    ("7319", lambda m: m.set_output(0, -1.0), "outputs[0]", "0 to +10 V"),
    ("7362", lambda m: m.set_alarm_limits(0, 1e9), "alarm_limits", "-32768 to 32767 counts"),
    ("7341", lambda m: m.load_config({"watchdog": {"timeout": 7000}}), "watchdog.timeout", "6553.5"),
    ("7373", lambda m: m.load_config({"range": 99}), "range", "codes: 0"),
    ("7386", lambda m: m.load_config({"no_such_key": 1}), "no_such_key", "it takes"),
])
def test_catalog_refusal_names_key_and_limit(modules, transfers, model, call, key, limit):
    with pytest.raises(tarvix.InvalidArgument) as caught:
        call(modules[model])
    assert not [t for t in transfers if t.function in WRITES]
    assert caught.value.key == key and limit in caught.value.limit, (caught.value.key, caught.value.limit)
    assert key in str(caught.value) and limit in str(caught.value)


def test_partly_applied_document_lists_changes_and_differences(start_sim):
    sim = start_sim("7362", "--fixed")
    with tarvix.connect(sim.address) as module:
        limits = module.save_config()["alarm_limits"]
        limits[0] = [1.00001, limits[0][1]]  # not a whole count at the range's scale: reads back as 1.0
        with pytest.raises(tarvix.ConfigPartlyApplied) as caught:
            module.load_config({"alarm_limits": limits})
    error = caught.value
    assert isinstance(error, tarvix.Error) and error.status_byte == 0x0A
    assert any(change["key"] == "alarm_limits[0][0]" for change in error.changes)
    assert error.differs == [{"key": "alarm_limits[0][0]", "wrote": 1.00001, "reads": 1.0}]
    assert "alarm_limits[0][0]" in str(error)


def test_typed_values(modules):
    readings = modules["7386"].read()
    kinds = {r.channel.rstrip("0123456789"): type(r.value) for r in readings}
    assert kinds == {"di": bool, "do": bool, "counter": int}
    assert {r.channel for r in readings} >= {"di0", "do7", "counter0", "counter13"}  # the catalog's names
    assert all(type(r.value) is float for r in modules["7373"].read())
    modules["7386"].set_output(3, True)
    assert modules["7386"].output(3) is True
    assert all(type(n) is int for n in modules["7386"].counters())


@pytest.mark.parametrize(("model", "cls"), [
    ("7373", tarvix.Thermocouple), ("7319", tarvix.AnalogOutput), ("7362", tarvix.InputModule),
    ("7386", tarvix.Module),
])
def test_typed_openers(start_sim, model, cls):
    sim = start_sim(model, "--fixed")
    with cls.connect(sim.address) as module:
        assert isinstance(module, cls) and module.model == model
    with tarvix.connect(sim.address, model=cls) as module:
        assert isinstance(module, cls)


@pytest.mark.parametrize(("model", "cls"), [("7319", tarvix.Thermocouple), ("7386", tarvix.InputModule)])
def test_another_model_is_wrong_model(start_sim, model, cls):
    sim = start_sim(model, "--fixed")
    with pytest.raises(tarvix.WrongModel) as caught:
        cls.connect(sim.address)
    assert caught.value.found == model and cls.__name__ in str(caught.value)
    with pytest.raises(tarvix.WrongModel):
        tarvix.connect(sim.address, model=cls)
    with pytest.raises(TypeError):
        tarvix.connect(sim.address, model=str)  # type: ignore[type-var]
