"""Fixtures of the Python package's tests: tarvix-sim on a free loopback port, per model.

CTest passes the programs and library directories through the environment: TARVIX_SIM (the simulator),
TARVIX_TOOL (the command-line tool), TARVIX_LIBRARY_PATH (the built libraries), TARVIX_BUILD_DIR.
"""
from __future__ import annotations

import os
import socket
import subprocess
from collections.abc import Callable, Iterator

import pytest

import tarvix

# Every model the kit's catalog lists; the simulator serves each.
MODELS = tuple(tarvix.MODELS)


def _program(variable: str) -> str:
    path = os.environ.get(variable)
    if not path:
        pytest.fail(f"{variable} is not set: run these tests through ctest")
    return path


class Simulator:
    """A running tarvix-sim; `address` is "127.0.0.1:port"."""

    def __init__(self, model: str, *options: str) -> None:
        self.model = model
        self.process = subprocess.Popen(
            [_program("TARVIX_SIM"), "--model", model, "--port", "0", *options],
            stdout=subprocess.PIPE, text=True,
        )
        assert self.process.stdout is not None
        line = self.process.stdout.readline()  # "tarvix-sim 7373 listening on 127.0.0.1:PORT"
        if " listening on " not in line:
            self.stop()
            pytest.fail(f"tarvix-sim did not start: {line!r}")
        self.address = line.rsplit(" ", 1)[1].strip()
        self.port = int(self.address.rsplit(":", 1)[1])

    def stop(self) -> None:
        if self.process.poll() is None:
            self.process.terminate()
        self.process.wait(timeout=30)
        if self.process.stdout:
            self.process.stdout.close()


@pytest.fixture
def start_sim() -> Iterator[Callable[..., Simulator]]:
    """Starts simulators (model, options...), each stopped at the end of the test."""
    started: list[Simulator] = []

    def start(model: str, *options: str) -> Simulator:
        sim = Simulator(model, *options)
        started.append(sim)
        return sim

    yield start
    for sim in started:
        sim.stop()


@pytest.fixture(params=MODELS)
def any_model(request: pytest.FixtureRequest, start_sim: Callable[..., Simulator]) -> Simulator:
    """A simulator with fixed readings, once for every model."""
    return start_sim(request.param, "--fixed")


@pytest.fixture
def tool() -> str:
    """The command-line tool."""
    return _program("TARVIX_TOOL")


@pytest.fixture
def catalog() -> None:
    """Skips a test of the catalog's calls where the catalog library is not part of this build."""
    from tarvix import LibraryNotFound, c

    try:
        c.bind("MOD_GetModelCount")
    except LibraryNotFound as error:
        pytest.skip(f"the catalog library is not built here: {error}")


@pytest.fixture
def refused_address() -> Iterator[str]:
    """A loopback address whose port refuses connections: bound, never listening."""
    with socket.socket() as holder:
        holder.bind(("127.0.0.1", 0))
        yield f"127.0.0.1:{holder.getsockname()[1]}"


@pytest.fixture
def silent_address() -> Iterator[str]:
    """A loopback listener that accepts connections (the backlog) and never answers."""
    with socket.socket() as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen(8)
        yield f"127.0.0.1:{listener.getsockname()[1]}"
