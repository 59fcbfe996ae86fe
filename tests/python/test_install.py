"""The package as users get it: installed with the kit by cmake --install (finding the libraries beside
it, with no TARVIX_LIBRARY_PATH), and by pip from the source tree, offline."""
from __future__ import annotations

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

BUILD = Path(os.environ.get("TARVIX_BUILD_DIR", "."))
SOURCE = Path(os.environ.get("TARVIX_SOURCE_DIR", Path(__file__).parents[2]))
READ = "import sys, tarvix; m = tarvix.connect(sys.argv[1]); print(tarvix.__file__); print(m.values()[0])"
# The distribution's version as importlib.metadata sees it, the package's, and the loaded libraries'.
VERSIONS = "import importlib.metadata as m, tarvix; print(m.version('tarvix'), tarvix.__version__, tarvix.kit_version())"


def kit_version() -> str:
    header = (SOURCE / "include" / "tarvix" / "version.h").read_text(encoding="utf-8")
    return ".".join(re.findall(r"#define TARVIX_VERSION_(?:MAJOR|MINOR|PATCH) (\d+)", header))


def clean_environment(**extra: str) -> dict[str, str]:
    env = {k: v for k, v in os.environ.items() if k not in ("TARVIX_LIBRARY_PATH", "PYTHONPATH")}
    env.update(extra)
    return env


@pytest.fixture(scope="module")
def prefix(tmp_path_factory: pytest.TempPathFactory) -> tuple[Path, str]:
    root = tmp_path_factory.mktemp("kit") / "prefix"
    done = subprocess.run(["cmake", "--install", str(BUILD), "--prefix", str(root)], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return root, done.stdout


def test_cmake_install_puts_the_package_beside_the_libraries(prefix, start_sim):
    root, log = prefix
    # A prefix other than /usr and /usr/local takes the standard layout.
    site = root / f"lib/python{sys.version_info.major}.{sys.version_info.minor}/site-packages"
    packages = list(root.glob("lib/python3*/*-packages/tarvix"))
    assert packages == [site / "tarvix"], packages
    assert f"Python package tarvix: {site}" in log
    assert (packages[0] / "py.typed").is_file()
    sim = start_sim("7373", "--fixed")
    env = clean_environment(PYTHONPATH=str(site), PYTHONDONTWRITEBYTECODE="1")
    result = subprocess.run([sys.executable, "-c", READ, sim.address], capture_output=True, text=True, env=env, timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [str(packages[0] / "__init__.py"), "21.5"]
    version = subprocess.run([sys.executable, "-c", VERSIONS], capture_output=True, text=True, env=env, timeout=60)
    assert version.stdout.split() == [kit_version()] * 3, version.stderr

    example = next(root.glob("share/doc/*/examples/module_tour.py"))
    result = subprocess.run([sys.executable, str(example), sim.address], capture_output=True, text=True, env=env, timeout=60)
    assert "channel 0: 21.5 °C" in result.stdout, result.stderr

    doc = subprocess.run([sys.executable, "-m", "pydoc", "tarvix"], capture_output=True, text=True, env=env, timeout=60)
    assert "connect(address" in doc.stdout and "class Thermocouple" in doc.stdout


def test_pip_install_offline(prefix, start_sim, tmp_path):
    root, _ = prefix
    source = tmp_path / "python"
    shutil.copytree(SOURCE / "python", source, ignore=shutil.ignore_patterns("build", "*.egg-info", "__pycache__"))
    # The version is read from the kit's header beside the package's directory, as in the source tree.
    (tmp_path / "include" / "tarvix").mkdir(parents=True)
    shutil.copy(SOURCE / "include" / "tarvix" / "version.h", tmp_path / "include" / "tarvix")
    site = tmp_path / "site"
    done = subprocess.run(
        [sys.executable, "-m", "pip", "install", "--no-build-isolation", "--no-index", "--no-deps", "--quiet",
         "--target", str(site), str(source)],
        capture_output=True, text=True, timeout=300, env=clean_environment(PIP_DISABLE_PIP_VERSION_CHECK="1"))
    assert done.returncode == 0, done.stderr
    assert (site / "tarvix" / "py.typed").is_file()
    libdir = next(root.glob("lib*/**/libTarvixAPIr.so.1")).parent
    sim = start_sim("7373", "--fixed")
    env = clean_environment(PYTHONPATH=str(site), TARVIX_LIBRARY_PATH=str(libdir), PYTHONDONTWRITEBYTECODE="1")
    result = subprocess.run([sys.executable, "-c", READ, sim.address], capture_output=True, text=True, env=env, timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines()[1] == "21.5"
    version = subprocess.run([sys.executable, "-c", VERSIONS], capture_output=True, text=True, env=env, timeout=60)
    assert version.stdout.split() == [kit_version()] * 3, version.stderr

    # Without the libraries anywhere it looks, the error names the places.
    env = clean_environment(PYTHONPATH=str(site), TARVIX_LIBRARY_PATH=str(tmp_path))
    result = subprocess.run([sys.executable, "-c", READ, sim.address], capture_output=True, text=True, env=env, timeout=60)
    assert result.returncode != 0
    assert "LibraryNotFound" in result.stderr and str(tmp_path) in result.stderr


def test_cmake_install_is_a_distribution_pip_sees_and_removes(tmp_path):
    """Installed into a virtual environment's prefix, the package is one pip lists and uninstalls."""
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--without-pip", "--system-site-packages", str(venv)], check=True,
                   timeout=120)
    done = subprocess.run(["cmake", "--install", str(BUILD), "--prefix", str(venv)], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    python = str(venv / "bin" / "python")
    env = clean_environment(PYTHONDONTWRITEBYTECODE="1", PIP_DISABLE_PIP_VERSION_CHECK="1")
    version = subprocess.run([python, "-c", VERSIONS], capture_output=True, text=True, env=env, timeout=60)
    assert version.stdout.split() == [kit_version()] * 3, version.stderr
    listed = subprocess.run([python, "-m", "pip", "list"], capture_output=True, text=True, env=env, timeout=120)
    assert ["tarvix", kit_version()] in [line.split() for line in listed.stdout.splitlines()]
    removed = subprocess.run([python, "-m", "pip", "uninstall", "-y", "tarvix"], capture_output=True, text=True,
                             env=env, timeout=120)
    assert removed.returncode == 0, removed.stderr
    assert not list(venv.glob("lib/python3*/site-packages/tarvix*"))
