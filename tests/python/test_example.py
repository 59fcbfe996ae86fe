"""The example script against the simulator, as a user runs it."""
from __future__ import annotations

import os
import subprocess
import sys
from pathlib import Path

import pytest

SCRIPT = Path(os.environ.get("TARVIX_SOURCE_DIR", Path(__file__).parents[2])) / "examples" / "module_tour.py"


def run(*args: str) -> subprocess.CompletedProcess[str]:
    return subprocess.run([sys.executable, str(SCRIPT), *args], capture_output=True, text=True, timeout=60)


@pytest.mark.parametrize(
    ("model", "args", "expected"),
    [("7373", (), ["range 16: T type thermocouple, -270 to 400 °C", "channel 0: 21.5 °C"]),
     ("7341", (), ["channel 3: "]),
     ("7319", ("7.5",), ["channel 0 (0 to +10 V): 7.500 V"]),
     ("7386", (), ["outputs on: do0 do2", "counter13: 0"])],
)
def test_example_script(start_sim, model, args, expected):
    sim = start_sim(model, "--fixed")
    result = run(sim.address, *args)
    assert result.returncode == 0, result.stderr
    for line in expected:
        assert line in result.stdout


def test_example_script_names_a_failure(refused_address):
    result = run(refused_address)
    assert result.returncode == 1
    assert refused_address in result.stderr and "connect" in result.stderr.lower()
