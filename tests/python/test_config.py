"""Configuration documents through the catalog: save, partial load, dry run, refusals, for every model."""
from __future__ import annotations

import json

import pytest

import tarvix

pytestmark = pytest.mark.usefixtures("catalog")

# A document for another model: the next one the catalog lists.
_CODES = list(tarvix.MODELS)
OTHER_MODEL = {code: _CODES[(i + 1) % len(_CODES)] for i, code in enumerate(_CODES)}


def test_save_and_load_round_trip(any_model):
    with tarvix.connect(any_model.address) as module:
        saved = module.save_config()
        assert saved["model"] == module.model and saved["v"] == 1
        assert "password" not in json.dumps(saved)

        change = {"watchdog": {"enabled": True, "timeout": 3.5}, "traps": ["127.0.0.3", "", "", ""]}
        planned = module.load_config(change, dry_run=True)
        assert {c["key"] for c in planned} >= {"watchdog.enabled", "watchdog.timeout"}
        assert module.watchdog == tarvix.Watchdog(False, 0.0)  # a dry run writes nothing

        assert module.load_config(change) == planned
        assert module.watchdog == tarvix.Watchdog(True, 3.5)
        assert module.trap_addresses() == ["127.0.0.3"]
        assert module.load_config(change) == []  # nothing left to change

        module.load_config(saved)
        assert module.save_config() == saved


def test_input_range_through_a_partial_document(start_sim):
    sim = start_sim("7373", "--fixed")
    with tarvix.connect(sim.address) as module:
        module.load_config({"range": int(tarvix.ThermocoupleRange.K_TYPE)})
        assert module.input_range is tarvix.ThermocoupleRange.K_TYPE


def test_refusals_send_nothing(any_model):
    with tarvix.connect(any_model.address) as module:
        saved = module.save_config()
        with pytest.raises(tarvix.InvalidArgument) as caught:
            module.load_config({"watchdog": {"enabled": True, "timeout": 1.0}, "no_such_key": 1})
        assert "no_such_key" in str(caught.value)
        with pytest.raises(tarvix.InvalidArgument) as caught:
            module.load_config({"model": OTHER_MODEL[module.model], "watchdog": {"enabled": True, "timeout": 1.0}})
        assert caught.value.status_byte == 0x0D
        assert module.save_config() == saved


def test_example_saves_the_configuration(start_sim, tmp_path):
    from test_example import run

    sim = start_sim("7319", "--fixed")
    target = tmp_path / "module.json"
    result = run(sim.address, "1.5", "--save", str(target))
    assert result.returncode == 0, result.stderr
    with tarvix.connect(sim.address) as module:
        assert json.loads(target.read_text(encoding="utf-8")) == module.save_config()
