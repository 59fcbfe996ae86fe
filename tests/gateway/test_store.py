"""Store and forward: readings taken while the broker is away, silent, or while the gateway
itself is killed, all reach the broker (live on `state`, late on `backlog`); the store's
bounds hold; a broken store is moved aside and the polling goes on; a full disk loses only
what it counts and never files a reading under another module's name; two paths to one
store make one writer."""
import datetime
import errno
import json
import os
import re
import signal
import sqlite3
import stat
import subprocess
import tempfile
import time
import unittest
import urllib.request

from gateway_rig import GATEWAY, GatewayTest, main, module, resident_kb, wait_for

# The smallest max_bytes the gateway takes.
MIN_BYTES = 1 << 20

INTERVAL = 1.0
KEEPALIVE = 5
# Slack on top of what the design promises, for a loaded 2-core machine.
SLACK = 2.0


def parse_time(text):
    return datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%fZ").replace(tzinfo=datetime.timezone.utc).timestamp()


class StoreAndForward(GatewayTest):
    PERSISTENT_BROKER = True

    def start_plant(self, count=3, store="", interval=INTERVAL, name="gateway", args=(), path="store.db", env=None,
                    replay_rate=20):
        if not hasattr(self, "modules"):
            _, ports = self.start_sim(7373, count=count)
            self.modules = [(f"m{i}", port) for i, port in enumerate(ports)]
        self.write_plant(store, interval, path, replay_rate)
        return self.start_gateway(self.config, *args, name=name, env=env)

    def write_plant(self, store="", interval=INTERVAL, path="store.db", replay_rate=20):
        """The configuration of self.modules, as start_plant writes it (again, for a SIGHUP)."""
        config = self.write_config(
            "".join(module(n, port) for n, port in self.modules),
            gateway=f"interval = {interval}\nmetrics_interval = 1.0\n\n[store]\npath = \"{path}\"\n"
                    f"replay_rate = {replay_rate}\n{store}")
        with open(config) as f:
            text = f.read().replace("[gateway]", f"keepalive = {KEEPALIVE}\n\n[gateway]", 1)
        with open(config, "w") as f:
            f.write(text)
        self.config = config

    def times(self, name, topic):
        return [parse_time(p["time"]) for p in self.mqtt.payloads(f"tarvix/{name}/{topic}")]

    def drained(self):
        metrics = self.mqtt.last("tarvix/_gateway/gw1/metrics")
        return metrics is not None and metrics["store"]["pending"] <= len(self.modules)

    def wait_drained(self, since):
        def done():
            # Live windows only: the retained one a resubscription brings back is from before
            # the outage, when nothing was pending yet.
            metrics = [json.loads(m[2]) for m in self.mqtt.on("tarvix/_gateway/gw1/metrics", since)
                       if m[2] and not m[3]]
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

    def freeze_and_kill(self, hold):
        """Freezes the broker, kills the gateway `hold` seconds later, then the broker, still
        frozen; the wall times of the freeze and of the gateway's kill. A frozen broker keeps its
        connections: the gateway goes on publishing with QoS 1 and no acknowledgement comes back
        (well inside the keepalive: nothing is given up). Killed frozen, the broker never reads
        what was published meanwhile: those readings can only come from the gateway's store."""
        self.broker.send_signal(signal.SIGSTOP)
        frozen = time.time()
        try:
            time.sleep(hold)
            killed = time.time()
            self.stop(self.gateway, signal.SIGKILL)
        finally:
            self.broker.send_signal(signal.SIGKILL)
            self.broker.send_signal(signal.SIGCONT)
            self.broker.wait(30)
        return frozen, killed

    def stored_pending(self):
        """What the store left behind holds as pending, by --store-info beside no gateway."""
        info = subprocess.run([GATEWAY, "--config", self.config, "--store-info"], capture_output=True, text=True,
                              timeout=60, env={**os.environ, "STATE_DIRECTORY": self.dir})
        self.assertEqual(info.returncode, 0, info.stderr)
        return int(float(re.search(r"^pending: (\S+)", info.stdout, re.M).group(1))), info.stdout

    def restart_broker_and_gateway(self, name):
        """A fresh broker, the recorder back on it, then the gateway started again as `name`;
        the (monotonic) time the broker was back."""
        self.mqtt.subscribed.clear()
        self.broker = self.start_broker()
        back = time.monotonic()
        # The recorder back first, so that it sees the replay from its start.
        self.assertTrue(self.mqtt.subscribed.wait(60), "the recorder did not come back")
        self.gateway = self.start_plant(name=name)
        return back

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
            self.assertTrue(all(p["backlog"] is True and p["v"] == 2 for p in backlog), name)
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
        pending, info = self.stored_pending()
        self.assertGreaterEqual(pending, 6 * len(self.modules), info)
        self.assertIn("store.db", info)

        back = self.restart_broker_and_gateway("gateway2")
        self.wait_drained(back)
        # A batch is written every 100 ms: readings of the last moment before the kill may
        # not have reached the disk.
        for name, _ in self.modules:
            self.assert_unbroken(name, first, killed - 0.3)
            self.assert_in_order(name, "backlog")

    def test_gateway_killed_between_publish_and_acknowledgement_loses_nothing(self):
        """Readings published with no acknowledgement yet, the gateway killed: the store still
        holds them as pending, and the next start delivers them on backlog."""
        self.mqtt = self.recorder(session=True)
        self.gateway = self.start_plant()
        for name, _ in self.modules:
            self.mqtt.wait_payload(f"tarvix/{name}/state", timeout=30)
        first = time.time()
        time.sleep(2 * INTERVAL)
        frozen, killed = self.freeze_and_kill(3.5 * INTERVAL)
        pending, info = self.stored_pending()
        self.assertGreaterEqual(pending, 2 * len(self.modules), info)

        back = self.restart_broker_and_gateway("gateway2")
        self.wait_drained(back)
        for name, _ in self.modules:
            # The last 100 ms before the kill may not have reached the disk (one batch).
            self.assert_unbroken(name, first, killed - 0.3)
            unacknowledged = [t for t in self.times(name, "backlog") if frozen + 0.5 <= t <= killed - 0.3]
            self.assertGreaterEqual(len(unacknowledged), 2, f"{name}: the frozen broker's readings not replayed")
        metrics = self.mqtt.last("tarvix/_gateway/gw1/metrics")
        self.assertEqual(metrics["store"]["dropped"], 0)

    def test_gateway_killed_while_replaying_between_publish_and_acknowledgement_loses_nothing(self):
        """The same in the middle of a replay: readings sent on backlog and not acknowledged yet
        stay pending through the kill, and the next start sends them again."""
        self.mqtt = self.recorder(session=True)
        # A slow replay: 10 readings a second, at most a second's worth at once.
        self.gateway = self.start_plant(replay_rate=10)
        for name, _ in self.modules:
            self.mqtt.wait_payload(f"tarvix/{name}/state", timeout=30)
        first = time.time()
        # A backlog of some 30 readings: seconds to replay, so that the freeze meets it.
        self.stop(self.broker)
        time.sleep(10)
        outage_end = time.time()
        self.mqtt.subscribed.clear()
        self.broker = self.start_broker()
        restarted = time.monotonic()
        self.assertTrue(self.mqtt.subscribed.wait(60), "the recorder did not come back")
        wait_for(lambda: any(m[1].endswith("/backlog") for m in self.mqtt.on_all() if m[0] >= restarted), 60,
                 "the replay under way")
        _, killed = self.freeze_and_kill(2 * INTERVAL)
        pending, info = self.stored_pending()
        self.assertGreaterEqual(pending, 2 * len(self.modules), info)

        back = self.restart_broker_and_gateway("gateway2")
        self.wait_drained(back)
        resent = 0
        for name, _ in self.modules:
            self.assert_unbroken(name, first, killed - 0.3)
            self.assert_in_order(name, "state")
            resent += sum(parse_time(json.loads(m[2])["time"]) < outage_end
                          for m in self.mqtt.on(f"tarvix/{name}/backlog", back))
        # Readings of the outage came after the second start: the kill met the replay.
        self.assertGreater(resent, 0, "the replay was over before the kill")
        metrics = self.mqtt.last("tarvix/_gateway/gw1/metrics")
        self.assertEqual(metrics["store"]["dropped"], 0)

    def test_size_bound_drops_the_oldest_and_holds_memory_and_disk(self):
        _, ports = self.start_sim(7373, count=8)
        self.modules = [(f"m{i}", port) for i, port in enumerate(ports)]
        self.mqtt = self.recorder()
        # A sanitized build holds freed memory in quarantine: kept small, so that growth means a leak.
        asan = os.environ.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=4:thread_local_quarantine_size_kb=64"
        self.gateway = self.start_plant(interval=0.02, store=f"max_bytes = {MIN_BYTES}", args=("--metrics-port", "0"),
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
        self.assertLessEqual(os.path.getsize(db), max(size, MIN_BYTES) * 2)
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
        # (text, key, what the refusal names); each refused by --check-config and at start.
        cases = [
            ("max_bytes = 10", "max_bytes", str(MIN_BYTES)),
            ("max_bytes = 65536", "max_bytes", str(MIN_BYTES)),
            (f"max_bytes = {MIN_BYTES - 1}", "max_bytes", str(MIN_BYTES)),
            ("max_bytes = \"1G\"", "max_bytes", "whole number"),
            ("enabled = 1", "enabled", ""),
            ("replay_rate = 0", "replay_rate", ""),
            ("colour = \"red\"", "colour", ""),
        ]
        for text, key, named in cases:
            for mode in (["--check-config"], []):
                with self.subTest(text, mode=mode):
                    path = os.path.join(self.dir, "bad.toml")
                    with open(path, "w") as f:
                        f.write(f"[store]\n{text}\n")
                    out = subprocess.run([GATEWAY, "--config", path, *mode], capture_output=True, text=True,
                                         timeout=30, env={**os.environ, "STATE_DIRECTORY": self.dir})
                    self.assertEqual(out.returncode, 2, out.stderr)
                    self.assertIn(f"bad.toml:2: key 'store.{key}'", out.stderr)
                    self.assertIn(named, out.stderr)
        path = os.path.join(self.dir, "good.toml")
        with open(path, "w") as f:
            f.write(f"[store]\nmax_bytes = {MIN_BYTES}\n")
        out = subprocess.run([GATEWAY, "--config", path, "--check-config"], capture_output=True, text=True,
                             timeout=30)
        self.assertEqual(out.returncode, 0, out.stderr)

    def test_store_info_prints_whole_numbers(self):
        self.mqtt = self.recorder()
        self.gateway = self.start_plant(count=1)
        self.mqtt.wait_payload("tarvix/m0/state", timeout=30)
        info = subprocess.run([GATEWAY, "--config", self.config, "--store-info"], capture_output=True, text=True,
                              timeout=60, env={**os.environ, "STATE_DIRECTORY": self.dir})
        self.assertEqual(info.returncode, 0, info.stderr)
        for key in ("pending", "bytes", "dropped"):
            self.assertRegex(info.stdout, rf"(?m)^{key}: \d+$")
        self.assertGreater(int(re.search(r"(?m)^bytes: (\d+)$", info.stdout).group(1)), 10**5)

    def full_tmpfs(self, size):
        """A tmpfs of `size` bytes of this test's own; skips when it cannot be mounted."""
        if os.geteuid() != 0:
            raise unittest.SkipTest("mounting a tmpfs needs root")
        folder = tempfile.mkdtemp(prefix="tarvix-store-tmpfs-")
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size},mode=0700", "tmpfs", folder],
                                 capture_output=True, text=True)
        if mounted.returncode != 0:
            os.rmdir(folder)
            raise unittest.SkipTest(f"mount is not permitted here: {mounted.stderr.strip()}")

        def unmount():
            subprocess.run(["umount", "-l", folder], check=False)
            os.rmdir(folder)
        # After tearDown, which ends the gateways that write there.
        self.addCleanup(unmount)
        return folder

    @staticmethod
    def fill(folder):
        """Writes a file until the folder's disk has no room left; its path."""
        filler = os.path.join(folder, "filler")
        with open(filler, "wb", buffering=0) as f:
            try:
                while True:
                    f.write(b"\0" * 65536)
            except OSError as e:
                if e.errno != errno.ENOSPC:
                    raise
        return filler

    def test_a_module_added_while_the_disk_is_full_keeps_its_own_name(self):
        disk = self.full_tmpfs(16 * 1024 * 1024)
        _, tc = self.start_sim(7373, count=2)
        _, rtd = self.start_sim(7341, count=1)
        models = {"m0": "7373", "new": "7373", "other": "7341"}
        ports = {"m0": tc[0], "new": tc[1], "other": rtd[0]}
        self.mqtt = self.recorder(session=True)
        store_path = os.path.join(disk, "store.db")
        self.modules = [("m0", ports["m0"])]
        self.gateway = self.start_plant(interval=0.5, path=store_path)
        self.mqtt.wait_payload("tarvix/m0/state", timeout=30)
        # Everything from here on reaches the broker from the store, as backlog.
        self.stop(self.broker)

        filler = self.fill(disk)
        self.modules.append(("new", ports["new"]))
        self.write_plant(interval=0.5, path=store_path)
        self.gateway.send_signal(signal.SIGHUP)
        time.sleep(4)  # several batches fail, the new module's among them
        os.unlink(filler)
        wait_for(lambda: "writing works again" in self.gateway_log(), 30, "writing back after room was made")
        self.modules.append(("other", ports["other"]))
        self.write_plant(interval=0.5, path=store_path)
        self.gateway.send_signal(signal.SIGHUP)
        time.sleep(4)
        # A new process reads what the first one filed.
        self.stop(self.gateway)
        log = self.gateway_log()
        self.assertEqual(log.count("dropped and counted"), 1, log)
        self.assertRegex(log, r"writing works again after \d+ failures; dropped meanwhile: .*\b(m0|new) \d+")

        self.mqtt.subscribed.clear()
        self.broker = self.start_broker()
        back = time.monotonic()
        self.assertTrue(self.mqtt.subscribed.wait(60), "the recorder did not come back")
        self.gateway = self.start_plant(interval=0.5, path=store_path, name="gateway2")
        self.wait_drained(back)
        for name, model in models.items():
            backlog = self.mqtt.payloads(f"tarvix/{name}/backlog")
            self.assertTrue(backlog, f"{name} has readings in the store")
            self.assertEqual({p["model"] for p in backlog}, {model}, f"{name}'s backlog holds only its own model")
            self.assert_in_order(name, "backlog")
        metrics = self.mqtt.last("tarvix/_gateway/gw1/metrics")
        self.assertGreater(metrics["store"]["dropped"], 0, "readings lost while full are counted")

    def test_a_store_path_linked_to_another_gateways_store_finds_it_taken(self):
        _, ports = self.start_sim(7373, count=2)
        self.mqtt = self.recorder()
        first = self.write_config(module("a0", ports[0]), gateway='interval = 0.2\n\n[store]\npath = "first.db"',
                                  name="first.toml")
        self.start_gateway(first, name="first")
        self.mqtt.wait_payload("tarvix/a0/state", timeout=30)
        target = os.path.join(self.dir, "first.db")
        os.chmod(target, 0o640)
        os.symlink(target, os.path.join(self.dir, "second.db"))
        second = self.write_config(module("b0", ports[1]), gateway='interval = 0.2\n\n[store]\npath = "second.db"',
                                   name="second.toml")
        self.start_gateway(second, "--instance", "gw2", name="second")
        # The second polls on, without a store of its own.
        self.mqtt.wait_payload("tarvix/b0/state", timeout=30)
        wait_for(lambda: "running without a store" in self.gateway_log("second"), 30, "the second's refusal")
        self.assertIn("in use", self.gateway_log("second"))
        self.assertIn("second.db", self.gateway_log("second"))
        time.sleep(2)
        self.assertEqual(stat.S_IMODE(os.stat(target).st_mode), 0o640, "the first store's mode untouched")
        db = sqlite3.connect(f"file:{target}?mode=ro", uri=True)
        try:
            names = [row[0] for row in db.execute("SELECT name FROM modules")]
            owners = db.execute("SELECT DISTINCT m.name FROM readings r JOIN modules m ON m.id = r.module").fetchall()
        finally:
            db.close()
        self.assertEqual(names, ["a0"])
        self.assertEqual(owners, [("a0",)])
        self.assertFalse(os.path.exists(os.path.join(self.dir, "second.db.lock")))


if __name__ == "__main__":
    main()
