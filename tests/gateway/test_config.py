"""The configuration: strict checking with file, line and key; the contract's example taken
as written; --shard splitting a plant; SIGHUP adding and removing modules."""
import json
import os
import re
import shlex
import signal
import subprocess
import time
import tomllib

from gateway_rig import GATEWAY, GatewayTest, main, module, wait_for

CONTRACT_EXAMPLE = '''[broker]
host = "127.0.0.1"
port = 1883

[gateway]
prefix = "tarvix"
instance = "gw1"
interval = 1.0            # seconds; the default for every module

[[module]]
name = "boiler"
address = "127.0.0.1:5020"
model = "auto"            # or "7373" etc.: another model answering is reported as `wrong model`

[[module]]
name = "line{n}"          # {n} counts from 0 over the range
address = "127.0.0.1:20000-20019"
'''

HEAD = '[broker]\nport = 1883\n\n[gateway]\ninterval = 1.0\n\n'
GOOD = '[[module]]\nname = "a"\naddress = "127.0.0.1:5020"\n\n'

# (body after HEAD, line of the fault, key named); None: the message names no key.
FAULTS = [
    (GOOD + '[[module]]\nname = "b"\naddress = "127.0.0.1:5021"\nspeed = 3\n', 14, "module[1].speed"),
    ('[brokr]\nport = 1\n' + GOOD, 7, "brokr"),
    (GOOD + '[[module]]\nname = "a"\naddress = "127.0.0.1:5021"\n', 12, "module[1].name"),
    (GOOD + '[[module]]\nname = "a{n}"\naddress = "127.0.0.1:6000-6001"\n\n[[module]]\nname = "a1"\n'
     'address = "127.0.0.1:5021"\n', 16, "module[2].name"),
    ('[[module]]\nname = "a"\naddress = "127.0.0.1:99999"\n', 9, "module[0].address"),
    ('[[module]]\nname = "a"\naddress = "localhost:502"\n', 9, "module[0].address"),
    ('[[module]]\nname = "a"\naddress = "127.0.0.01:502"\n', 9, "module[0].address"),
    ('[[module]]\nname = "a"\naddress = "127.0.0.1"\n', 9, "module[0].address"),
    ('[[module]]\nname = "a"\naddress = "127.0.0.1:600-500"\n', 9, "module[0].address"),
    ('[[module]]\nname = "a"\naddress = "127.0.0.1:600-601"\n', 8, "module[0].name"),
    ('[[module]]\nname = "a"\naddress = "127.0.0.1:502"\ninterval = 0\n', 10, "module[0].interval"),
    ('[[module]]\nname = "a"\naddress = "127.0.0.1:502"\ninterval = -1.5\n', 10, "module[0].interval"),
    ('[[module]]\nname = "a"\naddress = "127.0.0.1:502"\ninterval = "fast"\n', 10, "module[0].interval"),
    ('[[module]]\nname = "a"\naddress = "127.0.0.1:502"\nmodel = "78"\n', 10, "module[0].model"),
    ('[[module]]\nname = "a/b"\naddress = "127.0.0.1:502"\n', 8, "module[0].name"),
    ('[[module]]\nname = "a"\n', 7, "module[0].address"),
    ('[[module]]\nname = "a"\naddress = 127.0.0.1\n', 9, None),
]


# What would pass the types but fail at run time: (body after HEAD, line, key named, text).
RUN_TIME_FAULTS = [
    ('[[module]]\nname = "a"\naddress = "127.0.0.1:502"\nmodel = "9999"\n', 10, "module[0].model",
     "not in the catalog"),
    ('[[module]]\nname = "a"\naddress = "127.0.0.1:502"\nmodel = "7319"\nchannels = ["ao0", "ao4"]\n', 11,
     "module[0].channels", "no channel 'ao4' (it has ao0 to ao3)"),
    ('[[module]]\nname = "a"\naddress = "127.0.0.1:502"\nmodel = "7386"\nchannels = ["di13", "ch0"]\n', 11,
     "module[0].channels", "no channel 'ch0' (it has di0 to counter13)"),
    ('[[module]]\nname = "a"\naddress = "127.0.0.1:502"\nmodel = "7386"\nchannels = ["counter14"]\n', 11,
     "module[0].channels", "no channel 'counter14'"),
    ('[[module]]\nname = "a"\naddress = "127.0.0.1:502"\nmodel = "7373"\nchannels = ["ao0"]\n', 11,
     "module[0].channels", "no channel 'ao0' (it has ch0 to ch7)"),
    (GOOD + '[[module]]\nname = "b"\naddress = "127.0.0.1:5020"\n', 13, "module[1].address",
     "already module 'a'"),
]
# Broker sections, with a file "present.txt" next to the configuration: (section, line, key, text).
BROKER_FAULTS = [
    ('ca_file = "/nonexistent/ca.pem"\n', 3, "broker.ca_file", "no readable file"),
    ('username = "u"\npassword_file = "missing.txt"\n', 4, "broker.password_file", "no readable file"),
    ('password_file = "present.txt"\n', 3, "broker.password_file", "needs broker.username"),
    ('username = "u"\npassword_file = "."\n', 4, "broker.password_file", "no readable file"),
    ('reconnect_max = 0\n', 3, "broker.reconnect_max", "must be 1 to 3600"),
]


def run(*args, cwd=None):
    return subprocess.run([GATEWAY, *args], capture_output=True, text=True, timeout=60, cwd=cwd)


SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
MAN_PAGE = os.path.join(SOURCE, "gateway", "tarvix-gateway.1")
# The configuration reference, and the configuration the Debian package installs in /etc.
REFERENCE = os.path.join(SOURCE, "gateway", "tarvix-gateway.toml.5")
PACKAGED = os.path.join(SOURCE, "packaging", "gateway.toml")
# A key's entry in the reference: .BR key[ ", " key] " (type[, A to B]; default D|required)"
KEY_SPEC = re.compile(r"^(?P<type>[a-z ]+?)(?:, (?P<low>[\d.]+) to (?P<high>[\d.]+))?; "
                      r"(?:default (?P<default>.+)|required)$")
TOML_TYPES = {"string": (str,), "integer": (int,), "number": (int, float), "boolean": (bool,)}


def reference_keys():
    """(section, key, spec match) for every key the reference documents; section "module" for [[module]]."""
    with open(REFERENCE) as f:
        lines = f.read().splitlines()
    section, keys = None, []
    for previous, line in zip(lines, lines[1:]):
        if line.startswith(".SS "):
            section = line[4:].strip("[]")
        elif previous == ".TP" and line.startswith(".BR ") and section is not None:
            words = [word.replace("\\(dq", '"').replace("\\-", "-")
                     for word in shlex.split(re.sub(r"\\f[IPBR]", "", line[4:]))]
            spec = KEY_SPEC.match(words[-1].strip().removeprefix("(").removesuffix(")"))
            assert spec, "an entry of the reference that reads no type: " + line
            keys += [(section, key, spec) for key in words[:-1:2]]
    return keys


def reference_example():
    with open(REFERENCE) as f:
        page = f.read()
    example = page[page.index(".SH EXAMPLE"):page.index(".SH FILES")]
    return example[example.index(".nf\n") + 4:example.index(".fi\n")]


def beyond(limit, type_name, direction):
    """A value just past a documented limit, in the key's type."""
    if type_name == "integer":
        return str(int(limit) + direction)
    step = max(abs(float(limit)) * 0.01, 0.001)
    return repr(float(limit) + direction * step)


class Configuration(GatewayTest):
    def test_usage_and_man_page(self):
        result = run("--help")
        self.assertEqual(result.returncode, 0)
        options = re.findall(r"--[a-z-]+", result.stdout)
        page = subprocess.run(["man", "--warnings", "-l", MAN_PAGE], capture_output=True, text=True, timeout=60,
                              env=dict(os.environ, MANWIDTH="200"))
        self.assertEqual(page.stderr, "")
        for option in set(options) - {"--help", "--version"}:
            self.assertIn(option, page.stdout.replace("\u2010", "-"), "the man page describes " + option)
        for args, text in ((["--config"], "missing value"), (["--shard", "3/2", "--config", "x"], "--shard"),
                           (["--bogus"], "unknown option"), ([], "missing --config")):
            result = run(*args)
            self.assertEqual(result.returncode, 2, args)
            self.assertIn(text, result.stderr)

    def test_a_fault_names_file_line_and_key(self):
        for index, (body, line, key) in enumerate(FAULTS):
            with self.subTest(case=index, key=key):
                path = os.path.join(self.dir, f"fault{index}.toml")
                with open(path, "w") as f:
                    f.write(HEAD + body)
                for args in (["--check-config"], []):
                    result = run("--config", path, *args)
                    self.assertEqual(result.returncode, 2, result.stderr)
                    self.assertIn(f"{path}:{line}: ", result.stderr)
                    if key is not None:
                        self.assertIn(f"key '{key}'", result.stderr)
                    self.assertEqual(result.stdout, "")
        # A fault in the gateway section names its key too.
        path = os.path.join(self.dir, "gateway.toml")
        with open(path, "w") as f:
            f.write('[gateway]\nprefix = "tarvix"\ninterva = 2\n')
        result = run("--config", path, "--check-config")
        self.assertEqual((result.returncode, f"{path}:3: key 'gateway.interva': unknown key" in result.stderr),
                         (2, True), result.stderr)

    def test_what_would_fail_at_run_time_is_refused_at_load(self):
        with open(os.path.join(self.dir, "present.txt"), "w") as f:
            f.write("secret\n")
        cases = [(HEAD + body, line, key, text) for body, line, key, text in RUN_TIME_FAULTS]
        cases += [('[broker]\nport = 1883\n' + section + '\n' + GOOD, line, key, text)
                  for section, line, key, text in BROKER_FAULTS]
        for index, (content, line, key, text) in enumerate(cases):
            with self.subTest(key=key, text=text):
                path = os.path.join(self.dir, f"runtime{index}.toml")
                with open(path, "w") as f:
                    f.write(content)
                for args in (["--check-config"], []):
                    # From another working directory: relative files are the configuration's neighbours.
                    result = run("--config", path, *args, cwd="/")
                    self.assertEqual(result.returncode, 2, result.stderr)
                    self.assertIn(f"{path}:{line}: key '{key}': ", result.stderr)
                    self.assertIn(text, result.stderr)
        # The same relative file that exists is found next to the configuration.
        path = os.path.join(self.dir, "relative.toml")
        with open(path, "w") as f:
            f.write('[broker]\nusername = "u"\npassword_file = "present.txt"\n\n' + GOOD)
        result = run("--config", path, "--check-config", cwd="/")
        self.assertEqual(result.returncode, 0, result.stderr)
        # A folder as the configuration, and a listen address that is none.
        for args, text in ((["--config", self.dir, "--check-config"], "not a regular file"),
                           (["--config", self.dir], "not a regular file"),
                           (["--config", path, "--metrics-port", "0", "--metrics-bind", "1.2.3"], "--metrics-bind"),
                           (["--config", path, "--log-level", "loud"], "--log-level")):
            with self.subTest(args=args):
                result = run(*args)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(text, result.stderr)

    def test_the_reference_page_states_what_the_gateway_takes(self):
        page = subprocess.run(["man", "--warnings", "-l", REFERENCE], capture_output=True, text=True, timeout=60,
                              env=dict(os.environ, MANWIDTH="100"))
        self.assertEqual((page.returncode, page.stderr), (0, ""))
        keys = reference_keys()
        self.assertIn(("broker", "port"), [(section, key) for section, key, _ in keys])
        for section, key, spec in keys:
            # Each documented default and limit is taken; a value past a limit is refused naming the key.
            cases = []
            default = spec["default"]
            try:
                literal = tomllib.loads(f"v = {default}")["v"] if default else None
            except tomllib.TOMLDecodeError:
                literal = None  # "none", "the instance", "[gateway] interval": no value to write
            if literal is not None:
                self.assertIsInstance(literal, TOML_TYPES[spec["type"]], f"{section}.{key}'s default {default}")
                cases.append((default, True))
            if spec["low"] is not None:
                cases += [(spec["low"], True), (spec["high"], True),
                          (beyond(spec["low"], spec["type"], -1), False), (beyond(spec["high"], spec["type"], 1), False)]
            for value, taken in cases:
                with self.subTest(section=section, key=key, value=value):
                    if section == "module":
                        body, named = f'[[module]]\nname = "m"\naddress = "127.0.0.1:5020"\n{key} = {value}\n', \
                            f"module[0].{key}"
                    else:
                        body, named = f"[{section}]\n{key} = {value}\n", f"{section}.{key}"
                    path = os.path.join(self.dir, "reference.toml")
                    with open(path, "w") as f:
                        f.write(body)
                    result = run("--config", path, "--check-config")
                    if section == "homeassistant" and f"key '{section}': unknown key" in result.stderr:
                        continue  # as the reference says of a gateway from before the section
                    if taken:
                        self.assertEqual(result.returncode, 0, result.stderr)
                    else:
                        self.assertEqual(result.returncode, 2, result.stdout)
                        self.assertIn(f"key '{named}': ", result.stderr)

    def test_the_reference_example_and_the_packaged_configuration_check(self):
        with open(PACKAGED) as f:
            packaged = f.read()
        # (what, file, modules): the packaged file names none, so that the service starts nothing.
        for what, text, modules in (("the reference's example", reference_example(), 22),
                                    ("the configuration installed in /etc", packaged, 0)):
            with self.subTest(what=what):
                path = os.path.join(self.dir, "checked.toml")
                with open(path, "w") as f:
                    f.write(text)
                result = run("--config", path, "--check-config")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn(f": ok, {modules} modules", result.stdout)

    def test_channel_names_checked_at_load_are_those_the_readings_carry(self):
        models = (7373, 7362, 7341, 7319, 7386)
        ports = {model: self.start_sim(model)[1][0] for model in models}
        mqtt = self.recorder()
        self.start_gateway(self.write_config("".join(module(f"m{model}", port) for model, port in ports.items())))
        entries = ""
        for model, port in ports.items():
            names = [c["channel"] for c in mqtt.wait_payload(f"tarvix/m{model}/state")["channels"]]
            entries += module(f"m{model}", port, str(model), "channels = " + json.dumps(names))
        path = self.write_config(entries, name="named.toml")
        result = run("--config", path, "--check-config")
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_the_contract_example_is_taken_as_written(self):
        path = os.path.join(self.dir, "example.toml")
        with open(path, "w") as f:
            f.write(CONTRACT_EXAMPLE)
        result = run("--config", path, "--check-config")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("21 modules", result.stdout)
        shares = [run("--config", path, "--check-config", "--shard", f"{i}/3") for i in (1, 2, 3)]
        counts = [int(r.stdout.split(", ")[2].split()[0]) for r in shares]
        self.assertEqual(sum(counts), 21)

    def test_shards_split_the_plant_with_no_overlap_and_no_gap(self):
        _, ports = self.start_sim(7362, count=30)
        names = [f"m{i}" for i in range(30)]
        config = self.write_config("".join(module(n, p) for n, p in zip(names, ports)))
        mqtt = self.recorder()
        for i in (1, 2, 3):
            self.start_gateway(config, "--shard", f"{i}/3", name=f"gw{i}")
        lists = [mqtt.wait_payload(f"tarvix/_gateway/gw1-{i}", lambda p: p["state"] == "online")["modules"]
                 for i in (1, 2, 3)]
        served = [name for share in lists for name in share]
        self.assertEqual(sorted(served), sorted(names))  # every module once: no gap, no overlap
        self.assertTrue(all(lists), lists)
        for name in names:
            mqtt.wait_payload(f"tarvix/{name}/state")
        # Only the instance that lists a module answers its commands.
        since = time.monotonic()
        mqtt.publish("tarvix/m0/set", {"id": "x", "range": 99999})
        mqtt.wait_payload("tarvix/m0/reply", since=since)
        time.sleep(1.0)
        self.assertEqual(len(mqtt.on("tarvix/m0/reply", since)), 1)
        # A name nobody serves is answered once, by the instance whose share it falls in.
        since = time.monotonic()
        mqtt.publish("tarvix/ghost/set", {"id": "g", "range": 1})
        reply = mqtt.wait_payload("tarvix/ghost/reply", since=since)
        self.assertEqual(reply["error"], "unknown module ghost")
        time.sleep(1.0)
        self.assertEqual(len(mqtt.on("tarvix/ghost/reply", since)), 1)

    def test_sighup_adds_and_removes_modules_without_a_gap_in_the_others(self):
        _, ports = self.start_sim(7373, count=3)
        interval = 1.0
        config = self.write_config(module("a", ports[0]) + module("b", ports[1]), gateway=f"interval = {interval}")
        mqtt = self.recorder()
        gateway = self.start_gateway(config)
        for name in ("a", "b"):
            mqtt.wait_payload(f"tarvix/{name}/status", lambda p: p["state"] == "online")

        # A faulty file is refused and changes nothing.
        with open(config) as f:
            good = f.read()
        with open(config, "w") as f:
            f.write(good + "[[module]]\nname = \"c\"\naddress = \"nowhere\"\n")
        gateway.send_signal(signal.SIGHUP)
        wait_for(lambda: "reload refused" in self.gateway_log(), what="the refusal in the log")
        self.assertIn(f"{config}:", self.gateway_log())

        self.write_config(module("a", ports[0]) + module("c", ports[2]), gateway=f"interval = {interval}")
        reloaded = time.monotonic()
        gateway.send_signal(signal.SIGHUP)
        mqtt.wait_payload("tarvix/c/status", lambda p: p["state"] == "online", reloaded)
        wait_for(lambda: any(m[2] == b"" for m in mqtt.on("tarvix/b/status", reloaded)),
                 what="b's retained status cleared")
        listing = mqtt.wait_payload("tarvix/_gateway/gw1", lambda p: p.get("modules") == ["a", "c"], reloaded)
        self.assertEqual(listing["state"], "online")
        time.sleep(3 * interval)
        now = time.monotonic()
        times = [m[0] for m in mqtt.on("tarvix/a/state", reloaded - 2 * interval)] + [now]
        gaps = [b - t for t, b in zip(times, times[1:])]
        self.assertLessEqual(max(gaps), 2 * interval + 2.0, "a's polls went on through the reload")
        self.assertEqual(mqtt.on("tarvix/b/state", reloaded + 2.0), [], "b stopped")
        self.assertIsNone(gateway.poll())


if __name__ == "__main__":
    main()
