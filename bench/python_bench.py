#!/usr/bin/env python3
"""Reading every channel of a 7373 in °C from Python: the tarvix package against Debian's pymodbus
client decoding the registers by hand (the range read once and kept, as a careful user would), the same
simulators, the same run. Prints figures beside their targets; it is no test.

Usage: python_bench.py TARVIX_SIM [SECONDS]   (TARVIX_LIBRARY_PATH naming the built libraries, or an
installed kit; PYTHONPATH naming the package's directory)
"""
from __future__ import annotations

import ctypes
import os
import subprocess
import sys
import threading
import time
from collections.abc import Callable

import tarvix
from tarvix import c

SECONDS = float(sys.argv[2]) if len(sys.argv) > 2 else 2.0
THREADS = 4
# Reading divisors of the 7373's register table, as a pymodbus user writes them down: mV/V/mA ranges
# in their own steps, thermocouple ranges (codes 14-22) in tenths of a degree.
DIVISOR = {0: 10, 1: 10, 2: 10, 3: 10, 4: 1000, 5: 1000, 6: 1000} | {code: 10 for code in range(14, 23)}


def start_sim(program: str) -> tuple[subprocess.Popen[str], str]:
    process = subprocess.Popen([program, "--model", "7373", "--port", "0", "--fixed"], stdout=subprocess.PIPE, text=True)
    assert process.stdout is not None
    line = process.stdout.readline()
    if " listening on " not in line:
        raise SystemExit(f"tarvix-sim did not start: {line!r}")
    return process, line.rsplit(" ", 1)[1].strip()


def rate(call: Callable[[], object], seconds: float = SECONDS) -> float:
    """Calls per second of `call`, over about `seconds`."""
    call()
    count, start = 0, time.perf_counter()
    deadline = start + seconds
    while True:
        for _ in range(50):
            call()
        count += 50
        now = time.perf_counter()
        if now >= deadline:
            return count / (now - start)


def pymodbus_reader(address: str) -> Callable[[], list[float]]:
    from pymodbus.client import ModbusTcpClient

    host, port = address.rsplit(":", 1)
    client = ModbusTcpClient(host, port=int(port))
    if not client.connect():
        raise SystemExit(f"pymodbus could not connect to {address}")
    code = client.read_holding_registers(10, 1, slave=1).registers[0]  # register 11: the input range
    divisor = DIVISOR[code]

    def read() -> list[float]:
        answer = client.read_input_registers(0, 8, slave=1)  # registers 1-8: the channels
        if answer.isError():
            raise RuntimeError(answer)
        return [(w - 0x10000 if w & 0x8000 else w) / divisor for w in answer.registers]

    return read


def layer_cost_us(module: tarvix.Module, calls: int = 3000) -> float:
    """Microseconds a read() spends outside the C call it makes, measured around that call in the same run
    (the timing wrapper's own cost counts against the Python layer)."""
    real = c.MOD_ReadChannels
    inside = 0.0

    def timed(*args: object) -> int:
        nonlocal inside
        start = time.perf_counter()
        status = real(*args)
        inside += time.perf_counter() - start
        return status

    c.MOD_ReadChannels = timed  # the package looks the function up in tarvix.c on every call
    try:
        start = time.perf_counter()
        for _ in range(calls):
            module.read()
        total = time.perf_counter() - start
    finally:
        c.MOD_ReadChannels = real
    return (total - inside) / calls * 1e6


def transfers_per_call(call: Callable[[], object], calls: int = 200) -> float:
    count = 0

    def counted(transfer: tarvix.Transfer) -> None:
        nonlocal count
        count += transfer.function != 0

    tarvix.set_trace_handler(counted)
    try:
        for _ in range(calls):
            call()
    finally:
        tarvix.set_trace_handler(None)
    return count / calls


def threaded_rate(modules: list[tarvix.Module]) -> float:
    """read() calls per second, all threads together, one thread per module."""
    stop = threading.Event()
    counts = [0] * len(modules)

    def poll(index: int) -> None:
        module = modules[index]
        while not stop.is_set():
            module.read()
            counts[index] += 1

    threads = [threading.Thread(target=poll, args=(i,)) for i in range(len(modules))]
    start = time.perf_counter()
    for t in threads:
        t.start()
    time.sleep(SECONDS)
    stop.set()
    for t in threads:
        t.join()
    return sum(counts) / (time.perf_counter() - start)


def verdict(ok: bool) -> str:
    return "met" if ok else "NOT met"


def main() -> int:
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    sims = [start_sim(sys.argv[1]) for _ in range(THREADS)]
    try:
        modules = [tarvix.connect(address) for _, address in sims]
        module = modules[0]
        assert isinstance(module, tarvix.Thermocouple)

        # The same readings three ways.
        by_package = [r.value for r in module.read()]
        by_pymodbus = pymodbus_reader(sims[0][1])
        assert by_pymodbus() == by_package, (by_pymodbus(), by_package)

        package_rate = rate(module.read)
        values_rate = rate(module.values)
        pymodbus_rate = rate(by_pymodbus)

        # The C call read() makes, alone, and what read() costs around it.
        out = (c.TarvixReading * 8)()
        out[0].size = ctypes.sizeof(c.TarvixReading)
        count = ctypes.c_int32()
        handle, read_channels = module.handle, c.MOD_ReadChannels
        c_rate = rate(lambda: read_channels(handle, out, 8, ctypes.byref(count)))
        layer_us = layer_cost_us(module)

        # Transfers: read() against the model library for the same readings (values, channel states;
        # the range is cached by the library after its first read).
        package_transfers = transfers_per_call(module.read)
        c.TC_GetInputRange(handle, None)
        library_transfers = transfers_per_call(lambda: (c.TC_GetAI(handle, 255, None), c.TC_GetChannelStatus(handle, None)))

        one = threaded_rate(modules[:1])
        four = threaded_rate(modules)

        load = ", ".join(f"{x:.1f}" for x in os.getloadavg())
        print(f"reading 8 channels of a 7373 in °C, {SECONDS:g} s a figure, tarvix {tarvix.kit_version()}, "
              f"{os.cpu_count()} cores, load average {load} (the simulators share these cores)")
        print(f"  tarvix read()        {package_rate:9.0f} calls/s   (8 Readings with unit, range, state)")
        print(f"  tarvix values()      {values_rate:9.0f} calls/s   (8 floats)")
        print(f"  pymodbus by hand     {pymodbus_rate:9.0f} calls/s   (8 floats)")
        print(f"    target tarvix at least as fast: values() {values_rate / pymodbus_rate:.2f}x "
              f"{verdict(values_rate >= pymodbus_rate)}, read() {package_rate / pymodbus_rate:.2f}x "
              f"{verdict(package_rate >= pymodbus_rate)}")
        print(f"  MOD_ReadChannels     {c_rate:9.0f} calls/s   (the C call of read(), alone)")
        print(f"  Python layer         {layer_us:9.1f} µs a read()   target ≤ 20 µs: {verdict(layer_us <= 20)}")
        print(f"  transfers a read()   {package_transfers:9.2f}   C library for the same readings {library_transfers:.2f}"
              f"   target no more: {verdict(package_transfers <= library_transfers)}")
        print(f"  1 thread, 1 module   {one:9.0f} reads/s")
        print(f"  {THREADS} threads, {THREADS} modules {four:9.0f} reads/s   {four / one:.2f}x  target ≥ 3x: "
              f"{verdict(four >= 3 * one)}")
        for m in modules:
            m.close()
    finally:
        for process, _ in sims:
            process.terminate()
            process.wait()
    return 0


if __name__ == "__main__":
    sys.exit(main())
