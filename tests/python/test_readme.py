"""The README's Python example, as a newcomer copies it, against the simulator."""
from __future__ import annotations

import json
import os
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

import tarvix

README = Path(os.environ.get("TARVIX_SOURCE_DIR", Path(__file__).parents[2])) / "README.md"


def readme_example() -> str:
    section = README.read_text(encoding="utf-8").split("\n## Python\n", 1)[1]
    lines = section.split("\n    import ", 1)[1].split("\n")
    block = ["    import " + lines[0]]
    for line in lines[1:]:
        if line and not line.startswith("    "):
            break
        block.append(line)
    return textwrap.dedent("\n".join(block))


@pytest.mark.parametrize("model", ["7319", "7386", "7373"])
def test_readme_example(start_sim, tmp_path, model):
    sim = start_sim(model, "--fixed")
    code = readme_example()
    assert code.count("\n") <= 12 and '"127.0.0.1:5020"' in code
    with tarvix.connect(sim.address) as module:
        before = module.read()  # what the example prints, before it drives an output
    result = subprocess.run([sys.executable, "-c", code.replace("127.0.0.1:5020", sim.address)],
                            cwd=tmp_path, capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    with tarvix.connect(sim.address) as module:
        assert result.stdout.splitlines() == [f"{r.channel}: {r.value:g} {r.unit}" for r in before]
        saved = json.loads((tmp_path / "module.json").read_text(encoding="utf-8"))
        assert saved == module.save_config()
        if model == "7319":
            assert module.output(0) == 2.5
        if model == "7386":
            assert module.output(5) == 1


def test_readme_typed_opener(start_sim):
    section = README.read_text(encoding="utf-8").split("\n## Python\n", 1)[1]
    lines = section.split("\n    with tarvix.Thermocouple.connect(", 1)[1].split("\n")
    block = ["    with tarvix.Thermocouple.connect(" + lines[0]]
    block += [line for line in lines[1:] if line.startswith("    ")][:5]
    code = "import tarvix\n" + textwrap.dedent("\n".join(block))
    sim = start_sim("7373", "--fixed")
    result = subprocess.run([sys.executable, "-c", code.replace("127.0.0.1:5020", sim.address)],
                            capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines()[-1] == "cjc_offset -327.68 to 327.67 °C"
    other = start_sim("7319", "--fixed")
    result = subprocess.run([sys.executable, "-c", code.replace("127.0.0.1:5020", other.address)],
                            capture_output=True, text=True, timeout=60)
    assert "tarvix.errors.WrongModel" in result.stderr
