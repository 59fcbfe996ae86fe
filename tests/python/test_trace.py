"""The transfer trace delivered to Python: what a call moved, as the register tables say it should."""
from __future__ import annotations

import tarvix


def test_values_is_one_transfer_of_the_channel_registers(start_sim):
    sim = start_sim("7373", "--fixed")
    seen: list[tarvix.Transfer] = []
    with tarvix.connect(sim.address) as module:
        module.input_range  # the library keeps the range from here on
        tarvix.set_trace_handler(seen.append)
        try:
            values = module.values()
        finally:
            tarvix.set_trace_handler(None)
        module.values()  # after switching the trace off: nothing more arrives
    assert len(seen) == 1
    transfer = seen[0]
    assert (transfer.module, transfer.function, transfer.first, transfer.count, transfer.result) == (
        sim.address, 4, 1, 8, 0)  # input registers 1-8, read (function 4)
    assert [(w - 0x10000 if w & 0x8000 else w) / 10 for w in transfer.values] == values


def test_password_values_are_withheld(start_sim):
    sim = start_sim("7341", "--fixed")
    seen: list[tarvix.Transfer] = []
    with tarvix.connect(sim.address) as module:
        tarvix.set_trace_handler(seen.append)
        try:
            module.set_password(tarvix.Password(True, "secret"))
        finally:
            tarvix.set_trace_handler(None)
        module.set_password(None)
    assert seen and all(t.values is None for t in seen if 1000 <= t.first <= 1003)
