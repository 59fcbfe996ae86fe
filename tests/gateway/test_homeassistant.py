"""Home Assistant discovery: with [homeassistant] on, every channel of every module gets one retained
config under the discovery prefix. The test does what Home Assistant does with them: it renders
their Jinja templates (Debian's jinja2, in a sandbox as Home Assistant renders them) on the JSON
state and status messages, and publishes rendered command templates on their command topics. The
values they give are compared with the command-line tool's own reading of the simulator."""
import json
import os
import signal
import subprocess
import time

from jinja2.sandbox import ImmutableSandboxedEnvironment

from gateway_rig import GatewayTest, main, module, wait_for

TOOL = os.environ.get("TARVIX_TOOL", "")
INTERVAL = 0.5
NODE = "gw1"  # the instance, already in Home Assistant's letters
# Each model's channels as its register table has them: (stem, count, component).
FAMILIES = {
    "7373": [("ch", 8, "sensor")],
    "7319": [("ao", 4, "number")],
    "7386": [("di", 14, "binary_sensor"), ("do", 8, "switch"), ("counter", 14, "sensor")],
}
# The register tables' units and what Home Assistant is told they measure.
DEVICE_CLASSES = {"°C": "temperature", "V": "voltage", "mV": "voltage", "mA": "current"}
# The 7319's power-on range: 0 to +10 V on every output.
AO_SPAN = (0.0, 10.0)

JINJA = ImmutableSandboxedEnvironment()


def render(template, **variables):
    return JINJA.from_string(template).render(**variables)


def ha_section(prefix=None):
    lines = "[homeassistant]\nenabled = true\n"
    if prefix:
        lines += f'discovery_prefix = "{prefix}"\n'
    return lines


def expected(model, name, prefix="homeassistant"):
    """{config topic: channel name} of a module of `model` named `name`."""
    return {f"{prefix}/{component}/{NODE}/{name}_{stem}{n}/config": f"{stem}{n}"
            for stem, count, component in FAMILIES[model] for n in range(count)}


def tool_read(port):
    """{channel: (value, unit)} as the command-line tool reads the module."""
    out = subprocess.run([TOOL, "read", f"127.0.0.1:{port}", "--format", "json"], capture_output=True, text=True,
                         timeout=60)
    if out.returncode != 0:
        raise AssertionError(f"tarvix read: {out.stdout} {out.stderr}")
    lines = [json.loads(line) for line in out.stdout.splitlines()]
    return {r["channel"]: (r["value"], r["unit"]) for r in lines}


class HomeAssistant(GatewayTest):
    def setUp(self):
        super().setUp()
        if not TOOL:
            self.fail("TARVIX_TOOL must name the command-line tool")
        self.mqtt = self.recorder()

    def start(self, modules, prefix=None):
        self.ha = self.recorder(f"{prefix or 'homeassistant'}/#")
        self.config = self.write_config(modules, gateway=f"interval = {INTERVAL}\n\n" + ha_section(prefix))
        self.start_gateway(self.config)

    def configs(self, topics, since=0.0):
        """{topic: config} once every topic has a config published since then (the latest of each)."""
        def all_there():
            found = {t: self.ha.payloads(t, since) for t in topics}
            return {t: p[-1] for t, p in found.items()} if all(found.values()) else None
        return wait_for(all_there, 30, f"{len(topics)} configs")

    def state(self, name, since=0.0):
        return self.mqtt.wait_payload(f"tarvix/{name}/state", since=since)

    def test_one_config_per_channel_whose_templates_give_the_tools_readings(self):
        ports = {}
        for model, name in (("7373", "tc"), ("7386", "dio"), ("7319", "ao")):
            _, (ports[name],) = self.start_sim(model)
        self.start(module("tc", ports["tc"]) + module("dio", ports["dio"]) + module("ao", ports["ao"]))
        wanted = {**expected("7373", "tc"), **expected("7386", "dio"), **expected("7319", "ao")}
        configs = self.configs(wanted)
        # Nothing else: one config per channel.
        time.sleep(2 * INTERVAL)
        published = {m[1] for m in self.ha.on_all() if m[2]}
        self.assertEqual(published, set(wanted))
        self.assertEqual(len({c["unique_id"] for c in configs.values()}), len(wanted))
        for model, name in (("7373", "tc"), ("7386", "dio"), ("7319", "ao")):
            mine = [configs[t] for t in expected(model, name)]
            with self.subTest(module=name, what="device"):
                devices = {json.dumps(c["device"], sort_keys=True) for c in mine}
                self.assertEqual(len(devices), 1)  # one device groups the module's entities
                device = mine[0]["device"]
                self.assertEqual(device["model"], model)
                self.assertEqual(device["name"], name)
                self.assertEqual(device["connections"], [["ip", f"127.0.0.1:{ports[name]}"]])
                self.assertTrue(device["sw_version"])
            state = self.state(name)
            read = tool_read(ports[name])
            for topic, channel in expected(model, name).items():
                config = configs[topic]
                with self.subTest(module=name, channel=channel):
                    self.assertEqual(config["name"], channel)
                    self.assertEqual(config["state_topic"], f"tarvix/{name}/state")
                    self.assertEqual([a["topic"] for a in config["availability"]],
                                     [f"tarvix/_gateway/{NODE}", f"tarvix/{name}/status"])
                    self.assertEqual(config["availability_mode"], "all")
                    value, unit = read[channel]
                    shown = render(config["value_template"], value_json=state)
                    component = topic.split("/")[1]
                    if component in ("binary_sensor", "switch"):
                        on = config.get("state_on", config.get("payload_on"))
                        off = config.get("state_off", config.get("payload_off"))
                        self.assertEqual(shown, on if value else off)
                    else:
                        # The tool prints three decimals; the state carries the module's own number.
                        self.assertAlmostEqual(float(shown), value, places=3)
                        self.assertEqual(config.get("unit_of_measurement"), unit or None)
                        self.assertEqual(config.get("device_class"), DEVICE_CLASSES.get(unit))
                    if channel.startswith("counter"):
                        self.assertEqual(config["state_class"], "total_increasing")
                    if component == "number":
                        self.assertEqual((config["min"], config["max"]), AO_SPAN)

    def test_a_channel_without_a_good_value_shows_none_and_a_dead_module_goes_unavailable(self):
        sim, (port,) = self.start_sim(7373)
        self.start(module("tc", port))
        configs = self.configs(expected("7373", "tc"))
        ch3 = configs[f"homeassistant/sensor/{NODE}/tc_ch3/config"]
        # Switched off on the module: the template gives Home Assistant's None, no number.
        out = subprocess.run([TOOL, "channel", f"127.0.0.1:{port}", "3", "off"], capture_output=True, text=True,
                             timeout=60)
        self.assertEqual(out.returncode, 0, out.stderr)
        since = time.monotonic()
        state = self.mqtt.wait_payload("tarvix/tc/state", lambda s: s["channels"][3]["quality"] == "disabled",
                                       since=since)
        self.assertEqual(render(ch3["value_template"], value_json=state), "None")
        # A state without the channel (a deadband left it out) keeps what the entity shows.
        partial = {**state, "channels": [c for c in state["channels"] if c["channel"] != "ch3"]}
        self.assertEqual(render(ch3["value_template"], value_json=partial, this={"state": "21.5"}), "21.5")
        self.assertEqual(render(ch3["value_template"], value_json=partial, this={"state": "unknown"}), "None")

        def available(config):
            said = []
            for a in config["availability"]:
                payload = self.mqtt.last(a["topic"])
                said.append(render(a["value_template"], value_json=payload) == a["payload_available"])
            return said
        self.assertEqual(available(ch3), [True, True])
        sim.kill()
        sim.wait()
        self.mqtt.wait_payload("tarvix/tc/status", lambda s: s["state"] == "offline")
        # The gateway is up, the module is not: with "all", Home Assistant shows it unavailable.
        self.assertEqual(available(ch3), [True, False])

    def test_a_switch_and_a_number_driven_through_their_command_topics(self):
        _, (dio,) = self.start_sim(7386)
        _, (ao,) = self.start_sim(7319)
        self.start(module("dio", dio) + module("ao", ao))
        configs = self.configs({**expected("7386", "dio"), **expected("7319", "ao")})
        switch = configs[f"homeassistant/switch/{NODE}/dio_do3/config"]
        number = configs[f"homeassistant/number/{NODE}/ao_ao1/config"]

        def command(config, value):
            """What Home Assistant publishes for `value`; the reply to it."""
            since = time.monotonic()
            self.mqtt.publish(config["command_topic"], render(config["command_template"], value=value))
            module_name = config["command_topic"].split("/")[1]
            return self.mqtt.wait_payload(f"tarvix/{module_name}/reply", since=since)

        for payload, wanted in (("payload_on", 1), ("payload_off", 0)):
            with self.subTest(switch=payload):
                reply = command(switch, switch[payload])
                self.assertTrue(reply["ok"], reply)
                self.assertEqual(tool_read(dio)["do3"][0], wanted)
                since = time.monotonic()
                state = self.mqtt.wait_payload(
                    "tarvix/dio/state", lambda s: {c["channel"]: c["value"] for c in s["channels"]}["do3"] == wanted,
                    since=since)
                self.assertEqual(render(switch["value_template"], value_json=state),
                                 switch["state_on"] if wanted else switch["state_off"])
        reply = command(number, 5.25)
        self.assertTrue(reply["ok"], reply)
        self.assertAlmostEqual(tool_read(ao)["ao1"][0], 5.25, places=2)
        # Beyond the span the number was given: refused by the set path's own check, nothing written.
        reply = command(number, number["max"] + 1)
        self.assertFalse(reply["ok"], reply)
        self.assertIn("outside the range in force of ao1", reply["error"])
        self.assertAlmostEqual(tool_read(ao)["ao1"][0], 5.25, places=2)

    def test_home_assistants_announcement_brings_the_configs_again(self):
        _, (port,) = self.start_sim(7373)
        self.start(module("tc", port), prefix="site1/ha")
        wanted = expected("7373", "tc", "site1/ha")
        self.configs(wanted)
        for payload, again in (("offline", False), ("online", True)):
            with self.subTest(payload=payload):
                since = time.monotonic()
                self.ha.publish("site1/ha/status", payload)
                if again:
                    self.configs(wanted, since=since)
                else:
                    time.sleep(2.0)
                    self.assertEqual([m[1] for m in self.ha.on_all() if m[0] >= since and m[1] in wanted], [])

    def test_a_reload_removing_a_module_empties_its_configs(self):
        _, (tc,) = self.start_sim(7373)
        _, (dio,) = self.start_sim(7386)
        self.start(module("tc", tc) + module("dio", dio))
        gone = expected("7386", "dio")
        self.configs({**expected("7373", "tc"), **gone})
        since = time.monotonic()
        self.write_config(module("tc", tc), gateway=f"interval = {INTERVAL}\n\n" + ha_section())
        self.gateways[0].send_signal(signal.SIGHUP)

        def emptied():
            return all(any(m[2] == b"" for m in self.ha.on(t, since)) for t in gone)
        wait_for(emptied, 30, "empty payloads on the removed module's configs")
        # The broker keeps nothing of it: a client arriving now sees only the other module's configs.
        late = self.recorder("homeassistant/#")
        wanted = set(expected("7373", "tc"))
        wait_for(lambda: {m[1] for m in late.on_all() if m[2]} == wanted, 20, "the retained configs")
        time.sleep(1.0)
        self.assertEqual({m[1] for m in late.on_all()}, wanted)


if __name__ == "__main__":
    main()
