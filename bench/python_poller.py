"""The program a user would otherwise write: an asyncio poller on pymodbus publishing each
module's thermocouple readings with paho-mqtt. Used by gateway_bench.py for comparison.

usage: python_poller.py BROKER_PORT WARM_UP SECONDS INTERVAL HOST:PORT...
Polls for WARM_UP + SECONDS; prints one JSON line of figures over the last SECONDS: polls,
failures, latency and lag quantiles."""
import asyncio
import json
import logging
import sys
import time
import zlib

import paho.mqtt.client as mqtt
from pymodbus.client import AsyncModbusTcpClient

TIMEOUT = 1.0


def quantile(values, q):
    if not values:
        return 0.0
    values = sorted(values)
    return values[min(len(values) - 1, int(q * len(values)))]


async def poll_module(name, host, port, interval, publish, stats, epoch, counted, stop):
    loop = asyncio.get_running_loop()
    next_start = epoch + interval * (zlib.crc32(name.encode()) % 1000) / 1000.0
    client = None
    while True:
        now = loop.time()
        if next_start > now:
            await asyncio.sleep(next_start - now)
        start = loop.time()
        if start >= stop:
            break
        online = client is not None
        count = start >= counted
        try:
            if client is None:
                client = AsyncModbusTcpClient(host, port=port, timeout=TIMEOUT, retries=0, reconnect_delay=0)
                await asyncio.wait_for(client.connect(), TIMEOUT)
                if not client.connected:
                    raise ConnectionError("refused")
            counts = await asyncio.wait_for(client.read_input_registers(0, 8, slave=1), TIMEOUT)
            if counts.isError():
                raise IOError(str(counts))
            values = [(c - 65536 if c > 32767 else c) / 10.0 for c in counts.registers]
            payload = json.dumps({"v": 1, "time": time.time(), "model": "7373",
                                  "channels": [{"channel": f"ch{i}", "value": v, "unit": "°C", "status": 0}
                                               for i, v in enumerate(values)]})
            publish(f"pybench/{name}/state", payload)
            if count:
                stats["latency"].append(loop.time() - start)
                if online:
                    stats["online_lag"].append(start - next_start)
                stats["polls"] += 1
        except Exception:  # a dead module: drop the client, try again next time
            stats["failures"] += count
            if client is not None:
                try:
                    await client.close() if asyncio.iscoroutinefunction(client.close) else client.close()
                except Exception:
                    pass
                client = None
        if count:
            stats["lag"].append(start - next_start)
        next_start += interval
        while next_start <= loop.time():
            next_start += interval
    if client is not None:
        await client.close() if asyncio.iscoroutinefunction(client.close) else client.close()


async def run(broker_port, warm_up, seconds, interval, addresses):
    logging.disable(logging.CRITICAL)
    publisher = mqtt.Client(client_id="python-poller")
    publisher.connect("127.0.0.1", broker_port)
    publisher.loop_start()
    stats = {"polls": 0, "failures": 0, "latency": [], "lag": [], "online_lag": []}
    loop = asyncio.get_running_loop()
    epoch = loop.time() + 0.5
    counted = epoch + warm_up
    stop = counted + seconds
    tasks = []
    for i, address in enumerate(addresses):
        host, port = address.rsplit(":", 1)
        tasks.append(poll_module(f"m{i}", host, int(port), interval, lambda t, p: publisher.publish(t, p),
                                 stats, epoch, counted, stop))
    await asyncio.gather(*tasks)
    publisher.loop_stop()
    print(json.dumps({"polls_per_second": stats["polls"] / seconds, "failures": stats["failures"],
                      "latency_ms": {"p50": quantile(stats["latency"], 0.5) * 1000,
                                     "p99": quantile(stats["latency"], 0.99) * 1000},
                      "lag_ms": {"p99": quantile(stats["lag"], 0.99) * 1000},
                      "online_lag_ms": {"p99": quantile(stats["online_lag"], 0.99) * 1000}}), flush=True)


if __name__ == "__main__":
    asyncio.run(run(int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]), sys.argv[5:]))
