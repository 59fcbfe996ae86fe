"""The calls that work for every model, through the catalog library: readings as the command-line tool
reads them at the same moment, outputs, trap slots, the model's title."""
from __future__ import annotations

import json
import subprocess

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
    # The tool writes counters as "counter0" without a unit, the catalog as "counter 0" in "counts".
    assert [r.channel.replace(" ", "") for r in readings] == [row["channel"].replace(" ", "") for row in rows]
    for reading, row in zip(readings, rows):
        decimals = len(row["value"].partition(".")[2])
        assert round(reading.value, decimals) == pytest.approx(float(row["value"])), reading.channel
        if not reading.channel.startswith("counter"):
            assert (reading.unit, reading.range) == (row["unit"], row["range"])
        assert reading.enabled and reading.status == 0


@pytest.mark.parametrize(("model", "channel", "value", "read_back"),
                         [("7319", 2, 7.25, "ch2"), ("7386", 5, 1, "DO5")])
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
