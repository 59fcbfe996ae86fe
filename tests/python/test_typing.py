"""The package type-checks under mypy --strict, and its openers give the model's type without a cast."""
from __future__ import annotations

import os
import shutil
import subprocess
from pathlib import Path

import pytest

PACKAGE_DIR = Path(__file__).resolve().parents[2] / "python"
MYPY = shutil.which("mypy", path="/usr/bin") or shutil.which("mypy")

# Uses the typed openers as a program would: every line must check under --strict as it stands.
USER_PROGRAM = '''
from typing import assert_type
import tarvix

def use(address: str) -> None:
    tc = tarvix.Thermocouple.connect(address)
    assert_type(tc, tarvix.Thermocouple)
    assert_type(tc.value(3), float)
    assert_type(tc.cjc_offset, float)
    ao = tarvix.connect(address, model=tarvix.AnalogOutput)
    assert_type(ao, tarvix.AnalogOutput)
    ao.write_output(0, 2.5)
    dio = tarvix.connect(address, timeout=2.0, model=tarvix.DigitalIO)
    assert_type(dio.output(3), bool)
    assert_type(dio.counter(0), int)
    anything = tarvix.connect(address)
    assert_type(anything, tarvix.Module)
    with tarvix.Rtd.connect(address) as rtd:
        assert_type(rtd, tarvix.Rtd)
    try:
        tc.cjc_offset = 1.5
    except tarvix.InvalidArgument as error:
        assert_type(error.key, str | None)
    except tarvix.ConfigPartlyApplied as error:
        print(error.differs)
'''


def mypy(tmp_path: Path, *arguments: str) -> subprocess.CompletedProcess[str]:
    if MYPY is None:
        pytest.skip("mypy is not installed (Debian: mypy)")
    env = dict(os.environ, MYPYPATH=str(PACKAGE_DIR))
    return subprocess.run([MYPY, "--strict", "--cache-dir", str(tmp_path / "cache"), *arguments],
                          capture_output=True, text=True, cwd=PACKAGE_DIR, env=env, timeout=600)


def test_package_is_strictly_typed(tmp_path):
    done = mypy(tmp_path, "-p", "tarvix")
    assert done.returncode == 0, done.stdout + done.stderr


def test_openers_are_typed_by_model(tmp_path):
    program = tmp_path / "program.py"
    program.write_text(USER_PROGRAM, encoding="utf-8")
    done = mypy(tmp_path, str(program))
    assert done.returncode == 0, done.stdout + done.stderr
    # And a wrong use is caught: a thermocouple has no analog outputs to write.
    program.write_text(USER_PROGRAM + "\n    tc.write_output(0, 1.0)\n", encoding="utf-8")
    assert mypy(tmp_path, str(program)).returncode == 1
