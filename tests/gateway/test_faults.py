"""Faults around the gateway: a module killed or silent, the broker killed and restarted,
the gateway itself killed. Nobody else's polls are delayed; statuses tell what happened."""
import signal
import socket
import subprocess
import time

from gateway_rig import GatewayTest, LOOPBACK, free_port, main, module, resident_kb, wait_for

INTERVAL = 1.0
# Slack on top of what the design promises, for a loaded 2-core machine.
SLACK = 2.0


def largest_gap(times):
    return max((b - a for a, b in zip(times, times[1:])), default=0.0)


class Faults(GatewayTest):
    def start_plant(self, extra_modules=""):
        _, self.healthy = self.start_sim(7373, count=4)
        config = self.write_config(
            "".join(module(f"ok{i}", port) for i, port in enumerate(self.healthy)) + extra_modules,
            gateway=f"interval = {INTERVAL}\nmetrics_interval = 1.0")
        self.mqtt = self.recorder()
        self.gateway = self.start_gateway(config)
        return config

    def wait_status(self, name, state, since=0.0, timeout=30.0):
        return self.mqtt.wait_payload(f"tarvix/{name}/status", lambda p: p["state"] == state, since, timeout)

    def state_times(self, name, since):
        return [m[0] for m in self.mqtt.on(f"tarvix/{name}/state", since)]

    def test_killed_and_silent_modules_go_offline_while_the_others_keep_time(self):
        victim_port = free_port()
        victim = self.start_sim(7373, port=victim_port)[0]
        # A module that takes the connection and never answers.
        silent = socket.socket()
        silent.bind((LOOPBACK, 0))
        silent.listen(16)
        self.addCleanup(silent.close)
        self.start_plant(module("victim", victim_port) + module("silent", silent.getsockname()[1]))
        for i in range(len(self.healthy)):
            self.wait_status(f"ok{i}", "online")
        self.wait_status("victim", "online")
        offline = self.wait_status("silent", "offline")
        self.assertIn("reason", offline)
        self.assertRegex(offline["since"], r"Z$")

        killed = time.monotonic()
        victim.kill()
        victim.wait()
        self.wait_status("victim", "offline", since=killed)
        went = [m[0] for m in self.mqtt.on("tarvix/victim/status", killed)][0]
        self.assertLessEqual(went - killed, 2 * INTERVAL + SLACK)
        time.sleep(4 * INTERVAL)
        for i in range(len(self.healthy)):
            times = self.state_times(f"ok{i}", killed - INTERVAL)
            self.assertGreaterEqual(len(times), 3, f"ok{i}")
            self.assertLessEqual(largest_gap(times + [time.monotonic()]), 2 * INTERVAL + SLACK, f"ok{i}")

        back = time.monotonic()
        self.start_sim(7373, port=victim_port)
        self.wait_status("victim", "online", since=back)
        self.mqtt.wait_payload("tarvix/victim/state", since=back)
        self.assertEqual(self.mqtt.last("tarvix/silent/status")["state"], "offline")

    def test_broker_restart_brings_the_retained_statuses_back(self):
        dead_port = free_port()  # nothing listens: refused
        self.start_plant(module("dead", dead_port))
        for i in range(len(self.healthy)):
            self.wait_status(f"ok{i}", "online")
        self.wait_status("dead", "offline")
        wait_for(lambda: self.mqtt.last("tarvix/_gateway/gw1/metrics"), what="metrics")
        rss_before = resident_kb(self.gateway.pid)

        self.broker.kill()
        self.broker.wait()
        peak = rss_before
        outage_end = time.monotonic() + 5.0
        while time.monotonic() < outage_end:
            peak = max(peak, resident_kb(self.gateway.pid))
            time.sleep(0.2)
        self.assertIsNone(self.gateway.poll(), "the gateway ended with the broker")
        # Polls went on for five seconds with nowhere to publish: only the latest state is kept, and
        # readings go to the store on disk. The bound leaves room for what the allocator and SQLite's
        # page cache take in one step on a loaded machine (4 MiB was seen once); no more than that.
        self.assertLess(peak - rss_before, 16 * 1024)

        self.broker = self.start_broker()
        fresh = self.recorder()  # the broker kept nothing: whatever is retained now came from the gateway
        for i in range(len(self.healthy)):
            fresh.wait_payload(f"tarvix/ok{i}/status", lambda p: p["state"] == "online", timeout=60)
        fresh.wait_payload("tarvix/dead/status", lambda p: p["state"] == "offline", timeout=60)
        fresh.wait_payload("tarvix/_gateway/gw1", lambda p: p["state"] == "online", timeout=60)
        # Held by the broker for a subscriber that comes later.
        later = self.recorder("tarvix/+/status")
        wait_for(lambda: len({m[1] for m in later.on_all() if m[3]}) == len(self.healthy) + 1,
                 what="every module's status retained")
        metrics = fresh.wait_payload("tarvix/_gateway/gw1/metrics", lambda p: p["broker_reconnects"] >= 1, timeout=60)
        self.assertEqual(metrics["modules"]["offline"], 1)
        self.assertEqual(metrics["modules"]["online"], len(self.healthy))
        fresh.wait_payload("tarvix/ok0/state", since=time.monotonic())

    def test_the_gateway_gone_is_told(self):
        # SIGKILL: the broker publishes the last will; SIGTERM: the gateway says so itself.
        for sig in (signal.SIGKILL, signal.SIGTERM):
            with self.subTest(signal=sig.name):
                if not hasattr(self, "mqtt"):
                    self.start_plant()
                else:
                    self.gateway = self.start_gateway(self.write_config(module("ok0", self.healthy[0])))
                since = time.monotonic()
                self.mqtt.wait_payload("tarvix/_gateway/gw1", lambda p: p["state"] == "online", since)
                self.wait_status("ok0", "online", since)
                stopped = time.monotonic()
                self.gateway.send_signal(sig)
                self.gateway.wait(30)
                gone = self.mqtt.wait_payload("tarvix/_gateway/gw1", lambda p: p["state"] == "offline", stopped)
                self.assertEqual(gone["v"], 2)
                # Retained: a newcomer sees it too.
                late = self.recorder("tarvix/_gateway/gw1")
                self.assertEqual(late.wait_payload("tarvix/_gateway/gw1")["state"], "offline")
                # The modules' statuses stay retained: stopping the gateway is not removing them. A
                # clean stop says they are no longer watched; after a kill the gateway's will says it.
                statuses = self.recorder("tarvix/ok0/status")
                self.assertEqual(statuses.wait_payload("tarvix/ok0/status")["state"],
                                 "offline" if sig == signal.SIGTERM else "online")


if __name__ == "__main__":
    main()
