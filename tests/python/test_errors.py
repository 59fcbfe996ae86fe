"""Each exception class from a real cause, carrying the kit's status code and text."""
from __future__ import annotations

import ctypes
import os
import socket

import pytest

import tarvix
from tarvix import c
from tarvix.errors import check


def kit_text(status: int) -> str:
    return c.SYS_GetStatusText(status).decode()


def test_refused_port_is_connection_refused(refused_address):
    with pytest.raises(tarvix.ConnectionRefused) as caught:
        tarvix.connect(refused_address)
    assert isinstance(caught.value, tarvix.ConnectionFailed)
    assert caught.value.status_byte == 0x17
    assert caught.value.text == kit_text(caught.value.status)


def test_full_listen_queue_is_connect_timed_out():
    """A listener whose queue is full drops further connection requests: the connect time-out runs out."""
    with socket.socket() as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen(0)
        address = listener.getsockname()
        waiting = []
        for _ in range(4):  # fill the queue; the later ones stay unanswered
            client = socket.socket()
            client.setblocking(False)
            client.connect_ex(address)
            waiting.append(client)
        try:
            with pytest.raises(tarvix.ConnectTimedOut) as caught:
                tarvix.connect(f"127.0.0.1:{address[1]}", timeout=0.5)
        finally:
            for client in waiting:
                client.close()
    assert isinstance(caught.value, tarvix.ConnectionFailed) and caught.value.status_byte == 0x18


def test_each_connection_keeps_its_own_timeouts(start_sim):
    sim = start_sim("7373", "--fixed")
    outside = {name: os.environ.get(name) for name in ("TARVIX_TIMEOUT_MS", "TARVIX_CONNECT_TIMEOUT_MS")}
    with tarvix.connect(sim.address, timeout=0.25) as short, tarvix.Thermocouple.connect(sim.address) as default:
        assert short.timeouts == tarvix.Timeouts(0.25, 0.25)
        kit_default = default.timeouts
        assert kit_default.connect > 0 and kit_default.response > 0 and kit_default != short.timeouts
        default.timeouts = tarvix.Timeouts(3.0, 0.5)
        assert default.timeouts == tarvix.Timeouts(3.0, 0.5) and short.timeouts == tarvix.Timeouts(0.25, 0.25)
        for bad in (tarvix.Timeouts(0, 1), tarvix.Timeouts(1, 3601), tarvix.Timeouts(float("nan"), 1)):
            with pytest.raises(tarvix.InvalidArgument):
                default.timeouts = bad
        with pytest.raises(TypeError):
            default.timeouts = 2.0
        assert default.timeouts == tarvix.Timeouts(3.0, 0.5)
        assert short.values() == default.values()
    # The process's environment is never used to carry a connection's time-out.
    assert {name: os.environ.get(name) for name in outside} == outside


def test_silent_listener_is_timeout(silent_address):
    with pytest.raises(tarvix.Timeout) as caught:
        tarvix.connect(silent_address, timeout=0.3)
    assert caught.value.status_byte == 0x13
    assert kit_text(caught.value.status) in str(caught.value)


@pytest.mark.parametrize("address", ["127.0.0.01:502", "localhost", "127.0.0.1:99999"])
def test_malformed_address_is_invalid_argument(address):
    with pytest.raises(tarvix.InvalidArgument) as caught:
        tarvix.connect(address)
    assert caught.value.status_byte == 0x11
    assert isinstance(caught.value, ValueError)


def test_out_of_range_value_is_invalid_argument(start_sim):
    sim = start_sim("7319", "--fixed")
    with tarvix.connect(sim.address) as module:
        before = module.outputs()
        with pytest.raises(tarvix.InvalidArgument) as caught:
            module.write_output(0, 40.0)  # beyond what the output register holds
        assert caught.value.status == 0x02001908
        assert caught.value.text.startswith(kit_text(0x02001908))
        assert (caught.value.key, caught.value.limit) == ("value", "-32.768 to 32.767 in the range's unit")
        with pytest.raises(tarvix.InvalidArgument):
            module.watchdog = tarvix.Watchdog(True, -1)
        assert module.outputs() == before


def test_exception_answer_is_module_refused(start_sim):
    sim = start_sim("7373", "--fixed")
    with tarvix.connect(sim.address) as module:
        with pytest.raises(tarvix.ModuleRefused) as caught:
            # The module has channels 0-7 only; value(9) refuses it before sending, the raw binding sends it.
            check(c.TC_GetAI(module.handle, 9, ctypes.byref(ctypes.c_double())))
        assert caught.value.code == 2
        assert caught.value.status == 0x02007382
        with pytest.raises(tarvix.ModuleRefused) as caught:
            check(c.TC_SetInputRange(module.handle, 99))  # a range code the module does not offer
        assert caught.value.code == 3


def test_every_failure_is_an_error():
    assert all(issubclass(cls, tarvix.Error) for cls in
               (tarvix.ConnectionFailed, tarvix.ConnectionLost, tarvix.Timeout, tarvix.ModuleRefused, tarvix.InvalidArgument))


@pytest.mark.parametrize("timeout", [0, -1, float("nan"), 1e9])
def test_a_timeout_out_of_bounds_is_refused(refused_address, timeout):
    with pytest.raises(tarvix.InvalidArgument):  # refused before any connect is tried
        tarvix.connect(refused_address, timeout=timeout)
