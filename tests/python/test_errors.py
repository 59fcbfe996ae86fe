"""Each exception class from a real cause, carrying the kit's status code and text."""
from __future__ import annotations

import ctypes

import pytest

import tarvix
from tarvix import c
from tarvix.errors import check


def kit_text(status: int) -> str:
    return c.SYS_GetStatusText(status).decode()


def test_refused_port_is_connection_failed(refused_address):
    with pytest.raises(tarvix.ConnectionFailed) as caught:
        tarvix.connect(refused_address)
    assert caught.value.status_byte == 0x12
    assert caught.value.text == kit_text(caught.value.status)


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
