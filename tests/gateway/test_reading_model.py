"""One reading on every face, for every input model: a channel switched off on the module and a
channel in alarm mean the same on the JSON state topic, in Sparkplug B births, on the status
page's API, in the store's history, in the command-line tool and in the Python package. The
channel is switched off through its model's disable register (holding table) by an independent
Modbus client; the alarm limits are set with the tool, as another client would."""
import json
import os
import re
import subprocess
import sys
import urllib.request

from gateway_rig import GatewayTest, main, mbwrite, module, wait_for
from sparkplug_rig import Sparkplug, decoder_problem, metrics_by_name, properties

GROUP, NODE = "plant1", "edge7"
PACKAGE_ENV = {key[len("TARVIX_PACKAGE_"):]: value for key, value in os.environ.items()
               if key.startswith("TARVIX_PACKAGE_")}
TOOL = PACKAGE_ENV.get("TARVIX_TOOL", "")
PROBLEM = decoder_problem()
QUALITY_GOOD, QUALITY_OFF = 192, 28
OFF = 1  # the channel switched off on every module

# model: (its channel-disable register in the holding table, whether it has alarm limits)
MODELS = {
    "7373": (30, False),
    "7362": (30, True),
    "7341": (22, True),
}


def tool(*args):
    out = subprocess.run([TOOL, *args], capture_output=True, text=True, timeout=60)
    if out.returncode != 0:
        raise AssertionError(f"tarvix {' '.join(args)}: {out.stdout} {out.stderr}")
    return out.stdout


def tool_values(address):
    return {r["channel"]: r["value"] for r in map(json.loads, tool("read", address, "--format", "json").splitlines())}


def python_values(address):
    script = ("import json, sys, tarvix\n"
              "with tarvix.connect(sys.argv[1]) as m:\n"
              "    print(json.dumps({r.channel: r.value for r in m.read()}))\n")
    out = subprocess.run([sys.executable, "-c", script, address], capture_output=True, text=True, timeout=60,
                         env={**os.environ, **PACKAGE_ENV})
    if out.returncode != 0:
        raise AssertionError(f"python: {out.stderr}")
    return json.loads(out.stdout)


def limits_around(values):
    """ch0 above both of its limits (high), ch2 below both (low), ch3 with equal limits (none)."""
    return [(0, values["ch0"] - 2, values["ch0"] - 1, "high"), (2, values["ch2"] + 1, values["ch2"] + 2, "low"),
            (3, values["ch3"], values["ch3"], None)]


class ReadingModel(GatewayTest):
    def setUp(self):
        super().setUp()
        if not TOOL:
            self.fail("TARVIX_PACKAGE_TARVIX_TOOL must name the command-line tool")
        if PROBLEM:
            self.skipTest(f"no independent Sparkplug decoder: {PROBLEM}")

    def page(self, path):
        with urllib.request.urlopen(self.base + path, timeout=30) as response:
            return json.loads(response.read())

    def test_a_switched_off_channel_and_alarms_read_alike_on_every_face(self):
        ports, alarms = {}, {}
        for model, (register, has_limits) in MODELS.items():
            _, (port,) = self.start_sim(model)
            ports[model] = port
            address = f"127.0.0.1:{port}"
            mbwrite(port, 4, register, 1 << OFF)
            alarms[model] = {}
            if has_limits:
                for channel, first, second, alarm in limits_around(tool_values(address)):
                    tool("alarm", address, str(channel), f"{first:.3f}", f"{second:.3f}")
                    alarms[model][f"ch{channel}"] = alarm
        spb = Sparkplug(self, self.broker_port)
        mqtt = self.recorder()
        self.start_gateway(self.write_config(
            "".join(module(f"m{model}", port) for model, port in ports.items()),
            gateway=f'interval = 0.5\npayload = "both"\n\n[sparkplug]\ngroup_id = "{GROUP}"\nedge_node_id = "{NODE}"\n'),
            "--http-port", "0")
        self.base = wait_for(lambda: re.search(r"status page on (http://\S+)/", self.gateway_output()),
                             what="the status page's address").group(1)
        off = f"ch{OFF}"
        for model, port in ports.items():
            name = f"m{model}"
            address = f"127.0.0.1:{port}"
            with self.subTest(model=model, face="json"):
                state = mqtt.wait_payload(f"tarvix/{name}/state")
                channels = {c["channel"]: c for c in state["channels"]}
                self.assertIsNone(channels[off]["value"])
                self.assertEqual(channels[off]["quality"], "disabled")
                self.assertNotIn("alarm", channels[off])
                for channel, c in channels.items():
                    if channel != off:
                        self.assertEqual(c["quality"], "good", channel)
                        self.assertIsInstance(c["value"], float, channel)
                    self.assertEqual(c.get("alarm"), alarms[model].get(channel), channel)
            with self.subTest(model=model, face="sparkplug"):
                _, birth = spb.wait(f"spBv1.0/{GROUP}/DBIRTH/{NODE}/{name}")
                metrics = metrics_by_name(birth)
                self.assertIsNone(metrics[off]["value"], "is_null")
                self.assertEqual(properties(metrics[off])["Quality"], QUALITY_OFF)
                for channel, alarm in alarms[model].items():
                    self.assertEqual(properties(metrics[channel])["Quality"], QUALITY_GOOD, channel)
                    self.assertEqual(properties(metrics[channel]).get("alarm"), alarm, channel)
            with self.subTest(model=model, face="page"):
                rows = {c[0]: c for c in self.page(f"/api/module/{name}")["channels"]}
                self.assertIsNone(rows[off][1])
                self.assertEqual(rows[off][4], "disabled")
                for channel, alarm in alarms[model].items():
                    self.assertEqual(rows[channel][4], "good", channel)
                    self.assertEqual(rows[channel][5], alarm or "", channel)
            with self.subTest(model=model, face="store"):
                points = wait_for(lambda: (lambda p: p if len(p) >= 2 else None)(
                    self.page(f"/api/module/{name}/history?channel={off}")["channels"][0]["points"]),
                    30, f"two stored readings of {name}")
                self.assertEqual({value for _, value in points}, {None}, "no number stored for a channel off")
            with self.subTest(model=model, face="tool and python"):
                self.assertIsNone(tool_values(address)[off])
                self.assertIsNone(python_values(address)[off])


if __name__ == "__main__":
    main()
