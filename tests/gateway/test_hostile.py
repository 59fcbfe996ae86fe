"""Commands from a hostile or careless client: documents nested too deeply or too large,
response topics that name the gateway's own topics, values of the wrong type, ranges set
on every output, modules nobody serves. The gateway survives, refuses with the limit named,
and writes nothing it was not asked for."""
import json
import time

from gateway_rig import GatewayTest, main, mbpoll, module, response_properties, wait_for

LIMIT_BYTES = 65536
LIMIT_DEPTH = 64


def nested(depth, inner="1"):
    return "[" * depth + inner + "]" * depth


class Hostile(GatewayTest):
    def setUp(self):
        super().setUp()
        _, (self.ao_port,) = self.start_sim(7319)
        _, (self.dio_port,) = self.start_sim(7386)
        self.ports = {"ao": self.ao_port, "dio": self.dio_port}
        config = self.write_config(module("ao", self.ao_port, "7319") + module("dio", self.dio_port),
                                   gateway="interval = 0.5")
        self.mqtt = self.recorder("#")
        self.gateway = self.start_gateway(config, "--log-level", "debug")
        for name in self.ports:
            self.mqtt.wait_payload(f"tarvix/{name}/status", lambda p: p["state"] == "online")

    def command(self, name, request, properties=None):
        since = time.monotonic()
        self.mqtt.publish(f"tarvix/{name}/set", request, properties)
        return self.mqtt.wait_payload(f"tarvix/{name}/reply", since=since)

    def test_deep_or_large_documents_are_refused_naming_the_limit(self):
        cases = [
            # (module, raw request text, what the error names)
            ("ao", '{"id":"d","range":' + nested(3000) + '}', f"the limit is {LIMIT_DEPTH} levels"),
            ("ao", '{"config":{"outputs":' + nested(3000, "{}") + '}}', f"the limit is {LIMIT_DEPTH} levels"),
            ("dio", '{"id":"d2","output":0,"value":' + nested(LIMIT_DEPTH + 1) + '}', f"the limit is {LIMIT_DEPTH}"),
            ("ao", nested(100000), f"the limit is {LIMIT_BYTES}"),
            ("ao", json.dumps({"id": "big", "range": 1, "channel": 0, "pad": "x" * LIMIT_BYTES}),
             f"the limit is {LIMIT_BYTES}"),
            ("ao", "[" * (2 << 20), f"the limit is {LIMIT_BYTES} bytes"),
            # Stray closing brackets first do not buy room for deeper nesting.
            ("ao", "]" * 50 + nested(LIMIT_DEPTH + 10), f"the limit is {LIMIT_DEPTH} levels"),
            # At the limit: parsed, then refused for what it is.
            ("ao", '{"id":"d3","range":' + nested(LIMIT_DEPTH - 1) + '}', "is not offered"),
            # Brackets inside strings are text, not depth.
            ("ao", json.dumps({"id": "[" * 200, "range": 99}), "is not offered"),
        ]
        for name, text, error in cases:
            with self.subTest(name=name, text=text[:40]):
                reply = self.command(name, text)
                self.assertFalse(reply["ok"], reply)
                self.assertIn(error, reply["error"])
                self.assertLess(len(json.dumps(reply)), 400, "a refusal quotes no unbounded value")
        self.assertIsNone(self.gateway.poll(), "the gateway survived")
        since = time.monotonic()
        for name in self.ports:
            self.mqtt.wait_payload(f"tarvix/{name}/state", since=since)

    def test_response_topics_under_the_prefix_are_not_answered(self):
        own = ["tarvix/dio/reply", "tarvix/ao/reply", "tarvix/ao/state", "tarvix/ao/status", "tarvix/ao/set",
               "tarvix/_gateway/gw1", "tarvix/_gateway/gw1/metrics", "tarvix/elsewhere", "tarvix",
               "clients/+/answers", "clients/#"]
        for index, topic in enumerate(own):
            with self.subTest(topic=topic):
                forged = f"forged-{index}"
                since = time.monotonic()
                # A failing command with a chosen id: its reply must not land on `topic`.
                self.mqtt.publish("tarvix/dio/set", {"id": forged, "range": 1}, response_properties(topic, b"c"))
                self.mqtt.wait_payload("tarvix/dio/reply", lambda p: p["id"] == forged, since)
                time.sleep(0.5)
                carrying = [m for m in self.mqtt.on_all() if m[0] >= since and forged.encode() in m[2]
                            and m[1] != "tarvix/dio/set"]
                self.assertEqual([m[1] for m in carrying], ["tarvix/dio/reply"])
        self.assertIn("response topic", self.gateway_log())
        # Outside the prefix: answered there, with the correlation data.
        since = time.monotonic()
        self.mqtt.publish("tarvix/dio/set", {"id": "out", "range": 1}, response_properties("clients/c1/answers", b"k"))
        answer = self.mqtt.wait_payload("clients/c1/answers", lambda p: p["id"] == "out", since)
        self.assertFalse(answer["ok"])
        self.assertEqual(self.mqtt.on("clients/c1/answers", since)[0][4].CorrelationData, b"k")

    def test_values_of_the_wrong_type_are_refused_and_nothing_is_written(self):
        before = {"ao": mbpoll(self.ao_port, 4, 23, 4), "dio": mbpoll(self.dio_port, 0, 1, 8)}
        cases = [
            ("ao", {"id": "t1", "output": 0, "value": True}, "must be a number"),
            ("ao", {"id": "t2", "output": 0, "value": "1"}, "must be a number"),
            ("ao", {"id": "t3", "output": 0, "value": None}, "must be a number"),
            ("ao", {"id": "t4", "output": 0, "value": 99}, "outside the range in force of ao0 (0 to +10 V)"),
            ("ao", {"id": "t5", "output": True, "value": 1}, "output must be 0 to 3"),
            ("ao", {"id": "t6", "range": True}, "is not offered"),
            ("ao", {"id": "t7", "range": "1"}, "is not offered"),
            ("dio", {"id": "t8", "output": 0, "value": 0.5}, "0 or 1"),
            ("dio", {"id": "t9", "output": 0, "value": "on"}, "0 or 1"),
            ("dio", {"id": "t10", "output": 0, "value": [1]}, "0 or 1"),
        ]
        for name, request, error in cases:
            with self.subTest(request=request):
                reply = self.command(name, request)
                self.assertFalse(reply["ok"], reply)
                self.assertIn(error, reply["error"])
        self.assertEqual({"ao": mbpoll(self.ao_port, 4, 23, 4), "dio": mbpoll(self.dio_port, 0, 1, 8)}, before)
        self.assertIn("command for ao refused", self.gateway_log())
        # A digital output takes true/false as well as 0/1.
        for request, bit in (({"id": "b1", "output": 2, "value": True}, 1), ({"id": "b2", "output": 2, "value": 0}, 0),
                             ({"id": "b3", "output": 2, "value": 1}, 1), ({"id": "b4", "output": 2, "value": False}, 0)):
            with self.subTest(request=request):
                self.assertTrue(self.command("dio", request)["ok"])
                self.assertEqual(mbpoll(self.dio_port, 0, 3, 1), [bit])

    def test_an_output_range_without_a_channel_sets_every_output(self):
        # Holding register 10 holds the four outputs' range codes, channel c in bits 4c-4c+3
        # (0 to +10 V is 0, +/-10 V 1, 0 to 20 mA 2); mbpoll shows it signed.
        self.assertEqual(mbpoll(self.ao_port, 4, 10, 1), [0x0000])
        self.assertTrue(self.command("ao", {"id": "r", "range": 1})["ok"])
        self.assertEqual(mbpoll(self.ao_port, 4, 10, 1), [0x1111])
        self.assertTrue(self.command("ao", {"id": "r", "range": 2, "channel": 3})["ok"])
        self.assertEqual(mbpoll(self.ao_port, 4, 10, 1), [0x2111])
        since = time.monotonic()
        state = self.mqtt.wait_payload("tarvix/ao/state", since=since)
        self.assertEqual([c["range"] for c in state["channels"]], ["+/-10 V"] * 3 + ["0 to 20 mA"])

    def test_a_command_for_a_module_nobody_serves_is_answered(self):
        reply = self.command("nosuch", {"id": "u", "output": 0, "value": 1})
        self.assertEqual(reply, {"v": 2, "id": "u", "ok": False, "error": "unknown module nosuch"})
        # A name no module may have is not answered: its reply topic would lie among the gateway's own.
        since = time.monotonic()
        self.mqtt.publish("tarvix/_gateway/set", {"id": "g", "range": 1})
        self.command("nosuch", {"id": "after"})
        self.assertEqual(self.mqtt.on("tarvix/_gateway/reply", since), [])


if __name__ == "__main__":
    main()
