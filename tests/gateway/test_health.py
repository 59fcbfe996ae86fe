"""What the gateway tells about the plant and itself: a module swapped for another model
found by a command, a broker refusing the gateway's credentials, failing modules' statuses
published once per change of state, and every module offline after a clean stop."""
import os
import re
import signal
import socket
import subprocess
import threading
import time
import urllib.request

from gateway_rig import GatewayTest, LOOPBACK, MOSQUITTO, free_port, main, mbpoll, module, wait_for

# The poll phase is a hash of the name: this one polls right after start, then a long
# interval later, so that a command, not a poll, meets a swapped module.
EARLY_NAME = "swap561"
LONG_INTERVAL = 120


class Listener:
    """A module that takes connections and either never answers or floods them with noise."""

    def __init__(self, flood):
        self.socket = socket.socket()
        self.socket.bind((LOOPBACK, 0))
        self.socket.listen(16)
        self.port = self.socket.getsockname()[1]
        self.flood = flood
        self.stopped = False
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while not self.stopped:
            try:
                connection, _ = self.socket.accept()
            except OSError:
                return
            if self.flood:
                threading.Thread(target=self._noise, args=(connection,), daemon=True).start()

    def _noise(self, connection):
        noise = bytes(range(256)) * 16
        try:
            while not self.stopped:
                connection.sendall(noise)
                time.sleep(0.01)
        except OSError:
            pass
        connection.close()

    def close(self):
        self.stopped = True
        self.socket.close()


class Health(GatewayTest):
    def metrics_url(self, name="gateway"):
        wait_for(lambda: "metrics on" in self.gateway_output(name), what="the metrics address")
        return re.search(r"http://\S+", self.gateway_output(name)).group(0)

    def test_a_swapped_module_met_by_a_command_is_wrong_model_and_nothing_is_written(self):
        port = free_port()
        analog, _ = self.start_sim(7319, port=port)
        mqtt = self.recorder()
        config = self.write_config(module(EARLY_NAME, port), gateway=f"interval = {LONG_INTERVAL}")
        self.start_gateway(config)
        mqtt.wait_payload(f"tarvix/{EARLY_NAME}/status", lambda p: p["state"] == "online")
        self.assertEqual(mqtt.wait_payload(f"tarvix/{EARLY_NAME}/state")["model"], "7319")
        # A digital I/O module takes the analog output's place behind the same address.
        analog.kill()
        analog.wait()
        self.start_sim(7386, port=port)
        since = time.monotonic()
        # Valid for the old model, and for the new one too: it must not reach it.
        mqtt.publish(f"tarvix/{EARLY_NAME}/set", {"id": "s", "output": 0, "value": 1})
        reply = mqtt.wait_payload(f"tarvix/{EARLY_NAME}/reply", since=since, timeout=30)
        self.assertFalse(reply["ok"], reply)
        self.assertIn("wrong model", reply["error"])
        status = mqtt.wait_payload(f"tarvix/{EARLY_NAME}/status", lambda p: p["state"] == "wrong model", since)
        self.assertIn("7319", status["reason"])
        self.assertIn("7386", status["reason"])
        self.assertEqual(mbpoll(port, 0, 1, 8), [0] * 8, "nothing written to the new module")
        self.assertIn("wrong model", self.gateway_log())
        # Another command is refused as well, and no state carries the old model's labels.
        since = time.monotonic()
        mqtt.publish(f"tarvix/{EARLY_NAME}/set", {"id": "s2", "range": 1})
        self.assertIn("wrong model", mqtt.wait_payload(f"tarvix/{EARLY_NAME}/reply", since=since)["error"])
        self.assertEqual(mqtt.on(f"tarvix/{EARLY_NAME}/state", since), [])

    def start_password_broker(self, password):
        """A second broker that takes only user "gw" with `password`."""
        port = free_port()
        passwords = os.path.join(self.dir, "broker.passwd")
        subprocess.run(["mosquitto_passwd", "-c", "-b", passwords, "gw", password], check=True, timeout=30,
                       capture_output=True)
        # Started as root, the broker reads its files as the user it drops to.
        os.chmod(self.dir, 0o755)
        os.chmod(passwords, 0o644)
        conf = os.path.join(self.dir, "locked.conf")
        with open(conf, "w") as f:
            f.write(f"listener {port} {LOOPBACK}\nallow_anonymous false\npassword_file {passwords}\n"
                    "persistence false\n")
        process = self.track(subprocess.Popen([MOSQUITTO, "-c", conf], stdout=subprocess.DEVNULL,
                                              stderr=subprocess.DEVNULL))

        def listening():
            try:
                socket.create_connection((LOOPBACK, port), timeout=1).close()
                return True
            except OSError:
                return False
        wait_for(listening, what="the locked broker listening")
        return port, process, passwords

    def test_a_broker_refusing_the_credentials_is_logged_and_shown(self):
        port, broker, passwords = self.start_password_broker("right-secret")
        _, (sim_port,) = self.start_sim(7373)
        for name, secret, connected in (("refused", "wrong-secret", 0), ("accepted", "right-secret", 1)):
            with self.subTest(name=name):
                with open(os.path.join(self.dir, f"{name}.secret"), "w") as f:
                    f.write(secret + "\n")
                config = os.path.join(self.dir, f"{name}.toml")
                with open(config, "w") as f:
                    # A relative password file: next to the configuration, wherever the gateway starts.
                    f.write(f'[broker]\nhost = "{LOOPBACK}"\nport = {port}\nusername = "gw"\n'
                            f'password_file = "{name}.secret"\n\n[gateway]\ninstance = "{name}"\n'
                            f'metrics_interval = 1.0\n\n' + module("m", sim_port))
                gateway = self.start_gateway(config, "--metrics-port", "0", name=name)
                url = self.metrics_url(name)
                wait_for(lambda: f'tarvix_gateway_broker_connected{{instance="{name}"}} {connected}\n'
                         in urllib.request.urlopen(url, timeout=20).read().decode(), timeout=30,
                         what=f"broker_connected {connected}")
                log = self.gateway_log(name)
                if connected:
                    self.assertIn("broker connected", log)
                else:
                    wait_for(lambda: "broker refused the connection" in self.gateway_log(name), what="the refusal")
                    self.assertRegex(self.gateway_log(name), r"refused the connection: .*(user name|password|authori)")
                    self.assertIsNone(gateway.poll(), "the gateway runs on, retrying")
                self.assertNotIn(secret, self.gateway_log(name))
        # The broker takes the refused gateway's password now: it gets in at its next try.
        subprocess.run(["mosquitto_passwd", "-b", passwords, "gw", "wrong-secret"], check=True, timeout=30,
                       capture_output=True)
        os.chmod(passwords, 0o644)
        broker.send_signal(signal.SIGHUP)
        url = self.metrics_url("refused")
        wait_for(lambda: 'tarvix_gateway_broker_connected{instance="refused"} 1\n'
                 in urllib.request.urlopen(url, timeout=20).read().decode(), timeout=30, what="the refused one in")
        self.assertIn("broker connected", self.gateway_log("refused"))

    def test_failing_modules_publish_their_status_once_per_change(self):
        silent, flood = Listener(flood=False), Listener(flood=True)
        self.addCleanup(silent.close)
        self.addCleanup(flood.close)
        dead = free_port()
        _, (sim_port,) = self.start_sim(7373)
        mqtt = self.recorder()
        config = self.write_config(module("dead", dead) + module("silent", silent.port) + module("flood", flood.port)
                                   + module("ok", sim_port), gateway="interval = 0.2\ntimeout = 0.2\nmetrics_interval = 1.0")
        self.start_gateway(config)
        for name in ("dead", "silent", "flood"):
            mqtt.wait_payload(f"tarvix/{name}/status", lambda p: p["state"] == "offline")
        time.sleep(30)
        for name in ("dead", "silent", "flood"):
            with self.subTest(name=name):
                statuses = mqtt.payloads(f"tarvix/{name}/status")
                self.assertEqual(len(statuses), 1, statuses)
        # The connect failure is told as what it was.
        self.assertIn("refused", mqtt.last("tarvix/dead/status")["reason"])
        self.assertEqual([p["state"] for p in mqtt.payloads("tarvix/ok/status")], ["online"])
        log = self.gateway_log()
        self.assertEqual(len(re.findall(r"module dead offline", log)), 1, log)
        # Each module's own figures.
        figures = mqtt.wait_payload("tarvix/_gateway/gw1/metrics", since=time.monotonic())["per_module"]
        self.assertEqual({name: f["online"] for name, f in figures.items()},
                         {"dead": False, "silent": False, "flood": False, "ok": True})
        self.assertRegex(figures["ok"]["last_success"], r"Z$")
        self.assertIsNone(figures["dead"]["last_success"])
        self.assertGreater(figures["dead"]["failures"], 10)
        self.assertEqual(figures["ok"]["failures"], 0)


    def test_the_broker_link_comes_back_soon_after_an_outage(self):
        _, (port,) = self.start_sim(7373)
        config = self.write_config(module("m", port), gateway="metrics_interval = 1.0")
        self.start_gateway(config)
        self.recorder().wait_payload("tarvix/m/status", lambda p: p["state"] == "online")
        self.broker.kill()
        self.broker.wait()
        # Long enough for a doubling back-off to pass the cap of 5 s several times over.
        time.sleep(20)
        self.broker = self.start_broker()
        back = time.monotonic()
        self.recorder().wait_payload("tarvix/_gateway/gw1", lambda p: p["state"] == "online", timeout=60)
        self.assertLess(time.monotonic() - back, 5 + 4, "back within the cap (and slack)")
        log = self.gateway_log()
        self.assertIn("broker link lost", log)
        self.assertIn("not reached for", log)
        self.assertEqual(log.count("broker connected"), 2, log)

    def test_two_gateways_with_one_client_id_are_told(self):
        _, (port,) = self.start_sim(7373)
        config = self.write_config(module("m", port), gateway='interval = 1.0\n')
        with open(config) as f:
            text = f.read().replace("[broker]\n", '[broker]\nclient_id = "same"\n')
        with open(config, "w") as f:
            f.write(text)
        self.start_gateway(config, name="first")
        wait_for(lambda: "broker connected" in self.gateway_log("first"), what="the first gateway connected")
        self.start_gateway(config, name="second")
        # Told as a take-over where the broker says so, else as links dropped right after connecting.
        wait_for(lambda: "another client with the same client id same" in self.gateway_log("first")
                 + self.gateway_log("second"), timeout=60, what="the fight for the link in a log")

    def test_a_clean_stop_publishes_every_module_offline(self):
        _, ports = self.start_sim(7373, count=2)
        mqtt = self.recorder()
        config = self.write_config(module("a", ports[0]) + module("b", ports[1]), gateway="interval = 0.5")
        gateway = self.start_gateway(config)
        for name in ("a", "b"):
            mqtt.wait_payload(f"tarvix/{name}/status", lambda p: p["state"] == "online")
        stopped = time.monotonic()
        gateway.send_signal(signal.SIGTERM)
        self.assertEqual(gateway.wait(60), 0)
        late = self.recorder("tarvix/+/status")  # what the broker retains
        for name in ("a", "b"):
            status = late.wait_payload(f"tarvix/{name}/status", lambda p: p["state"] == "offline")
            self.assertEqual(status["reason"], "gateway stopped")
            self.assertTrue(mqtt.on(f"tarvix/{name}/status", stopped))
        self.assertEqual(mqtt.wait_payload("tarvix/_gateway/gw1", lambda p: p["state"] == "offline", stopped)["v"], 2)


if __name__ == "__main__":
    main()
