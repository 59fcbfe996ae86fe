"""Shared set-up of the gateway tests: a mosquitto of their own on a free loopback port,
simulated modules (tarvix-sim), the real tarvix-gateway, and an MQTT client recording what
the broker carries. Everything runs on 127.0.0.1; waits are for conditions, with generous
bounds for a loaded machine."""
import json
import os
import re
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import unittest

import paho.mqtt.client as mqtt
from paho.mqtt.packettypes import PacketTypes
from paho.mqtt.properties import Properties

GATEWAY = os.environ.get("TARVIX_GATEWAY", "")
SIM = os.environ.get("TARVIX_SIM", "")
LOOPBACK = "127.0.0.1"
# Debian installs the broker to /usr/sbin, which a user's PATH may lack.
MOSQUITTO = shutil.which("mosquitto") or "/usr/sbin/mosquitto"


def free_port():
    with socket.socket() as s:
        s.bind((LOOPBACK, 0))
        return s.getsockname()[1]


def wait_for(condition, timeout=20.0, what="condition"):
    """Polls `condition` until it gives something true; fails after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(0.05)


def resident_kb(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class Recorder:
    """An MQTT v5 client that keeps every message it sees on `topic` with its arrival time."""

    def __init__(self, port, topic="tarvix/#", session=False, credentials=None):
        """`session`: a session the broker keeps (and, if persistent, across its restarts), so
        that nothing published while this client reconnects is missed; `credentials`: (user,
        password) for a broker that asks."""
        self.lock = threading.Lock()
        self.messages = []  # (monotonic time, topic, payload bytes, retained)
        self.client = mqtt.Client(client_id=f"rec-{os.getpid()}-{id(self)}", protocol=mqtt.MQTTv5)
        self.client.reconnect_delay_set(1, 2)
        if credentials:
            self.client.username_pw_set(*credentials)
        self.client.on_message = self._on_message
        self.subscribed = threading.Event()
        self.client.on_subscribe = lambda *args: self.subscribed.set()
        self.client.on_connect = lambda client, *args: client.subscribe(topic, qos=1)
        properties = None
        if session:
            properties = Properties(PacketTypes.CONNECT)
            properties.SessionExpiryInterval = 3600
        self.client.connect(LOOPBACK, port, clean_start=not session, properties=properties)
        self.client.loop_start()
        if not self.subscribed.wait(20):
            raise AssertionError("the recorder did not subscribe")

    def _on_message(self, client, userdata, message):
        with self.lock:
            self.messages.append((time.monotonic(), message.topic, bytes(message.payload), bool(message.retain),
                                  message.properties))

    def close(self):
        self.client.loop_stop()
        self.client.disconnect()

    def on_all(self):
        with self.lock:
            return list(self.messages)

    def on(self, topic, since=0.0):
        with self.lock:
            return [m for m in self.messages if m[1] == topic and m[0] >= since]

    def payloads(self, topic, since=0.0):
        return [json.loads(m[2]) for m in self.on(topic, since) if m[2]]

    def last(self, topic, since=0.0):
        found = self.payloads(topic, since)
        return found[-1] if found else None

    def wait_payload(self, topic, condition=lambda p: True, since=0.0, timeout=20.0):
        def match():
            for payload in self.payloads(topic, since):
                if condition(payload):
                    return payload
            return None
        return wait_for(match, timeout, f"a payload on {topic}")

    def publish(self, topic, payload, properties=None):
        info = self.client.publish(topic, payload if isinstance(payload, (bytes, str)) else json.dumps(payload),
                                   qos=1, properties=properties)
        info.wait_for_publish(20)


def response_properties(topic, correlation):
    properties = Properties(PacketTypes.PUBLISH)
    properties.ResponseTopic = topic
    properties.CorrelationData = correlation
    return properties


class GatewayTest(unittest.TestCase):
    """Each test gets a scratch directory, a broker, and cleans up every process it started."""

    def setUp(self):
        if not GATEWAY or not SIM:
            self.fail("TARVIX_GATEWAY and TARVIX_SIM must name the programs")
        self.dir = tempfile.mkdtemp(prefix="tarvix-gateway-test-")
        self.processes = []
        self.gateways = []
        self.recorders = []
        self.broker_port = free_port()
        self.broker = self.start_broker()

    def tearDown(self):
        for recorder in self.recorders:
            recorder.close()
        # Gateways end as a service manager ends them, so that a sanitized build reports leaks.
        for process in self.gateways:
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(60)
                except subprocess.TimeoutExpired:
                    pass
        for process in reversed(self.processes):
            if process.poll() is None:
                process.kill()
            process.wait()
        reports = []
        for name in os.listdir(self.dir):
            if name.endswith(".err"):
                with open(os.path.join(self.dir, name), errors="replace") as f:
                    text = f.read()
                if "Sanitizer" in text or "runtime error:" in text:
                    reports.append(f"{name}:\n{text}")
        shutil.rmtree(self.dir, ignore_errors=True)
        self.assertEqual(reports, [], "the gateway's sanitizers reported")

    def track(self, process):
        self.processes.append(process)
        return process

    # True: the broker keeps sessions and queued messages across its restarts (in this test's folder).
    PERSISTENT_BROKER = False

    def broker_access(self):
        """The broker's access settings: anyone, unless a test asks for more."""
        return "allow_anonymous true\n"

    def start_broker(self):
        conf = os.path.join(self.dir, "mosquitto.conf")
        access = self.broker_access()
        with open(conf, "w") as f:
            f.write(f"listener {self.broker_port} {LOOPBACK}\n{access}")
            if self.PERSISTENT_BROKER:
                f.write(f"persistence true\npersistence_location {self.dir}/\nmax_queued_messages 0\n")
            else:
                f.write("persistence false\n")
        process = self.track(subprocess.Popen([MOSQUITTO, "-c", conf], stdout=subprocess.DEVNULL,
                                              stderr=subprocess.DEVNULL))

        def listening():
            try:
                socket.create_connection((LOOPBACK, self.broker_port), timeout=1).close()
                return True
            except OSError:
                return process.poll() is not None and AssertionError("mosquitto ended")
        wait_for(listening, what="mosquitto listening")
        return process

    def stop(self, process, sig=None):
        if process.poll() is None:
            if sig is None:
                process.terminate()
            else:
                process.send_signal(sig)
        process.wait(30)

    def recorder(self, topic="tarvix/#", session=False, credentials=None):
        recorder = Recorder(self.broker_port, topic, session, credentials)
        self.recorders.append(recorder)
        return recorder

    def start_sim(self, model, count=1, port=0, fixed=True, fail_inputs=False):
        """Starts tarvix-sim; returns (process, [ports]). `fail_inputs`: reachable, but every
        read of its input registers fails."""
        args = [SIM, "--model", str(model), "--port", str(port), "--count", str(count)]
        if fixed:
            args.append("--fixed")
        if fail_inputs:
            args.append("--fail-inputs")
        process = self.track(subprocess.Popen(args, stdout=subprocess.PIPE, text=True))
        ports = []
        while len(ports) < count:
            line = process.stdout.readline()
            if not line:
                raise AssertionError("tarvix-sim ended before listening")
            found = re.search(r"listening on [0-9.]+:(\d+)", line)
            if found:
                ports.append(int(found.group(1)))
        return process, ports

    def write_config(self, modules, gateway="", name="gateway.toml"):
        """A configuration on this test's broker; `modules` is TOML text of [[module]] tables."""
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            f.write(f'[broker]\nhost = "{LOOPBACK}"\nport = {self.broker_port}\n\n'
                    f'[gateway]\nprefix = "tarvix"\ninstance = "gw1"\n{gateway}\n\n{modules}')
        return path

    def start_gateway(self, config, *args, env=None, name="gateway"):
        log = open(os.path.join(self.dir, name + ".err"), "w")
        out = open(os.path.join(self.dir, name + ".out"), "w")
        # The store goes to this test's folder unless the configuration names another.
        environment = {**os.environ, "STATE_DIRECTORY": self.dir, **(env or {})}
        process = self.track(subprocess.Popen([GATEWAY, "--config", config, *args], stdout=out,
                                              stderr=log, env=environment))
        self.gateways.append(process)
        log.close()
        out.close()
        return process

    def gateway_output(self, name="gateway"):
        with open(os.path.join(self.dir, name + ".out"), errors="replace") as f:
            return f.read()

    def gateway_log(self, name="gateway"):
        with open(os.path.join(self.dir, name + ".err"), errors="replace") as f:
            return f.read()


def module(name, port, model="auto", extra=""):
    return f'[[module]]\nname = "{name}"\naddress = "{LOOPBACK}:{port}"\nmodel = "{model}"\n{extra}\n'


def mbpoll(port, table, first, count):
    """Registers as the module's tables number them (the first is 1), read by an independent
    Modbus client; table 0 coils, 1 discrete inputs, 3 input registers, 4 holding registers."""
    out = subprocess.run(["mbpoll", "-m", "tcp", "-a", "1", "-p", str(port), "-1", "-t", str(table), "-r",
                          str(first), "-c", str(count), LOOPBACK], capture_output=True, text=True, timeout=30)
    values = [int(v) for v in re.findall(r"^\[\d+\]:\s+(-?\d+)", out.stdout, re.M)]
    if len(values) != count:
        raise AssertionError(f"mbpoll read {values}: {out.stdout} {out.stderr}")
    return [v - 65536 if v > 32767 else v for v in values]


def mbwrite(port, table, number, value):
    """Writes one coil (table 0) or holding register (table 4) with the independent client."""
    out = subprocess.run(["mbpoll", "-m", "tcp", "-a", "1", "-p", str(port), "-t", str(table), "-r", str(number),
                          LOOPBACK, str(value)], capture_output=True, text=True, timeout=30)
    if "Written 1 references" not in out.stdout:
        raise AssertionError(f"mbpoll did not write: {out.stdout} {out.stderr}")


# The thermocouple module's channel-disable register (holding table): bit n switches channel n off.
TC_DISABLE_REGISTER = 30


def main():
    unittest.main(verbosity=2)
