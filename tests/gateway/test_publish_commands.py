"""The gateway publishes what the simulated modules hold, through the register tables, and
carries each kind of command to them; a refused command sends nothing to the module."""
import json
import re
import time
import urllib.request

from gateway_rig import TC_DISABLE_REGISTER, GatewayTest, main, mbpoll, mbwrite, module, response_properties, wait_for

# Input ranges from the register tables: reading divisor and unit.
INPUT_RANGES = {14: (10, "°C"), 15: (10, "°C"), 16: (10, "°C")}
WRITE_FUNCTIONS = re.compile(r" fc(5|6|15|16) ")
# What the refused commands aim at, from the register tables: (table, first, count).
TARGETS = {"tc0": [(4, 11, 1), (4, 30, 1)], "ao": [(4, 10, 1), (4, 23, 4)], "dio": [(0, 1, 8)]}


class Plant(GatewayTest):
    """Two thermocouple modules, an analog output and a digital I/O module."""

    def setUp(self):
        super().setUp()
        _, self.tc_ports = self.start_sim(7373, count=3)
        _, (self.ao_port, aodb_port) = self.start_sim(7319, count=2)
        _, (self.dio_port,) = self.start_sim(7386)
        self.ports = {"tc0": self.tc_ports[0], "tc1": self.tc_ports[1], "ao": self.ao_port, "dio": self.dio_port}
        config = self.write_config(
            module("tc0", self.tc_ports[0], "7373") + module("tc1", self.tc_ports[1], "7373")
            + module("ao", self.ao_port, "7319") + module("dio", self.dio_port, "auto")
            + module("mislabelled", self.tc_ports[2], "7386")
            + module("aodb", aodb_port, "7319", "deadband = 0.1"),
            gateway="interval = 0.5\nmetrics_interval = 1.0")
        self.mqtt = self.recorder()
        self.gateway = self.start_gateway(config, "--metrics-port", "0", env={"TARVIX_TRACE": "1"})
        for name in self.ports:
            self.mqtt.wait_payload(f"tarvix/{name}/status", lambda p: p["state"] == "online")

    def state(self, name, since=0.0):
        return self.mqtt.wait_payload(f"tarvix/{name}/state", since=since)

    def command(self, name, request, properties=None):
        """Sends `request` (JSON text or object) and returns the next reply after it."""
        since = time.monotonic()
        self.mqtt.publish(f"tarvix/{name}/set", request, properties)
        return self.mqtt.wait_payload(f"tarvix/{name}/reply", since=since)

    def test_published_values_match_the_registers(self):
        for name in ("tc0", "tc1"):
            port = self.ports[name]
            code = mbpoll(port, 4, 11, 1)[0]
            divisor, unit = INPUT_RANGES[code]
            counts = mbpoll(port, 3, 1, 8)
            state = self.state(name)
            self.assertEqual(state["v"], 2)
            self.assertEqual(state["model"], "7373")
            self.assertRegex(state["time"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")
            self.assertEqual([c["channel"] for c in state["channels"]], [f"ch{i}" for i in range(8)])
            for channel, count in zip(state["channels"], counts):
                self.assertAlmostEqual(channel["value"], count / divisor, places=6, msg=name)
                self.assertEqual(channel["unit"], unit)
                self.assertEqual(channel["status"], 0)
                self.assertEqual(channel["quality"], "good")
                self.assertIs(channel["enabled"], True)
                self.assertIn("T type", channel["range"])
        state = self.state("ao")
        self.assertEqual(state["model"], "7319")
        for channel, count in zip(state["channels"], mbpoll(self.ao_port, 4, 23, 4)):
            self.assertAlmostEqual(channel["value"], count / 1000, places=6)
            self.assertEqual(channel["unit"], "V")
        state = self.state("dio")
        self.assertEqual(state["model"], "7386")
        values = {c["channel"]: c["value"] for c in state["channels"]}
        for i, bit in enumerate(mbpoll(self.dio_port, 1, 1, 14)):
            self.assertEqual(values[f"di{i}"], bit)
        for i, bit in enumerate(mbpoll(self.dio_port, 0, 1, 8)):
            self.assertEqual(values[f"do{i}"], bit)

    def test_a_switched_off_channel_has_no_value_at_all(self):
        port = self.ports["tc0"]
        divisor, _ = INPUT_RANGES[mbpoll(port, 4, 11, 1)[0]]
        # (disable bits written to the module, channels expected off)
        cases = [(1 << 3, {3}), ((1 << 0) | (1 << 7), {0, 7}), (0, set())]
        for bits, off in cases:
            with self.subTest(bits=bits):
                since = time.monotonic()
                mbwrite(port, 4, TC_DISABLE_REGISTER, bits)
                state = self.mqtt.wait_payload(
                    "tarvix/tc0/state", lambda p: {i for i, c in enumerate(p["channels"]) if not c["enabled"]} == off,
                    since)
                self.assertEqual(len(state["channels"]), 8, "a full state of every channel")
                counts = mbpoll(port, 3, 1, 8)
                for i, channel in enumerate(state["channels"]):
                    if i in off:
                        # The module still holds a count for it: it is no measurement.
                        self.assertIsNone(channel["value"], i)
                        self.assertEqual(channel["quality"], "disabled", i)
                    else:
                        self.assertAlmostEqual(channel["value"], counts[i] / divisor, places=6, msg=i)
                        self.assertEqual(channel["quality"], "good", i)

    def test_each_command_kind_reaches_the_module(self):
        # (module, request, (register table, number), count expected there afterwards)
        cases = [
            ("ao", {"id": "42", "output": 1, "value": 2.5}, (4, 24), 2500),
            ("dio", {"id": 43, "output": 3, "value": 1}, (0, 4), 1),
            ("tc0", {"id": "44", "range": 15}, (4, 11), 15),
            ("tc1", {"id": "45", "channel": 2, "enabled": False}, (4, 30), 4),
            ("tc1", {"id": "46", "config": {"range": 14}}, (4, 11), 14),
        ]
        for name, request, (table, number), expected in cases:
            with self.subTest(name=name, request=request):
                reply = self.command(name, request)
                self.assertEqual(reply, {"v": 2, "id": request["id"], "ok": True})
                wait_for(lambda: mbpoll(self.ports[name], table, number, 1)[0] == expected,
                         what=f"register {number} of {name} at {expected}")
        # The next state shows the new range's readings.
        since = time.monotonic()
        state = self.mqtt.wait_payload("tarvix/tc0/state", since=since)
        self.assertEqual(state["channels"][0]["value"], mbpoll(self.ports["tc0"], 3, 1, 1)[0] / 10)

    def test_a_v5_request_is_answered_on_its_response_topic(self):
        clients = self.recorder("clients/#")
        properties = response_properties("clients/c7/answers", b"\x01corr\xff")
        self.mqtt.publish("tarvix/ao/set", {"id": "r", "output": 0, "value": 1.0}, properties)
        wait_for(lambda: clients.on("clients/c7/answers"), what="the answer on the response topic")
        answer = clients.on("clients/c7/answers")[0]
        self.assertEqual(json.loads(answer[2]), {"v": 2, "id": "r", "ok": True})
        self.assertEqual(answer[4].CorrelationData, b"\x01corr\xff")
        self.assertEqual(self.mqtt.wait_payload("tarvix/ao/reply")["id"], "r")
        # A response topic that is a command topic is not answered there: no command loops.
        since = time.monotonic()
        self.mqtt.publish("tarvix/ao/set", {"id": "loop", "output": 0, "value": 1.0},
                          response_properties("tarvix/ao/set", b"x"))
        self.mqtt.wait_payload("tarvix/ao/reply", lambda p: p["id"] == "loop", since)
        time.sleep(1.0)
        self.assertEqual(len(self.mqtt.on("tarvix/ao/set", since)), 1, "only the request itself")
        self.assertEqual(len(self.mqtt.on("tarvix/ao/reply", since)), 1)

    def test_another_model_answering_is_reported_and_not_published(self):
        status = self.mqtt.wait_payload("tarvix/mislabelled/status")
        self.assertEqual(status["state"], "wrong model")
        self.assertIn("7386", status["reason"])
        self.assertIn("7373", status["reason"])
        self.assertRegex(status["since"], r"Z$")
        reply = self.command("mislabelled", {"id": "w", "output": 0, "value": 1})
        self.assertFalse(reply["ok"])
        self.assertIn("wrong model", reply["error"])
        self.state("tc0", since=time.monotonic())
        self.assertEqual(self.mqtt.on("tarvix/mislabelled/state"), [])

    def test_with_a_deadband_only_moved_channels_are_published(self):
        first = self.state("aodb")
        self.assertEqual(len(first["channels"]), 4)
        quiet = time.monotonic()
        self.state("ao", since=quiet + 1.5)  # three polls of the same module without the deadband
        self.assertEqual(self.mqtt.on("tarvix/aodb/state", quiet), [])
        moved = time.monotonic()
        self.assertTrue(self.command("aodb", {"id": "d", "output": 2, "value": 0.05})["ok"])
        self.assertTrue(self.command("aodb", {"id": "d", "output": 3, "value": 3.0})["ok"])
        state = self.mqtt.wait_payload("tarvix/aodb/state", since=moved)
        self.assertEqual([(c["channel"], c["value"]) for c in state["channels"]], [("ao3", 3.0)])

    def test_metrics_on_the_topic_and_over_http(self):
        metrics = self.mqtt.wait_payload("tarvix/_gateway/gw1/metrics",
                                         lambda p: p["modules"]["online"] == len(self.ports) + 1)
        self.assertEqual(metrics["v"], 2)
        self.assertEqual(metrics["modules"], {"total": 6, "online": 5, "offline": 0, "wrong_model": 1})
        for key in ("polls_per_second", "failures", "latency_ms", "lag_ms", "broker_reconnects", "rss_kb"):
            self.assertIn(key, metrics)
        wait_for(lambda: "metrics on" in self.gateway_output(), what="the metrics address")
        url = re.search(r"http://\S+", self.gateway_output()).group(0)
        self.assertTrue(url.startswith("http://127.0.0.1:"))
        text = urllib.request.urlopen(url, timeout=20).read().decode()
        self.assertIn("# TYPE tarvix_gateway_polls_total counter", text)
        self.assertRegex(text, r'tarvix_gateway_modules\{instance="gw1",state="online"\} 5\n')
        self.assertRegex(text, r'tarvix_gateway_poll_latency_seconds\{instance="gw1",quantile="0.99"\} [0-9.e-]+\n')
        self.assertIn('tarvix_gateway_broker_connected{instance="gw1"} 1\n', text)
        self.assertIn('tarvix_gateway_module_online{instance="gw1",module="ao"} 1\n', text)
        self.assertIn('tarvix_gateway_module_online{instance="gw1",module="mislabelled"} 0\n', text)
        self.assertRegex(text, r'tarvix_gateway_module_last_success_seconds\{instance="gw1",module="ao"\} 1[0-9]{9}\.[0-9]{3}\n')
        self.assertTrue(metrics["broker_connected"])
        self.assertEqual(metrics["per_module"]["mislabelled"]["online"], False)

    def test_refused_commands_send_nothing(self):
        def targets():
            return {name: [mbpoll(self.ports[name], *where) for where in places] for name, places in TARGETS.items()}
        before = targets()
        log_start = len(self.gateway_log())
        cases = [
            ("ao", "not json {", "malformed JSON"),
            ("ao", "[1, 2]", "a request is a JSON object"),
            ("ao", {"id": "r3", "output": 0, "value": 1, "speed": 3}, "unknown key speed"),
            ("ao", {"id": "r4", "output": 7, "value": 1}, "output must be 0 to 3"),
            ("ao", {"id": "r5", "output": 0, "value": 50}, ""),
            ("ao", {"id": "r6", "output": 0, "value": "high"}, "value must be a number"),
            ("ao", {"id": "r7", "output": 0}, "missing key value"),
            ("tc0", {"id": "r8", "output": 0, "value": 1}, "has no outputs"),
            ("tc0", {"id": "r9", "range": 99}, "not offered"),
            ("tc0", {"id": "r10", "config": {"model": "7386", "range": 15}}, "wrong model"),
            ("tc0", {"id": "r11", "channel": 8, "enabled": False}, "channel must be 0 to 7"),
            ("tc0", {"id": "r12"}, "nothing to do"),
            ("tc0", {"id": "r13", "range": 15, "config": {}}, "one of"),
            ("tc0", {"id": ["x"], "range": 15}, "id must be"),
            ("dio", {"id": "r15", "output": 0, "value": 2}, "0 or 1"),
            ("dio", {"id": "r16", "range": 1}, "has no ranges"),
        ]
        for name, request, error in cases:
            with self.subTest(name=name, request=request):
                reply = self.command(name, request)
                self.assertFalse(reply["ok"], reply)
                self.assertIn(error, reply["error"])
                if isinstance(request, dict) and isinstance(request.get("id"), str):
                    self.assertEqual(reply["id"], request["id"])
        # The module's side: no write arrived, nothing changed.
        writes = [line for line in self.gateway_log()[log_start:].splitlines() if WRITE_FUNCTIONS.search(line)]
        self.assertEqual(writes, [])
        self.assertEqual(targets(), before)


if __name__ == "__main__":
    main()
