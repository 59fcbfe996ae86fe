"""One name per channel on every face: for each model the register table's channels carry the same
names in the command-line tool's readings, the Python package's readings and listing, the gateway's
JSON state topic and its Sparkplug births. The former spellings ("DI3", "DO5", "counter 2", an analog
output module's "ch1") are still taken where a person types a name (the gateway's channel lists and
Sparkplug commands), answered under the new name and logged once a spelling."""
import json
import os
import subprocess
import sys
import time

from gateway_rig import GatewayTest, main, mbpoll, module, wait_for
from sparkplug_rig import Sparkplug, decoder_problem

GROUP, NODE = "plant1", "edge7"
# The tool and the package's environment, as the build gives them (TARVIX_PACKAGE_ before each name).
PACKAGE_ENV = {key[len("TARVIX_PACKAGE_"):]: value for key, value in os.environ.items()
               if key.startswith("TARVIX_PACKAGE_")}
TOOL = PACKAGE_ENV.get("TARVIX_TOOL", "")
PROBLEM = decoder_problem()

# Each model's channels as its register table has them: (stem, count) in reading order.
FAMILIES = {
    "7373": [("ch", 8)],
    "7362": [("ch", 8)],
    "7341": [("ch", 4)],
    "7319": [("ao", 4)],
    "7386": [("di", 14), ("do", 8), ("counter", 14)],
}


def expected_names(model):
    return [f"{stem}{n}" for stem, count in FAMILIES[model] for n in range(count)]


def sparkplug_section():
    return f'payload = "both"\n\n[sparkplug]\ngroup_id = "{GROUP}"\nedge_node_id = "{NODE}"\n'


def device(kind, name):
    return f"spBv1.0/{GROUP}/{kind}/{NODE}/{name}"


def channel_metrics(birth):
    """A device birth's channel metrics, in order: the module's own metrics are "Properties/..."."""
    return [m["name"] for m in birth["metrics"] if "name" in m and "/" not in m["name"]]


def python_names(address, model):
    """What the Python package reads and lists, in a process of its own (as a user's script would)."""
    script = ("import json, sys, tarvix\n"
              "with tarvix.connect(sys.argv[1]) as m:\n"
              "    read = [r.channel for r in m.read()]\n"
              "print(json.dumps([read, [c.name for c in tarvix.list_channels(sys.argv[2])]]))\n")
    out = subprocess.run([sys.executable, "-c", script, address, model], capture_output=True, text=True,
                         timeout=60, env={**os.environ, **PACKAGE_ENV})
    if out.returncode != 0:
        raise AssertionError(f"python: {out.stderr}")
    return json.loads(out.stdout)


def tool_names(address):
    out = subprocess.run([TOOL, "read", address, "--format", "json"], capture_output=True, text=True, timeout=60)
    if out.returncode != 0:
        raise AssertionError(f"tarvix read: {out.stderr}")
    return [json.loads(line)["channel"] for line in out.stdout.splitlines()]


class Names(GatewayTest):
    def setUp(self):
        super().setUp()
        if not TOOL:
            self.fail("TARVIX_PACKAGE_TARVIX_TOOL must name the command-line tool")
        if PROBLEM:
            self.skipTest(f"no independent Sparkplug decoder: {PROBLEM}")

    def test_every_face_names_every_channel_as_the_register_tables_list_them(self):
        ports = {model: self.start_sim(model)[1][0] for model in FAMILIES}
        spb = Sparkplug(self, self.broker_port)
        mqtt = self.recorder()
        # Two models named, the others detected: names do not depend on how the model is known.
        self.start_gateway(self.write_config(
            "".join(module(f"m{model}", port, model if model in ("7319", "7386") else "auto")
                    for model, port in ports.items()),
            gateway="interval = 0.5\n" + sparkplug_section()))
        for model, port in ports.items():
            with self.subTest(model=model):
                expected = expected_names(model)
                address = f"127.0.0.1:{port}"
                state = mqtt.wait_payload(f"tarvix/m{model}/state")
                self.assertEqual(state["v"], 2)
                self.assertEqual([c["channel"] for c in state["channels"]], expected)
                _, birth = spb.wait(device("DBIRTH", f"m{model}"))
                self.assertEqual(channel_metrics(birth), expected)
                self.assertEqual(tool_names(address), expected)
                self.assertEqual(python_names(address, model), [expected, expected])
        self.assertNotIn("deprecated", self.gateway_log())

    def test_former_spellings_are_taken_under_the_new_name_and_logged_once(self):
        _, (dio, dio_auto) = self.start_sim(7386, count=2)
        _, (ao,) = self.start_sim(7319)
        spb = Sparkplug(self, self.broker_port)
        mqtt = self.recorder()
        # "DO5" twice (a checked list and a detected model's list): one log line for the spelling.
        config = self.write_config(
            module("dio", dio, "7386", 'channels = ["counter 2", "DI3", "DO5", "di4", "counter 2"]')
            + module("dioauto", dio_auto, "auto", 'channels = ["DO5"]')
            + module("ao", ao, "7319", 'channels = ["ch1", "ao2"]'),
            gateway="interval = 0.5\n" + sparkplug_section())
        check = subprocess.run([os.environ["TARVIX_GATEWAY"], "--config", config, "--check-config"],
                               capture_output=True, text=True, timeout=60)
        self.assertEqual(check.returncode, 0, check.stderr)
        self.start_gateway(config)
        cases = [("dio", ["di3", "di4", "do5", "counter2"]), ("dioauto", ["do5"]), ("ao", ["ao1", "ao2"])]
        for name, expected in cases:
            with self.subTest(module=name):
                state = mqtt.wait_payload(f"tarvix/{name}/state")
                self.assertEqual([c["channel"] for c in state["channels"]], expected)
                _, birth = spb.wait(device("DBIRTH", name))
                self.assertEqual(channel_metrics(birth), expected)
        # Device commands by the former names, each sent twice: written, and logged once a spelling.
        now = int(time.time() * 1000)
        commands = [("dio", {"name": "DO6", "type": "Boolean", "value": True}, (0, 7), 1),
                    ("ao", {"name": "ch3", "type": "Double", "value": 2.5}, (4, 26), 2500)]
        for name, metric, (table, number), expected in commands:
            with self.subTest(command=metric["name"]):
                for _ in range(2):
                    spb.send(device("DCMD", name), {"timestamp": now, "metrics": [metric]})
                port = {"dio": dio, "ao": ao}[name]
                wait_for(lambda: mbpoll(port, table, number, 1)[0] == expected,
                         what=f"register {number} of {name} at {expected}")
        time.sleep(1.5)  # the second of each pair has been taken too
        log = self.gateway_log()
        said = {spelling: log.count(f"channel name '{spelling}' is deprecated; it is '{name}' now")
                for spelling, name in (("DI3", "di3"), ("DO5", "do5"), ("counter 2", "counter2"), ("ch1", "ao1"),
                                       ("DO6", "do6"), ("ch3", "ao3"))}
        self.assertEqual(said, {spelling: 1 for spelling in said}, log)
        for name in ("di4", "ao2"):
            self.assertNotIn(f"'{name}' is deprecated", log)
        self.assertNotIn("refused", log)


if __name__ == "__main__":
    main()
