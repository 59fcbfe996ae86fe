"""tarvix-gateway at plant scale on this host: a broker, simulated modules, a share of dead
ones (half refusing, half silent), all on loopback. Prints each figure beside its target,
for the gateway without and with the dead modules, and for a Python asyncio poller on
pymodbus + paho-mqtt polling the same modules. Then the store: the healthy modules with the
store off and on (CPU, bytes on disk per reading), and a broker outage with the store on
(time to drain the backlog once the broker is back, live lag meanwhile, readings lost, each
looked up in the store), on a broker keeping its messages on disk, to a durable subscriber.

usage: python3 bench/gateway_bench.py BUILD_DIR [--modules 1000] [--dead 0.1] [--seconds 30]
                                      [--outage 300] [--store-only]
       [--sparkplug]  (instead: the healthy modules with payload "json", then "sparkplug":
                       CPU and bytes per reading of each)
       [--against OTHER_BUILD_DIR [--rounds 3]]  (instead: the healthy modules with the store on,
                       this build's gateway and the other's taking turns, CPU of each per round)
       [--plant [--sizes 1000,2000,5000,10000]]  (instead: plant_bench.py, each size with the store
                       on and 10 % dead against its targets, until one misses)
needs: mosquitto, python3-pymodbus, python3-paho-mqtt (Debian's python3: /usr/bin/python3)."""
import argparse
import json
import sqlite3
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

import paho.mqtt.client as mqtt

from bench_rig import (LOOPBACK, WARM_UP, broker_conf, free_port, load_text, measure, raise_fd_limit, row,
                       start_broker, start_modules, stop)
import outage_trace
from gateway_run import Metrics, baseline_rss, prometheus, write_config

HERE = os.path.dirname(os.path.abspath(__file__))


def run_gateway(gateway, workdir, broker_port, addresses, seconds, metrics, gateway_extra="", store=False):
    config = write_config(workdir, broker_port, addresses, store=store, gateway_extra=gateway_extra)
    process = subprocess.Popen([gateway, "--config", config], stdout=subprocess.DEVNULL,
                               env=dict(os.environ, STATE_DIRECTORY=workdir))
    try:
        time.sleep(WARM_UP)
        start = time.monotonic()
        cpu, rss = measure(process.pid, seconds)
        windows = metrics.since(start + 0.1)
    finally:
        process.terminate()
        process.wait()
    return cpu, rss, windows


class Readings:
    """Every state and backlog reading, for counting what an outage lost: a mosquitto_sub (C,
    QoS 1) writes them to a file, fast enough not to fall behind. Durable: a fixed client id and
    no clean session; it reconnects by itself when a broker comes back, and what that broker had
    queued for it (on disk, over its restart) comes then."""

    def __init__(self, port, workdir, client_id):
        self.path = os.path.join(workdir, f"readings-{time.monotonic_ns()}.txt")
        self.out = open(self.path, "w")
        self.process = subprocess.Popen(["mosquitto_sub", "-h", LOOPBACK, "-p", str(port), "-q", "1", "-v",
                                         "-i", client_id, "-c",
                                         "-t", "tarvix/+/state", "-t", "tarvix/+/backlog"], stdout=self.out,
                                        stderr=subprocess.DEVNULL)
        time.sleep(0.5)

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
        self.process.wait()
        self.out.close()


def store_bytes_per_reading(path):
    db = sqlite3.connect(f"file:{path}?mode=ro", uri=True)
    try:
        pages = db.execute("PRAGMA page_count").fetchone()[0] - db.execute("PRAGMA freelist_count").fetchone()[0]
        size = db.execute("PRAGMA page_size").fetchone()[0]
        count = db.execute("SELECT count(*) FROM readings").fetchone()[0]
        return pages * size / max(count, 1), count
    finally:
        db.close()


def store_bench(gateway, workdir, healthy, seconds, outage):
    """The healthy modules with the store off, then on, then an outage with it on. A broker of its
    own that keeps its messages and sessions on disk, and durable subscribers: readings lost are
    then the gateway's, and each is looked up in the gateway's store."""
    conf, broker_port = broker_conf(workdir, durable=True)
    broker = start_broker(conf)
    metrics = Metrics(broker_port)
    try:
        for store in (False, True):
            broker = store_run(gateway, workdir, conf, broker, broker_port, healthy, seconds, outage, metrics, store)
    finally:
        metrics.close()
        stop([broker])


def store_run(gateway, workdir, conf, broker, broker_port, healthy, seconds, outage, metrics, store):
    """One store run; returns the broker, restarted when the run stopped it."""
    for suffix in ("", "-wal", "-shm", ".lock"):
        if os.path.exists(os.path.join(workdir, "bench.db" + suffix)):
            os.unlink(os.path.join(workdir, "bench.db" + suffix))
    config = write_config(workdir, broker_port, healthy, store, metrics_interval=1.0)
    subscriber = f"bench-readings-{os.getpid()}-{'store' if store else 'plain'}"
    readings = Readings(broker_port, workdir, subscriber)
    process = subprocess.Popen([gateway, "--config", config, "--metrics-port", "0"], stdout=subprocess.PIPE,
                               text=True, env=dict(os.environ, STATE_DIRECTORY=workdir))
    url = re.search(r"(http://\S+/metrics)", process.stdout.readline()).group(1)
    try:
        time.sleep(WARM_UP)
        cpu, rss = measure(process.pid, seconds)
        print(f"gateway, {len(healthy)} modules, store {'on' if store else 'off'}, {load_text()}:")
        row("CPU, share of one core", cpu * 100, "%", "<= 35 % with the store" if store else None,
            cpu <= 0.35 if store else None)
        if not store:
            return broker
        per_reading, count = store_bytes_per_reading(os.path.join(workdir, "bench.db"))
        row(f"bytes on disk per 8-channel reading ({count} kept)", per_reading, "B", "<= 200 B", per_reading <= 200)
        # The outage: the broker stops (saving its sessions and queues), the store fills; then the
        # drain, the subscriber back in its session by itself.
        outage_start = time.time()
        broker.terminate()
        broker.wait()
        time.sleep(outage)
        pending = prometheus(url, "tarvix_gateway_store_pending_readings")
        broker = start_broker(conf)
        back, back_wall = time.monotonic(), time.time()
        drained = reconnected = None
        reconnects = prometheus(url, "tarvix_gateway_broker_reconnects_total")
        while time.monotonic() - back < max(600.0, outage * 2):
            time.sleep(0.5)
            if reconnected is None and prometheus(url, "tarvix_gateway_broker_reconnects_total") > reconnects:
                reconnected = time.monotonic() - back
            if prometheus(url, "tarvix_gateway_store_pending_readings") <= len(healthy):
                drained = time.monotonic() - back
                break
        time.sleep(3.0)
        windows = metrics.since(back + 2.0, back + (drained if drained is not None else 600.0) + 1.0)
        lag = max((w["online_lag_ms"]["p99"] for w in windows), default=float("nan"))
        time.sleep(2.0)
        readings.close()
        lost, holes = outage_trace.gaps([readings.path], outage_start - 5.0, time.time() - 10.0)
        dropped = prometheus(url, "tarvix_gateway_store_dropped_total")
        print(f"  broker outage of {outage:.0f} s (a broker keeping its messages on disk, a durable subscriber), "
              f"{pending:.0f} readings pending at its end, {load_text()}:")
        if reconnected is not None:
            row("broker back to the gateway reconnected (its back-off)", reconnected, "s")
        row("broker back to backlog empty", drained if drained is not None else float("nan"), "s", "<= 60 s",
            drained is not None and drained <= 60)
        row("healthy modules' lag behind schedule, p99, draining", lag, "ms", "<= 50 ms", lag <= 50)
        row("readings lost (gaps on state + backlog)", lost, "", "0", lost == 0)
        row("readings dropped by a bound", dropped, "", "0", dropped == 0)
        outage_trace.report(holes, os.path.join(workdir, "bench.db"), outage_start, back_wall)
        return broker
    finally:
        readings.close()
        process.terminate()
        process.wait()


class PayloadBytes:
    """Counts the readings' messages and their bytes: JSON states and Sparkplug DDATA."""

    def __init__(self, port):
        self.lock = threading.Lock()
        self.counts = {}  # kind -> [messages, payload bytes, topic bytes]
        self.client = mqtt.Client(client_id=f"bench-readings-{os.getpid()}")
        self.client.on_connect = lambda c, *a: (c.subscribe("tarvix/+/state"), c.subscribe("spBv1.0/+/DDATA/#"))
        self.client.on_message = self.on_message
        self.client.connect(LOOPBACK, port)
        self.client.loop_start()

    def on_message(self, client, userdata, message):
        kind = "sparkplug" if message.topic.startswith("spBv1.0/") else "json"
        with self.lock:
            entry = self.counts.setdefault(kind, [0, 0, 0])
            entry[0] += 1
            entry[1] += len(message.payload)
            entry[2] += len(message.topic)

    def take(self):
        with self.lock:
            counts, self.counts = self.counts, {}
        return counts

    def close(self):
        self.client.loop_stop()
        self.client.disconnect()


def compare_payloads(gateway, workdir, broker_port, addresses, seconds, metrics):
    """The same modules with the JSON topics, then with the Sparkplug face alone."""
    readings = PayloadBytes(broker_port)
    runs = {"json": [], "sparkplug": []}
    # In the order A B B A, so that a load changing over the runs weighs on both alike.
    for payload in ("json", "sparkplug", "sparkplug", "json"):
        readings.take()
        cpu, _, _ = run_gateway(gateway, workdir, broker_port, addresses, seconds, metrics,
                                f'payload = "{payload}"\n')
        runs[payload].append((cpu, readings.take().get(payload, [0, 0, 0])))
    readings.close()
    figures = {}
    for payload, done in runs.items():
        cpu = sum(c for c, _ in done) / len(done)
        messages, payload_bytes, topic_bytes = (sum(counts[k] for _, counts in done) for k in range(3))
        figures[payload] = (cpu, messages, payload_bytes / max(messages, 1), topic_bytes / max(messages, 1))
    print(f"gateway, {len(addresses)} modules (8 channels each), JSON topics against the Sparkplug B face:")
    for payload, (cpu, messages, per_payload, per_topic) in figures.items():
        print(f"  payload = \"{payload}\" (two runs; {messages} readings' messages seen, warm-up included):")
        row("CPU, share of one core", cpu * 100, "%")
        row("payload bytes per reading", per_payload, "B")
        row("payload + topic bytes per reading", per_payload + per_topic, "B")
    json_cpu, sp_cpu = figures["json"][0], figures["sparkplug"][0]
    row("Sparkplug CPU / JSON CPU", sp_cpu / json_cpu if json_cpu else float("nan"), "x", "<= 1 x",
        sp_cpu <= json_cpu)
    ratio = figures["sparkplug"][2] / figures["json"][2] if figures["json"][2] else float("nan")
    row("DDATA payload / JSON state payload", ratio, "x", "<= 0.33 x", ratio <= 1 / 3)


def summary(windows):
    def worst(key, q):
        return max((w[key][q] for w in windows), default=float("nan"))
    pps = [w["polls_per_second"] for w in windows]
    return {"polls_per_second": sum(pps) / len(pps) if pps else 0.0,
            "latency_p50": max((w["latency_ms"]["p50"] for w in windows), default=float("nan")),
            "latency_p99": worst("latency_ms", "p99"),
            "online_lag_p99": worst("online_lag_ms", "p99"),
            "windows": len(windows)}


def compare_builds(gateways, workdir, broker_port, addresses, seconds, rounds, metrics):
    """Two builds' gateways on the same healthy modules with the store on, in turns (A B, B A,
    ...) so that a machine busy with something else weighs on both alike."""
    cpu = {label: [] for label, _ in gateways}
    for r in range(rounds):
        for label, gateway in (gateways if r % 2 == 0 else gateways[::-1]):
            store = os.path.join(workdir, "bench.db")
            for leftover in (store, store + "-wal", store + "-shm", store + ".bdseq"):
                if os.path.exists(leftover):
                    os.remove(leftover)
            used, _, windows = run_gateway(gateway, workdir, broker_port, addresses, seconds, metrics, store=True)
            cpu[label].append(used)
            pps = summary(windows)["polls_per_second"] if windows else 0
            print(f"  round {r + 1}, {label}: {used * 100:.1f} % of a core, {pps:.0f} polls/s, "
                  f"load average {os.getloadavg()[0]:.1f}")
    medians = {label: sorted(v)[len(v) // 2] for label, v in cpu.items()}
    print(f"gateway, {len(addresses)} healthy modules, store on, median of {rounds} rounds:")
    for label, value in medians.items():
        row(f"CPU, share of one core ({label})", value * 100, "%")
    (first, _), (second, _) = gateways
    if medians[second] > 0:
        row(f"{first} / {second}", medians[first] / medians[second], "x", "<= 1.0 x",
            medians[first] <= medians[second])


def sizes(text):
    """--sizes: plant sizes from 10 to the 20,000 files a process may hold here, ascending."""
    values = [int(part) for part in text.split(",") if part.strip()]
    if not values or len(values) > 20 or any(not 10 <= v <= 20000 for v in values):
        raise argparse.ArgumentTypeError("1 to 20 sizes, each 10 to 20000 modules")
    return sorted(values)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--modules", type=int, default=1000)
    parser.add_argument("--dead", type=float, default=0.1)
    parser.add_argument("--seconds", type=float, default=30.0)
    parser.add_argument("--outage", type=float, default=300.0, help="seconds the broker is away in the store run")
    parser.add_argument("--store-only", action="store_true", help="only the store runs, healthy modules only")
    parser.add_argument("--against", help="another build directory: compare the two gateways' CPU, store on")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--sparkplug", action="store_true",
                        help="compare the JSON topics with the Sparkplug B face on the healthy modules")
    parser.add_argument("--plant", action="store_true",
                        help="the plant sizes of --sizes against their targets (store on, 10 %% dead)")
    parser.add_argument("--sizes", type=sizes, help="modules per plant, comma-separated (default: --modules)")
    args = parser.parse_args()
    gateway = os.path.join(args.build, "gateway", "tarvix-gateway")
    sim = os.path.join(args.build, "sim", "tarvix-sim")
    sys.stdout.reconfigure(line_buffering=True)  # in order with the programs' own lines
    raise_fd_limit()
    workdir = tempfile.mkdtemp(prefix="gateway-bench-")
    if args.plant:
        import plant_bench  # imports this file in turn: only here, once it is loaded
        try:
            plant_bench.run(gateway, sim, workdir, args.sizes or [args.modules], args.seconds)
        finally:
            shutil.rmtree(workdir, ignore_errors=True)
        return
    processes = []
    silent = []
    broker = None
    try:
        conf, broker_port = broker_conf(workdir)
        broker = start_broker(conf)
        dead = int(args.modules * args.dead)
        simulator, healthy = start_modules(sim, args.modules - dead)
        processes.append(simulator)
        refusing = [f"{LOOPBACK}:{free_port()}" for _ in range(dead // 2)]
        for _ in range(dead - dead // 2):  # accepts the connection, never answers
            s = socket.socket()
            s.bind((LOOPBACK, 0))
            s.listen(8)
            silent.append(s)
        silent_addresses = [f"{LOOPBACK}:{s.getsockname()[1]}" for s in silent]
        everything = healthy + refusing + silent_addresses
        metrics = Metrics(broker_port)
        base = baseline_rss(gateway, workdir, broker_port)

        print(f"tarvix-gateway bench: {args.modules} modules polled every 1 s, {dead} dead "
              f"({len(refusing)} refusing, {len(silent)} silent), {args.seconds:.0f} s per run, "
              f"{os.cpu_count()} cores, load average {os.getloadavg()[0]:.1f} at the start")
        if args.against:
            other = os.path.join(args.against, "gateway", "tarvix-gateway")
            compare_builds([("this build", gateway), ("the other build", other)], workdir, broker_port, healthy,
                           args.seconds, args.rounds, metrics)
            metrics.close()
            return
        if args.sparkplug:
            compare_payloads(gateway, workdir, broker_port, healthy, args.seconds, metrics)
            metrics.close()
            return
        if args.store_only:
            metrics.close()
            store_bench(gateway, workdir, healthy, args.seconds, args.outage)
            return
        results = {}
        for label, addresses in (("healthy only", healthy), ("with the dead ones", everything)):
            cpu, rss, windows = run_gateway(gateway, workdir, broker_port, addresses, args.seconds, metrics)
            figures = summary(windows)
            results[label] = (cpu, rss, figures, len(addresses))
            print(f"gateway, {len(addresses)} modules, {label}:")
            row("polls per second", figures["polls_per_second"], "/s")
            row("CPU, share of one core", cpu * 100, "%", "<= 25 %", cpu <= 0.25)
            per_module = (rss - base) / len(addresses)
            row(f"resident memory per module (RSS {rss} kB)", per_module, "kB", "<= 64 kB", per_module <= 64)
            row("poll start to publish, p50", figures["latency_p50"], "ms")
            row("poll start to publish, p99", figures["latency_p99"], "ms", "<= 20 ms", figures["latency_p99"] <= 20)
            row("healthy modules' lag behind schedule, p99", figures["online_lag_p99"], "ms", "<= 50 ms",
                figures["online_lag_p99"] <= 50)

        poller = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "python_poller.py"), str(broker_port),
                                   str(WARM_UP), str(args.seconds), "1.0", *everything], stdout=subprocess.PIPE, text=True)
        processes.append(poller)
        time.sleep(WARM_UP)
        py_cpu, py_rss = measure(poller.pid, args.seconds)
        out, _ = poller.communicate(timeout=120)
        py = json.loads(out.strip().splitlines()[-1])
        gw_cpu = results["with the dead ones"][0]
        gw_pps = results["with the dead ones"][2]["polls_per_second"]
        print(f"Python asyncio poller (pymodbus + paho-mqtt), {len(everything)} modules, with the dead ones:")
        row("polls per second", py["polls_per_second"], "/s")
        row("CPU, share of one core", py_cpu * 100, "%")
        row("resident memory per module", py_rss / len(everything), "kB")
        row("poll start to publish, p50", py["latency_ms"]["p50"], "ms")
        row("poll start to publish, p99", py["latency_ms"]["p99"], "ms")
        row("healthy modules' lag behind schedule, p99", py["online_lag_ms"]["p99"], "ms")
        ratio = py_cpu / gw_cpu if gw_cpu > 0 else float("inf")
        row("Python CPU / gateway CPU", ratio, "x")
        # Where the Python poller falls short of the load, compare the CPU each poll costs.
        per_poll = (py_cpu / max(py["polls_per_second"], 1e-9)) / (gw_cpu / max(gw_pps, 1e-9)) if gw_cpu > 0 else 0
        row("Python CPU per poll / gateway CPU per poll", per_poll, "x", ">= 5 x", per_poll >= 5)
        metrics.close()
        store_bench(gateway, workdir, healthy, args.seconds, args.outage)
    finally:
        if broker is not None and broker.poll() is None:
            broker.terminate()
            broker.wait()
        stop(processes, 10)
        for s in silent:
            s.close()
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
