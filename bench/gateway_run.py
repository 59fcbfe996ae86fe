"""The gateway as the benches run it (gateway_bench.py, plant_bench.py, profile_gateway.py): its
configuration file, its metrics as it publishes them, its resident memory with no module, one
figure of its Prometheus page."""
import json
import os
import re
import subprocess
import threading
import time
import urllib.request

import paho.mqtt.client as mqtt

from bench_rig import LOOPBACK, resident_kb


class Metrics:
    """Collects the gateway's retained metrics payloads."""

    def __init__(self, port):
        self.payloads = []
        self.lock = threading.Lock()
        self.client = mqtt.Client(client_id=f"bench-{os.getpid()}")
        self.client.reconnect_delay_set(1, 2)  # back at once after the store run's outage
        self.client.on_connect = lambda c, *a: c.subscribe("tarvix/_gateway/+/metrics")
        self.client.on_message = self.on_message
        self.client.connect(LOOPBACK, port)
        self.client.loop_start()

    def on_message(self, client, userdata, message):
        with self.lock:
            self.payloads.append((time.monotonic(), json.loads(message.payload)))

    def since(self, start, end=float("inf")):
        with self.lock:
            return [p for t, p in self.payloads if start <= t <= end]

    def close(self):
        self.client.loop_stop()
        self.client.disconnect()


def write_config(workdir, broker_port, addresses, store=False, metrics_interval=5.0, gateway_extra=""):
    lines = [f'[broker]\nport = {broker_port}\n\n[gateway]\ninterval = 1.0\nmetrics_interval = {metrics_interval}\n'
             f'{gateway_extra}\n[store]\nenabled = {"true" if store else "false"}\npath = "bench.db"\n']
    for i, address in enumerate(addresses):
        lines.append(f'[[module]]\nname = "m{i}"\naddress = "{address}"\nmodel = "7373"\n')
    config = os.path.join(workdir, "bench.toml")
    with open(config, "w") as f:
        f.write("\n".join(lines))
    return config


def baseline_rss(gateway, workdir, broker_port):
    """The gateway's resident memory with no module: what per-module memory is counted from."""
    config = os.path.join(workdir, "empty.toml")
    with open(config, "w") as f:
        f.write(f"[broker]\nport = {broker_port}\n")
    process = subprocess.Popen([gateway, "--config", config], stdout=subprocess.DEVNULL,
                               env=dict(os.environ, STATE_DIRECTORY=workdir))
    time.sleep(2.0)
    rss = resident_kb(process.pid)
    process.terminate()
    process.wait()
    return rss


def prometheus(url, name):
    text = urllib.request.urlopen(url, timeout=10).read().decode()
    found = re.search(rf"^{name}{{[^}}]*}} (\S+)", text, re.M)
    return float(found.group(1)) if found else float("nan")
