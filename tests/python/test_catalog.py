"""The calls that work for every model, through the catalog library: readings as the command-line tool
reads them at the same moment, outputs, trap slots, the model's title."""
from __future__ import annotations

import json
import subprocess
import warnings

import pytest

import tarvix

pytestmark = pytest.mark.usefixtures("catalog")


def tool_rows(tool: str, address: str) -> list[dict[str, str]]:
    out = subprocess.run([tool, "read", address, "--format", "json"], check=True, capture_output=True,
                         text=True, timeout=60).stdout
    return [json.loads(line, parse_float=str, parse_int=str) for line in out.splitlines()]


def test_readings_equal_the_tools(any_model, tool):
    with tarvix.connect(any_model.address) as module:
        readings = module.read()
    rows = tool_rows(tool, any_model.address)
    assert [r.channel for r in readings] == [row["channel"] for row in rows]
    for reading, row in zip(readings, rows):
        decimals = len(row["value"].partition(".")[2])
        assert round(reading.value, decimals) == pytest.approx(float(row["value"])), reading.channel
        if not reading.channel.startswith("counter"):
            assert (reading.unit, reading.range) == (row["unit"], row["range"])
        assert reading.enabled and reading.status == 0


@pytest.mark.parametrize(("model", "channel", "value", "read_back"),
                         [("7319", 2, 7.25, "ao2"), ("7386", 5, 1, "do5")])
def test_set_output_reads_back(start_sim, model, channel, value, read_back):
    sim = start_sim(model, "--fixed")
    with tarvix.connect(sim.address) as module:
        module.set_output(channel, value)
        assert module.output(channel) == value
        assert {r.channel: r.value for r in module.read()}[read_back] == value
        with pytest.raises(tarvix.InvalidArgument):
            module.set_output(channel, 1e6)  # outside the range in force: nothing written
        assert module.output(channel) == value


def test_trap_slots(any_model):
    with tarvix.connect(any_model.address) as module:
        module.traps = ["127.0.0.5", "", "10.0.0.1"]
        assert module.traps == ["127.0.0.5", "", "10.0.0.1", ""]
        with pytest.raises(tarvix.InvalidArgument):
            module.set_trap(1, "999.0.0.1")
        module.traps = []
        assert module.traps == [""] * 4


def test_title_from_the_catalog(any_model):
    with tarvix.connect(any_model.address) as module:
        assert module.title and module.model in tarvix.MODELS


# Each model's channels as its register table has them: (stem, family, count, writable).
CHANNEL_FAMILIES = {
    "7373": [("ch", tarvix.Family.INPUT, 8, False)],
    "7362": [("ch", tarvix.Family.INPUT, 8, False)],
    "7341": [("ch", tarvix.Family.INPUT, 4, False)],
    "7319": [("ao", tarvix.Family.ANALOG_OUTPUT, 4, True)],
    "7386": [("di", tarvix.Family.DIGITAL_INPUT, 14, False), ("do", tarvix.Family.DIGITAL_OUTPUT, 8, True),
             ("counter", tarvix.Family.COUNTER, 14, False)],
}


def test_the_listing_names_every_channel_as_read(any_model):
    with tarvix.connect(any_model.address) as module:
        model = module.model
        names = [r.channel for r in module.read()]
    expected = [(f"{stem}{n}", family, n, writable)
                for stem, family, count, writable in CHANNEL_FAMILIES[model] for n in range(count)]
    listed = tarvix.list_channels(model)
    assert [(ch.name, ch.family, ch.index, ch.writable) for ch in listed] == expected
    assert names == [name for name, *_ in expected]


def test_channel_arguments_take_names_and_former_spellings_once_warned(start_sim):
    dio = start_sim("7386", "--fixed")
    ao = start_sim("7319", "--fixed")
    with tarvix.connect(dio.address) as digital, tarvix.connect(ao.address) as analog:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            digital.set_output("do6", True)
            assert digital.output(6) is True and digital.output("do6") is True
            analog.set_output("ao3", 1.5)
            assert caught == []  # names as they are warn of nothing
            # (call, number it reaches, the name it became)
            for call, name in ((lambda: digital.switch_output("DO4", True), "do4"),
                               (lambda: digital.switch_output("DO4", False), "do4"),
                               (lambda: analog.set_output("ch2", 2.25), "ao2"),
                               (lambda: analog.write_output("ch2", 2.5), "ao2"),
                               (lambda: digital.counter("counter 5"), "counter5")):
                call()
            said = [str(w.message) for w in caught]
            assert said == ["channel name 'DO4' is deprecated; it is 'do4' now",
                            "channel name 'ch2' is deprecated; it is 'ao2' now",
                            "channel name 'counter 5' is deprecated; it is 'counter5' now"]
            assert all(w.category is FutureWarning for w in caught)
        assert digital.output(4) is False
        assert analog.output(2) == pytest.approx(2.5)
        # A name of another family, or one the model lacks, is refused with nothing sent.
        for call, limit in ((lambda: digital.set_output("di3", True), "do0 to do7"),
                            (lambda: digital.set_output("do8", True), "do0 to do7"),
                            (lambda: digital.counter("do1"), "counter0 to counter13"),
                            (lambda: analog.set_output("ch4", 1.0), "ao0 to ao3"),
                            (lambda: analog.set_output("ao0" * 8, 1.0), "ao0 to ao3")):
            with pytest.raises(tarvix.InvalidArgument) as refused:
                call()
            assert refused.value.limit == limit
        with pytest.raises(TypeError):
            digital.set_output(b"do1", True)


def test_find_channel_maps_former_spellings_to_the_name(catalog):
    cases = [("7386", "DI3", "di3"), ("7386", "do5", "do5"), ("7386", "counter 13", "counter13"),
             ("7319", "ch0", "ao0"), ("7373", "ch0", "ch0"), ("7373", "ao0", None), ("7386", "di14", None),
             ("7386", "Di3", None), ("7386", "", None), ("7386", "do1\0", None)]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for model, name, expected in cases:
            found = tarvix.find_channel(model, name)
            assert (found.name if found else None) == expected, (model, name)
