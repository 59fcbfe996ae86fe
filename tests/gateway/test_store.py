"""Store and forward: readings taken while the broker is away, silent, or while the gateway
itself is killed, all reach the broker (live on `state`, late on `backlog`); the store's
bounds hold; a broken store is moved aside and the polling goes on."""
import datetime
import json
import os
import re
import signal
import subprocess
import time
import urllib.request

from gateway_rig import GATEWAY, GatewayTest, main, module, resident_kb, wait_for

INTERVAL = 1.0
KEEPALIVE = 5
# Slack on top of what the design promises, for a loaded 2-core machine.
SLACK = 2.0


def parse_time(text):
    return datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%fZ").replace(tzinfo=datetime.timezone.utc).timestamp()


class StoreAndForward(GatewayTest):
    PERSISTENT_BROKER = True

    def start_plant(self, count=3, store="", interval=INTERVAL, name="gateway", args=(), path="store.db", env=None):
        if not hasattr(self, "modules"):
            _, ports = self.start_sim(7373, count=count)
            self.modules = [(f"m{i}", port) for i, port in enumerate(ports)]
        config = self.write_config(
            "".join(module(n, port) for n, port in self.modules),
            gateway=f"interval = {interval}\nmetrics_interval = 1.0\n\n[store]\npath = \"{path}\"\n"
                    f"replay_rate = 20\n{store}")
        with open(config) as f:
            text = f.read().replace("[gateway]", f"keepalive = {KEEPALIVE}\n\n[gateway]", 1)
        with open(config, "w") as f:
            f.write(text)
        self.config = config
        return self.start_gateway(config, *args, name=name, env=env)

    def times(self, name, topic):
        return [parse_time(p["time"]) for p in self.mqtt.payloads(f"tarvix/{name}/{topic}")]

    def drained(self):
        metrics = self.mqtt.last("tarvix/_gateway/gw1/metrics")
        return metrics is not None and metrics["store"]["pending"] <= len(self.modules)

    def wait_drained(self, since):
        def done():
            metrics = [p for p in self.mqtt.payloads("tarvix/_gateway/gw1/metrics", since)]
            return metrics and metrics[-1]["store"]["pending"] <= len(self.modules) and \
                metrics[-1]["store"]["oldest_pending_age_s"] < 3 * INTERVAL
        wait_for(done, 120, "the backlog drained")

    def assert_unbroken(self, name, first, last):
        """Every poll from `first` to `last` (wall seconds) arrived on state or backlog."""
        times = sorted(set(self.times(name, "state")) | set(self.times(name, "backlog")))
        inside = [t for t in times if first - 0.5 <= t <= last + 0.5]
        self.assertTrue(inside, name)
        self.assertLessEqual(inside[0] - first, 1.5 * INTERVAL, name)
        self.assertLessEqual(last - inside[-1], 1.5 * INTERVAL, name)
        gaps = [(a, b) for a, b in zip(inside, inside[1:]) if b - a > 1.5 * INTERVAL]
        self.assertEqual(gaps, [], f"{name}: readings missing between these times")

    def assert_in_order(self, name, topic):
        times = self.times(name, topic)
        self.assertEqual(times, sorted(times), f"{name}/{topic} out of time order")

    def test_broker_stopped_and_restarted_loses_nothing_and_live_keeps_time(self):
        self.mqtt = self.recorder(session=True)
        self.gateway = self.start_plant()
        for name, _ in self.modules:
            self.mqtt.wait_payload(f"tarvix/{name}/state", timeout=30)
        first = time.time()
        time.sleep(2 * INTERVAL)

        self.stop(self.broker)
        time.sleep(20)
        self.broker = self.start_broker()
        back = time.monotonic()
        self.wait_drained(back)
        last = time.time() - 2 * INTERVAL
        self.assertIsNone(self.gateway.poll())
        for name, _ in self.modules:
            backlog = self.mqtt.payloads(f"tarvix/{name}/backlog")
            self.assertGreaterEqual(len(backlog), 15, name)
            self.assertTrue(all(p["backlog"] is True and p["v"] == 1 for p in backlog), name)
            self.assert_unbroken(name, first, last)
            self.assert_in_order(name, "backlog")
            self.assert_in_order(name, "state")
            # Live readings kept their schedule while the backlog drained (at 20 a second here).
            arrivals = [m[0] for m in self.mqtt.on(f"tarvix/{name}/state", back)]
            backlog_arrivals = [m[0] for m in self.mqtt.on(f"tarvix/{name}/backlog", back)]
            during = [t for t in arrivals if backlog_arrivals[0] - 0.1 <= t <= backlog_arrivals[-1] + INTERVAL]
            self.assertTrue(during, name)
            self.assertLessEqual(max((b - a for a, b in zip(during, during[1:])), default=0), INTERVAL + SLACK, name)
        metrics = self.mqtt.last("tarvix/_gateway/gw1/metrics")
        self.assertEqual(metrics["store"]["dropped"], 0)
        self.assertGreater(metrics["store"]["bytes"], 0)

    def test_silent_broker_past_the_keepalive_loses_nothing(self):
        self.mqtt = self.recorder(session=True)
        self.gateway = self.start_plant()
        for name, _ in self.modules:
            self.mqtt.wait_payload(f"tarvix/{name}/state", timeout=30)
        first = time.time()
        time.sleep(2 * INTERVAL)
        self.broker.send_signal(signal.SIGSTOP)
        try:
            time.sleep(2.5 * KEEPALIVE)
        finally:
            self.broker.send_signal(signal.SIGCONT)
        back = time.monotonic()
        self.wait_drained(back)
        last = time.time() - 2 * INTERVAL
        for name, _ in self.modules:
            self.assert_unbroken(name, first, last)

    def test_gateway_killed_during_an_outage_delivers_its_store_on_the_next_start(self):
        self.mqtt = self.recorder(session=True)
        self.gateway = self.start_plant()
        for name, _ in self.modules:
            self.mqtt.wait_payload(f"tarvix/{name}/state", timeout=30)
        first = time.time()
        self.stop(self.broker)
        time.sleep(8)
        killed = time.time()
        self.stop(self.gateway, signal.SIGKILL)
        info = subprocess.run([GATEWAY, "--config", self.config, "--store-info"], capture_output=True, text=True,
                              timeout=60, env={**os.environ, "STATE_DIRECTORY": self.dir})
        self.assertEqual(info.returncode, 0, info.stderr)
        pending = int(float(re.search(r"^pending: (\S+)", info.stdout, re.M).group(1)))
        self.assertGreaterEqual(pending, 6 * len(self.modules), info.stdout)
        self.assertIn("store.db", info.stdout)

        self.mqtt.subscribed.clear()
        self.broker = self.start_broker()
        back = time.monotonic()
        # The recorder back first, so that it sees the replay from its start.
        self.assertTrue(self.mqtt.subscribed.wait(60), "the recorder did not come back")
        self.gateway = self.start_plant(name="gateway2")
        self.wait_drained(back)
        # A batch is written every 100 ms: readings of the last moment before the kill may
        # not have reached the disk.
        for name, _ in self.modules:
            self.assert_unbroken(name, first, killed - 0.3)
            self.assert_in_order(name, "backlog")

    def test_size_bound_drops_the_oldest_and_holds_memory_and_disk(self):
        _, ports = self.start_sim(7373, count=8)
        self.modules = [(f"m{i}", port) for i, port in enumerate(ports)]
        self.mqtt = self.recorder()
        # A sanitized build holds freed memory in quarantine: kept small, so that growth means a leak.
        asan = os.environ.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=4:thread_local_quarantine_size_kb=64"
        self.gateway = self.start_plant(interval=0.05, store="max_bytes = 65536", args=("--metrics-port", "0"),
                                        env={"ASAN_OPTIONS": asan.lstrip(":")})
        url = wait_for(lambda: re.search(r"(http://\S+/metrics)", self.gateway_output()), what="metrics port").group(1)
        for name, _ in self.modules:
            self.mqtt.wait_payload(f"tarvix/{name}/state", timeout=30)
        self.stop(self.broker)

        def figure(name):
            text = urllib.request.urlopen(url, timeout=10).read().decode()
            found = re.search(rf"^{name}\{{[^}}]*\}} (\S+)", text, re.M)
            return float(found.group(1)) if found else None
        db = os.path.join(self.dir, "store.db")

        def disk():
            return sum(os.path.getsize(db + s) for s in ("", "-wal") if os.path.exists(db + s))
        wait_for(lambda: (figure("tarvix_gateway_store_dropped_total") or 0) > 0, 90, "readings dropped")
        time.sleep(3)
        rss, size = resident_kb(self.gateway.pid), os.path.getsize(db)
        peak_disk = disk()
        dropped = figure("tarvix_gateway_store_dropped_total")
        time.sleep(12)
        for _ in range(10):
            peak_disk = max(peak_disk, disk())
            time.sleep(0.3)
        self.assertGreater(figure("tarvix_gateway_store_dropped_total"), dropped)
        self.assertLessEqual(os.path.getsize(db), max(size, 65536) * 2)
        self.assertLessEqual(peak_disk, 6 * 1024 * 1024)  # the file and a write-ahead log of at most 4 MiB
        self.assertLess(resident_kb(self.gateway.pid) - rss, 4096)
        self.assertLessEqual(figure("tarvix_gateway_store_bytes"), 6 * 1024 * 1024)
        self.assertEqual(self.gateway_log().count("reached a bound"), 1, self.gateway_log())

    def test_a_broken_store_never_stops_the_polling(self):
        cases = [
            {"what": "not a database", "path": "store.db", "aside": True},
            {"what": "a folder that cannot exist", "path": "/dev/null/store.db", "aside": False},
        ]
        _, ports = self.start_sim(7373, count=1)
        self.modules = [("m0", ports[0])]
        self.mqtt = self.recorder()
        for n, case in enumerate(cases):
            with self.subTest(case["what"]):
                with open(os.path.join(self.dir, "store.db"), "wb") as f:
                    f.write(b"this is no store, " * 1000)
                since = time.monotonic()
                name = f"broken{n}"
                gateway = self.start_plant(path=case["path"], name=name)
                self.mqtt.wait_payload("tarvix/m0/state", since=since, timeout=30)
                wait_for(lambda: len(self.mqtt.on("tarvix/m0/state", since)) >= 3, 30, "polls going on")
                log = self.gateway_log(name)
                if case["aside"]:
                    self.assertIn("moved aside", log)
                    moved = [f for f in os.listdir(self.dir) if f.startswith("store.db.broken-")]
                    self.assertTrue(moved)
                    with open(os.path.join(self.dir, moved[0]), "rb") as f:
                        self.assertTrue(f.read().startswith(b"this is no store"))
                else:
                    self.assertRegex(log, r"error: .*running without a store")
                self.stop(gateway)

    def test_store_settings_are_checked(self):
        cases = [
            ("max_bytes = 10", "max_bytes"),
            ("max_bytes = \"1G\"", "max_bytes"),
            ("enabled = 1", "enabled"),
            ("replay_rate = 0", "replay_rate"),
            ("colour = \"red\"", "colour"),
        ]
        for text, key in cases:
            with self.subTest(text):
                path = os.path.join(self.dir, "bad.toml")
                with open(path, "w") as f:
                    f.write(f"[store]\n{text}\n")
                out = subprocess.run([GATEWAY, "--config", path, "--check-config"], capture_output=True, text=True,
                                     timeout=30)
                self.assertEqual(out.returncode, 2)
                self.assertIn(f"bad.toml:2: key 'store.{key}'", out.stderr)


if __name__ == "__main__":
    main()
