"""The gateway's Sparkplug B face against a mosquitto of the test's own and simulated
modules, decoded and commanded through the published npm Sparkplug payload library:
births with every channel's name, type, unit, range, quality and alias; data by alias
matching the registers, on change only, a channel switched off as a null of a quality not
good; seq and bdSeq across wraps, reconnects, restarts and a SIGKILL; deaths and births of
modules; rebirth requests; output writes and their refusals; historical data for a primary
host that was away."""
import base64
import json
import os
import re
import signal
import subprocess
import time
import unittest

import paho.mqtt.client as mqtt

from gateway_rig import GATEWAY, TC_DISABLE_REGISTER, GatewayTest, main, mbpoll, mbwrite, module, wait_for
from sparkplug_rig import Sparkplug, decoder_problem, metrics_by_name, properties

GROUP, NODE = "plant1", "edge7"
NAMED_REFUSALS = 4  # refused metrics a log line names
BASE = f"spBv1.0/{GROUP}"
NBIRTH, NDEATH, NDATA, NCMD = (f"{BASE}/{kind}/{NODE}" for kind in ("NBIRTH", "NDEATH", "NDATA", "NCMD"))
WRITE_FUNCTIONS = re.compile(r" fc(5|6|15|16) ")
PROBLEM = decoder_problem()


def device(kind, name):
    return f"{BASE}/{kind}/{NODE}/{name}"


def sparkplug_section(extra=""):
    return f'payload = "{{payload}}"\n\n[sparkplug]\ngroup_id = "{GROUP}"\nedge_node_id = "{NODE}"\n{extra}\n'


def check_seq_runs(test, messages):
    """From each NBIRTH on, seq counts 0..255 and wraps with no gap."""
    expected = None
    for _, topic, payload in messages:
        if "CMD/" in topic:
            continue  # the test's own commands
        if topic.endswith(f"/NDEATH/{NODE}"):
            test.assertNotIn("seq", payload, "a death certificate has no seq")
            continue
        if topic == NBIRTH:
            expected = 0
        if expected is None:
            continue
        test.assertEqual(payload["seq"], expected, topic)
        expected = (expected + 1) % 256


def unknown_metrics(count):
    return [{"name": f"x{i}", "type": "Boolean", "value": True} for i in range(count)]


def refused_count(payload, alias):
    return next((m["value"] for m in payload["metrics"] if m.get("alias") == alias), None)


@unittest.skipIf(PROBLEM, f"no independent Sparkplug decoder: {PROBLEM}")
class Face(GatewayTest):
    """A thermocouple, an analog output and a digital I/O module, JSON and Sparkplug beside;
    and a module configured as another model than the one that answers."""

    payload = "both"
    sparkplug_extra = ""

    def setUp(self):
        super().setUp()
        # One address a module: the mislabelled one is a thermocouple of its own.
        _, (tc, other_tc) = self.start_sim(7373, count=2)
        _, (ao,) = self.start_sim(7319)
        _, (dio,) = self.start_sim(7386)
        self.ports = {"tc0": tc, "ao": ao, "dio": dio}
        self.config = self.write_config(
            module("tc0", tc, "7373") + module("ao", ao, "7319") + module("dio", dio)
            + module("mislabelled", other_tc, "7386"),
            gateway="interval = 0.5\n" + sparkplug_section(self.sparkplug_extra).format(payload=self.payload))
        self.spb = Sparkplug(self, self.broker_port)
        self.mqtt = self.recorder()
        self.gateway = self.start_gateway(self.config, env={"TARVIX_TRACE": "1"})

    def births(self, since=0.0):
        """The NBIRTH and each module's DBIRTH after `since`."""
        _, node = self.spb.wait(NBIRTH, since=since)
        devices = {name: self.spb.wait(device("DBIRTH", name), since=since)[1] for name in self.ports}
        return node, devices

    def test_births_define_every_channel_and_data_follows_the_registers(self):
        node, devices = self.births()
        self.assertEqual(node["seq"], 0)
        named = metrics_by_name(node)
        self.assertEqual(named["bdSeq"]["type"], "Int64")
        self.assertEqual(named["Node Control/Rebirth"]["type"], "Boolean")
        self.assertIs(named["Node Control/Rebirth"]["value"], False)
        self.assertEqual(named["Gateway/Modules online"]["type"], "UInt32")
        # (module, metric names, type, unit, range text, model)
        cases = [
            ("tc0", [f"ch{i}" for i in range(8)], "Double", "°C", "T type", "7373"),
            ("ao", [f"ao{i}" for i in range(4)], "Double", "V", "V", "7319"),
            ("dio", [f"di{i}" for i in range(14)] + [f"do{i}" for i in range(8)], "Boolean", None, None, "7386"),
        ]
        aliases = [m["alias"] for m in node["metrics"] if "alias" in m]
        for name, metric_names, kind, unit, range_text, model in cases:
            with self.subTest(module=name):
                birth = devices[name]
                named = metrics_by_name(birth)
                for metric_name in metric_names:
                    metric = named[metric_name]
                    self.assertEqual(metric["type"], kind, metric_name)
                    props = properties(metric)
                    self.assertEqual(props["Quality"], 192)
                    if unit:
                        self.assertEqual(props["engUnit"], unit)
                        self.assertIn(range_text, props["range"])
                self.assertEqual(named["Properties/model"]["value"], model)
                self.assertEqual(named["Properties/address"]["value"], f"127.0.0.1:{self.ports[name]}")
                aliases += [m["alias"] for m in birth["metrics"]]
        # The module answering another model is never born, and counted offline.
        offline_alias = metrics_by_name(node)["Gateway/Modules offline"]["alias"]

        def offline_count():
            values = [m["value"] for _, t, p in self.spb.messages() if t in (NBIRTH, NDATA)
                      for m in p["metrics"] if m.get("alias") == offline_alias]
            return values and values[-1] == 1
        wait_for(offline_count, what="one module counted offline")
        self.assertEqual(self.spb.on(device("DBIRTH", "mislabelled")), [])
        counters = [m for m in metrics_by_name(devices["dio"]).values() if m["name"].startswith("counter")]
        self.assertTrue(counters)
        self.assertTrue(all(m["type"] == "UInt32" and isinstance(m["value"], int) for m in counters))
        for m in node["metrics"]:
            self.assertIsNotNone(m["value"], m["name"])
        self.assertEqual(len(aliases), len(set(aliases)), "aliases are unique over the edge node")

        # Values through the register tables (the simulator's values are fixed).
        tc = metrics_by_name(devices["tc0"])
        for i, count in enumerate(mbpoll(self.ports["tc0"], 3, 1, 8)):
            self.assertAlmostEqual(tc[f"ch{i}"]["value"], count / 10, places=6)
        ao = metrics_by_name(devices["ao"])
        for i, count in enumerate(mbpoll(self.ports["ao"], 4, 23, 4)):
            self.assertAlmostEqual(ao[f"ao{i}"]["value"], count / 1000, places=6)
        dio = metrics_by_name(devices["dio"])
        for i, bit in enumerate(mbpoll(self.ports["dio"], 1, 1, 14)):
            self.assertIs(dio[f"di{i}"]["value"], bool(bit))
        for i, bit in enumerate(mbpoll(self.ports["dio"], 0, 1, 8)):
            self.assertIs(dio[f"do{i}"]["value"], bool(bit))

        # Data goes by alias alone, with the poll's time, for what changed alone: channel 1
        # switched off on the module.
        by_name = {m["name"]: m for m in devices["tc0"]["metrics"]}
        since = time.monotonic()
        mbwrite(self.ports["tc0"], 4, TC_DISABLE_REGISTER, 1 << 1)
        _, data = self.spb.wait(device("DDATA", "tc0"), since=since)
        self.assertEqual([m["alias"] for m in data["metrics"]], [by_name["ch1"]["alias"]])
        for metric in data["metrics"]:
            self.assertNotIn("name", metric)
            self.assertIsNone(metric["value"], "is_null")
            self.assertEqual(metric["timestamp"], data["timestamp"])
            self.assertNotIn("isHistorical", metric)
        self.assertLess(abs(data["timestamp"] / 1000 - time.time()), 30)
        # The JSON topics carry on beside.
        state = self.mqtt.wait_payload("tarvix/tc0/state")
        self.assertEqual(state["channels"][0]["value"], tc["ch0"]["value"])

    def test_module_death_and_return_rebirth_request_and_seq(self):
        self.births()
        # A rebirth request: the node and every module are born again, seq from 0.
        asked = time.monotonic()
        self.spb.send(NCMD, {"timestamp": int(time.time() * 1000),
                             "metrics": [{"name": "Node Control/Rebirth", "type": "Boolean", "value": True}]})
        node, devices = self.births(since=asked)
        self.assertEqual(node["seq"], 0)
        self.assertEqual(sorted(devices), sorted(self.ports))
        # A module that stops answering dies; back, it is born again with the same aliases.
        first = {m["name"]: m["alias"] for m in devices["tc0"]["metrics"]}
        sim = self.processes[1]  # broker first, then the simulators in order
        sim.kill()
        sim.wait()
        self.spb.wait(device("DDEATH", "tc0"), since=asked, timeout=60)
        back = time.monotonic()
        self.start_sim(7373, port=self.ports["tc0"])
        _, birth = self.spb.wait(device("DBIRTH", "tc0"), since=back, timeout=60)
        self.assertEqual({m["name"]: m["alias"] for m in birth["metrics"]}, first)
        self.assertTrue(self.spb.on(NDATA, asked), "the node's counts follow the module")
        check_seq_runs(self, self.spb.messages())

    def test_device_commands_write_outputs_and_refusals_send_nothing(self):
        _, devices = self.births()
        do3 = metrics_by_name(devices["dio"])["do3"]["alias"]
        now = int(time.time() * 1000)
        # (module, metric as the command names it, (register table, number), count expected)
        cases = [
            ("ao", {"name": "ao1", "type": "Double", "value": 2.5}, (4, 24), 2500),
            ("dio", {"alias": do3, "type": "Boolean", "value": True}, (0, 4), 1),
        ]
        for name, metric, (table, number), expected in cases:
            with self.subTest(module=name, metric=metric):
                self.spb.send(device("DCMD", name), {"timestamp": now, "metrics": [metric]})
                wait_for(lambda: mbpoll(self.ports[name], table, number, 1)[0] == expected,
                         what=f"register {number} of {name} at {expected}")
        before = {name: mbpoll(self.ports[name], 4, 23, 4) if name == "ao" else mbpoll(self.ports[name], 0, 1, 8)
                  for name in ("ao", "dio")}
        log_start = len(self.gateway_log())
        refusals = [
            ("ao", {"name": "ao0", "type": "Double", "value": 50.0}),    # out of range
            ("ao", {"name": "ao9", "type": "Double", "value": 1.0}),     # no such output
            ("tc0", {"name": "ch0", "type": "Double", "value": 1.0}),    # not an output
            ("dio", {"name": "do2", "type": "String", "value": "on"}),   # not a number
            ("dio", {"name": "do1", "type": "Int32", "value": 2}),       # a digital output takes 0 or 1
            ("mislabelled", {"name": "do0", "type": "Boolean", "value": True}),  # another model answers
        ]
        for name, metric in refusals:
            self.spb.send(device("DCMD", name), {"timestamp": now, "metrics": [metric]})
        wait_for(lambda: self.gateway_log()[log_start:].count("refused") >= len(refusals),
                 what="every refusal logged")
        _, counted = self.spb.wait(NDATA, lambda p: any(m.get("value") == len(refusals) for m in p["metrics"]))
        writes = [line for line in self.gateway_log()[log_start:].splitlines() if WRITE_FUNCTIONS.search(line)]
        self.assertEqual(writes, [])
        after = {name: mbpoll(self.ports[name], 4, 23, 4) if name == "ao" else mbpoll(self.ports[name], 0, 1, 8)
                 for name in ("ao", "dio")}
        self.assertEqual(after, before)
        # A device command's outcome is the Sparkplug face's alone: no JSON reply, done or refused.
        self.assertEqual([topic for _, topic, *_ in self.mqtt.on_all() if topic.endswith("/reply")], [])
        # Bytes that are no payload, and a payload over the limit, are ignored, named in the log.
        for raw in (b"\xff\xff\xff garbage", b"\x12\x00" * 2500):
            self.spb.recorder.publish(device("DCMD", "ao"), raw)
        wait_for(lambda: self.gateway_log()[log_start:].count("4096 bytes; ignored") >= 2, what="both ignored")
        self.assertIsNone(self.gateway.poll())
        # Output 0 is as it was: no data of the analog outputs mentions it (data goes on change).
        since = time.monotonic()
        time.sleep(3)
        ao0 = metrics_by_name(devices["ao"])["ao0"]["alias"]
        self.assertEqual([m for _, _, p in self.spb.on(device("DDATA", "ao"), since) for m in p["metrics"]
                          if m["alias"] == ao0], [])
        self.assertEqual(mbpoll(self.ports["ao"], 4, 23, 1), before["ao"][:1])

    def test_one_device_command_makes_one_refusal_line_and_one_count_update(self):
        node, devices = self.births()
        refused_alias = metrics_by_name(node)["Gateway/Commands refused"]["alias"]
        now = int(time.time() * 1000)
        # As many unknown metrics as a command of at most 4096 bytes holds.
        count = 400
        while len(base64.b64decode(self.spb.encoder.ask(json.dumps(
                {"timestamp": now, "metrics": unknown_metrics(count)})))) > 4096:
            count -= 10
        mixed = [{"name": "ao9", "type": "Double", "value": 1.0},      # no such output
                 {"name": "ao0", "type": "Double", "value": 50.0},     # out of range: the worker refuses it
                 {"name": "ao2", "type": "String", "value": "on"},     # not a number
                 {"name": "ao3", "type": "Boolean", "value": True},    # an analog output takes no boolean
                 {"name": "ao1", "type": "Double", "value": 1.0},
                 {"name": "ao1", "type": "Double", "value": 2.5}]      # the same output again: this one wins
        # (what, module, metrics, refused, writes to the module, said of the refused)
        cases = [
            ("a 4 kB command of unknown metrics", "ao", unknown_metrics(count), count, 0, []),
            ("refusals of both kinds beside writes", "ao", mixed, 4, 1,
             ["ao2: takes a number", "ao3: takes a number"]),
            ("a module not served here", "nosuch", unknown_metrics(6), 6, 0, []),
        ]
        total = 0
        for what, name, metrics, refused, writes, said in cases:
            with self.subTest(what):
                total += refused
                log_start, since = len(self.gateway_log()), time.monotonic()
                self.spb.send(device("DCMD", name), {"timestamp": now, "metrics": metrics})
                self.spb.wait(NDATA, lambda p: refused_count(p, refused_alias) == total, since=since)
                time.sleep(2)  # anything else it would make
                log = self.gateway_log()[log_start:]
                self.assertEqual(len(self.spb.on(NDATA, since)), 1, "one count update")
                lines = [line for line in log.splitlines() if "refused" in line]
                self.assertEqual(len(lines), 1, lines)
                self.assertIn(f"{refused} of {len(metrics)} refused", lines[0])
                self.assertLess(len(lines[0]), 600)
                for text in said:
                    self.assertIn(text, lines[0])
                self.assertNotIn("boolean", lines[0])  # no analog output is offered what it refuses
                if refused > NAMED_REFUSALS:
                    self.assertIn(f"and {refused - NAMED_REFUSALS} more", lines[0])
                self.assertEqual(len([line for line in log.splitlines() if WRITE_FUNCTIONS.search(line)]), writes)
        wait_for(lambda: mbpoll(self.ports["ao"], 4, 24, 1)[0] == 2500, what="the last write of ao1")
        # A flood of such commands: at most one count update and one line each, and every refusal counted.
        floods = 30
        log_start, since = len(self.gateway_log()), time.monotonic()
        for _ in range(floods):
            self.spb.send(device("DCMD", "ao"), {"timestamp": now, "metrics": unknown_metrics(3)})
        total += 3 * floods
        self.spb.wait(NDATA, lambda p: refused_count(p, refused_alias) == total, since=since)
        time.sleep(2)
        self.assertLessEqual(len(self.spb.on(NDATA, since)), floods)
        lines = [line for line in self.gateway_log()[log_start:].splitlines() if "refused" in line]
        self.assertTrue(1 <= len(lines) <= floods, len(lines))
        self.assertIsNone(self.gateway.poll())

    def test_a_flood_of_rebirth_requests_makes_about_one_birth_a_second(self):
        self.births()
        rebirth = {"timestamp": int(time.time() * 1000),
                   "metrics": [{"name": "Node Control/Rebirth", "type": "Boolean", "value": True}]}
        first = time.monotonic()
        for _ in range(60):
            self.spb.send(NCMD, rebirth)
            time.sleep(0.02)
        last = time.monotonic()
        time.sleep(3)
        births = [arrival for arrival, *_ in self.spb.on(NBIRTH, first)]
        # One a second at most, with slack for a loaded machine; requests after a birth are
        # not lost: a birth follows the last of them.
        self.assertTrue(1 <= len(births) <= (last - first) + 3, births)
        self.assertGreater(births[-1], last)
        for name in self.ports:
            self.assertLessEqual(len(self.spb.on(device("DBIRTH", name), first)), len(births) + 1, name)
        check_seq_runs(self, self.spb.messages())
        self.assertLessEqual(self.gateway_log().count("rebirth requested"), 10)

    def test_bdseq_of_the_death_matches_the_birth_across_a_broker_restart_and_a_sigkill(self):
        node, _ = self.births()
        first = metrics_by_name(node)["bdSeq"]["value"]
        # The broker goes away and comes back: a new session, bdSeq one up, seq from 0.
        self.spb.recorder.subscribed.clear()
        self.broker.kill()
        self.broker.wait()
        restarted = time.monotonic()
        self.broker = self.start_broker()
        # The recorder may come back after the gateway's birth: then it asks for one.
        self.assertTrue(self.spb.recorder.subscribed.wait(90), "the recorder is back")
        time.sleep(1)
        if not self.spb.on(NBIRTH, restarted):
            self.spb.send(NCMD, {"timestamp": int(time.time() * 1000),
                                 "metrics": [{"name": "Node Control/Rebirth", "type": "Boolean", "value": True}]})
        _, node = self.spb.wait(NBIRTH, since=restarted, timeout=90)
        self.assertEqual(node["seq"], 0)
        second = metrics_by_name(node)["bdSeq"]["value"]
        self.assertEqual(second, (first + 1) % 256)
        self.spb.wait(device("DBIRTH", "tc0"), since=restarted, timeout=60)
        killed = time.monotonic()
        self.gateway.kill()
        self.gateway.wait()
        _, death = self.spb.wait(NDEATH, since=killed, timeout=90)
        self.assertEqual(metrics_by_name(death)["bdSeq"]["value"], second)
        check_seq_runs(self, self.spb.messages(restarted))


@unittest.skipIf(PROBLEM, f"no independent Sparkplug decoder: {PROBLEM}")
class Wrap(GatewayTest):
    """Enough modules polled fast enough that seq wraps within seconds; Sparkplug alone."""

    def test_seq_wraps_without_a_gap_and_no_json_is_published(self):
        _, ports = self.start_sim(7362, count=8, fixed=False)  # data goes on change: readings that move
        config = self.write_config("".join(module(f"ai{i}", port) for i, port in enumerate(ports)),
                                   gateway="interval = 0.1\n" + sparkplug_section().format(payload="sparkplug"))
        spb = Sparkplug(self, self.broker_port)
        json_topics = self.recorder("tarvix/#")
        self.start_gateway(config)
        spb.wait(NBIRTH)
        wait_for(lambda: len(spb.recorder.on_all()) > 600, timeout=120, what="600 messages")
        messages = spb.messages()
        check_seq_runs(self, messages)
        self.assertGreaterEqual(sum(1 for _, _, p in messages if p.get("seq") == 0), 2, "seq wrapped")
        self.assertEqual(json_topics.on_all(), [])
        # A clean stop leaves with the death certificate of the session.
        stopped = time.monotonic()
        self.stop(self.gateways[0])
        _, death = spb.wait(NDEATH, since=stopped)
        self.assertEqual(death["metrics"][0]["value"], 0)


@unittest.skipIf(PROBLEM, f"no independent Sparkplug decoder: {PROBLEM}")
class PrimaryHost(GatewayTest):
    """Births wait for the host; its absence is sent afterwards as historical data."""

    def host(self, online):
        self.spb.recorder.client.publish("spBv1.0/STATE/scada", f'{{"online": {str(online).lower()}, '
                                         f'"timestamp": {int(time.time() * 1000)}}}', qos=1,
                                         retain=True).wait_for_publish(20)

    def test_births_wait_for_the_host_and_its_absence_comes_back_as_history(self):
        _, (port,) = self.start_sim(7362, fixed=False)
        config = self.write_config(module("ai", port, "7362"), gateway="interval = 0.5\n" + sparkplug_section(
            'primary_host = "scada"').format(payload="sparkplug"))
        self.spb = Sparkplug(self, self.broker_port)
        self.start_gateway(config)
        time.sleep(3)
        self.assertEqual(self.spb.messages(), [], "nothing before the host is online")
        self.host(True)
        self.spb.wait(device("DBIRTH", "ai"))
        away = time.monotonic()
        away_wall = time.time()
        self.host(False)
        time.sleep(20)
        back_wall = time.time()
        returned = time.monotonic()
        self.assertEqual([m for m in self.spb.messages(away + 1.0) if "/DDATA/" in m[1]], [],
                         "no data while the host is away")
        self.host(True)
        self.spb.wait(NBIRTH, since=returned)
        self.spb.wait(device("DBIRTH", "ai"), since=returned)

        def data():
            return [p for _, t, p in self.spb.messages(returned) if t == device("DDATA", "ai")]

        def history_then_live():
            found = data()
            historical = [all(m.get("isHistorical") for m in p["metrics"]) for p in found]
            return True in historical and False in historical[historical.index(True):]
        wait_for(history_then_live, timeout=60, what="the absence's readings, then live data")
        history = [p for p in data() if all(m.get("isHistorical") for m in p["metrics"])]
        self.assertGreaterEqual(len(history), 30, "two readings a second for 20 s")
        times = [p["metrics"][0]["timestamp"] / 1000 for p in history]
        self.assertEqual(times, sorted(times), "in time order")
        self.assertLess(times[0], away_wall + 2)
        self.assertGreater(times[-1], back_wall - 2)
        check_seq_runs(self, self.spb.messages())

    def test_held_readings_outlive_a_sigkill_with_the_host_away_at_the_restart(self):
        self.outage_across_a_kill(host_back_before_restart=False)

    def test_held_readings_outlive_a_sigkill_with_the_host_back_at_the_restart(self):
        self.outage_across_a_kill(host_back_before_restart=True)

    def outage_across_a_kill(self, host_back_before_restart):
        """The host goes away, the gateway is killed and started again, the host returns
        (before or after that start): the readings of the whole absence come as history,
        in time order, each once, none of them also sent live."""
        _, (port,) = self.start_sim(7362, fixed=False)
        config = self.write_config(module("ai", port, "7362"), gateway="interval = 0.5\n" + sparkplug_section(
            'primary_host = "scada"').format(payload="sparkplug"))
        self.spb = Sparkplug(self, self.broker_port)
        gateway = self.start_gateway(config)
        self.host(True)
        self.spb.wait(device("DBIRTH", "ai"))
        self.spb.wait(device("DDATA", "ai"))
        time.sleep(2)
        away_wall = time.time()
        self.host(False)
        time.sleep(6)
        killed_wall = time.time()
        self.stop(gateway, signal.SIGKILL)
        # A Sparkplug-only gateway has a store, and the absence is pending in it.
        info = subprocess.run([GATEWAY, "--config", config, "--store-info"], capture_output=True, text=True,
                              timeout=60, env={**os.environ, "STATE_DIRECTORY": self.dir})
        self.assertEqual(info.returncode, 0, info.stderr)
        self.assertIn("gw1.db", info.stdout)
        pending = int(float(re.search(r"^pending: (\S+)", info.stdout, re.M).group(1)))
        self.assertGreaterEqual(pending, 8, info.stdout)
        if host_back_before_restart:
            self.host(True)
            back_wall = time.time()
            self.start_gateway(config, name="gateway2")
            end_wall = killed_wall  # nothing is held after the restart
        else:
            # Started again while the host is still away: it holds on, and sends nothing.
            restarted = time.monotonic()
            self.start_gateway(config, name="gateway2")
            time.sleep(6)
            self.assertEqual([m for m in self.spb.messages(restarted) if "/DDATA/" in m[1]], [],
                             "no data while the host is away")
            back_wall = end_wall = time.time()
            self.host(True)

        def stamps(historical):
            """The metric timestamps (s) of the DDATA of `ai`, historical or live, in arrival order."""
            return [p["metrics"][0]["timestamp"] / 1000 for _, t, p in self.spb.messages()
                    if t == device("DDATA", "ai") and p["metrics"]
                    and all(bool(m.get("isHistorical")) == historical for m in p["metrics"])]

        wait_for(lambda: [t for t in stamps(False) if t > back_wall], timeout=60, what="live data after the return")
        wait_for(lambda: [t for t in stamps(True) if t > end_wall - 2], timeout=60, what="history up to its end")
        history, live = stamps(True), stamps(False)
        self.assertEqual(history, sorted(set(history)), "in time order, each reading once")
        self.assertEqual(set(history) & set(live), set(), "nothing sent live comes again as history")
        self.assertLess(history[0], away_wall + 2)
        self.assertGreater(history[-1], end_wall - 2)
        # The whole absence, before and after the kill: two readings a second, but for the
        # last batch the store had not written (100 ms) and the time the gateway was down.
        before = [t for t in history if t < killed_wall]
        after = [t for t in history if t > killed_wall]
        self.assertGreater(before[-1], killed_wall - 2.0, "readings up to the kill")
        self.assertEqual(bool(after), not host_back_before_restart, "readings after the restart while away")
        gaps = [(a, b) for a, b in zip(history, history[1:]) if b - a > 2.5 and not a < killed_wall < b]
        self.assertEqual(gaps, [], "no gap in the absence but the restart")


# The library gives a metric sent as is_null a value of null.
QUALITY_GOOD, QUALITY_OFF = 192, 28


@unittest.skipIf(PROBLEM, f"no independent Sparkplug decoder: {PROBLEM}")
class ByException(GatewayTest):
    """Data on change only, with the quality of each channel: a steady thermocouple module
    sends nothing after its birth; a channel switched off goes out as a null of a quality
    that is not good, once, and comes back as a number."""

    def setUp(self):
        super().setUp()
        _, (self.port,) = self.start_sim(7373)
        config = self.write_config(module("tc0", self.port, "7373"),
                                   gateway="interval = 0.5\n" + sparkplug_section().format(payload="sparkplug"))
        self.spb = Sparkplug(self, self.broker_port)
        self.start_gateway(config)
        _, self.birth = self.spb.wait(device("DBIRTH", "tc0"))
        self.aliases = {m["name"]: m["alias"] for m in self.birth["metrics"]}

    def data(self, since):
        return [p for _, t, p in self.spb.messages(since) if t == device("DDATA", "tc0")]

    def quiet(self, what):
        """A few poll intervals go by without data."""
        since = time.monotonic() + 1.0  # what was on its way
        time.sleep(4)
        self.assertEqual(self.data(since), [], what)

    def test_a_steady_module_sends_nothing_after_its_birth(self):
        self.quiet("no unchanged metric after the births")
        # A rebirth starts the comparison afresh: still nothing but the births.
        asked = time.monotonic()
        self.spb.send(NCMD, {"timestamp": int(time.time() * 1000),
                             "metrics": [{"name": "Node Control/Rebirth", "type": "Boolean", "value": True}]})
        self.spb.wait(device("DBIRTH", "tc0"), since=asked)
        self.quiet("no unchanged metric after a rebirth")

    def test_a_switched_off_channel_is_null_with_a_quality_not_good(self):
        ch3 = self.aliases["ch3"]
        # (disable bits, channels expected off afterwards)
        cases = [(1 << 3, {"ch3"}), ((1 << 3) | (1 << 5), {"ch3", "ch5"}), (0, set())]
        off = set()
        for bits, expected in cases:
            with self.subTest(bits=bits):
                since = time.monotonic()
                mbwrite(self.port, 4, TC_DISABLE_REGISTER, bits)
                changed = off ^ expected
                _, data = self.spb.wait(device("DDATA", "tc0"), since=since)
                by_alias = {m["alias"]: m for m in data["metrics"]}
                self.assertEqual(set(by_alias), {self.aliases[n] for n in changed}, "only what changed")
                for name in changed:
                    metric = by_alias[self.aliases[name]]
                    if name in expected:
                        self.assertIn("value", metric, name)
                        self.assertIsNone(metric["value"], f"{name}: is_null")
                        self.assertEqual(properties(metric)["Quality"], QUALITY_OFF, name)
                    else:
                        self.assertAlmostEqual(metric["value"], mbpoll(self.port, 3, int(name[2:]) + 1, 1)[0] / 10,
                                               places=6)
                        self.assertEqual(properties(metric)["Quality"], QUALITY_GOOD, name)
                off = expected
                self.quiet("the change went once")
            if bits == 1 << 3:
                # A birth while it is off says so too.
                asked = time.monotonic()
                self.spb.send(NCMD, {"timestamp": int(time.time() * 1000),
                                     "metrics": [{"name": "Node Control/Rebirth", "type": "Boolean", "value": True}]})
                _, birth = self.spb.wait(device("DBIRTH", "tc0"), since=asked)
                metric = metrics_by_name(birth)["ch3"]
                self.assertIsNone(metric["value"], "is_null")
                self.assertEqual(properties(metric)["Quality"], QUALITY_OFF)
                self.assertEqual(properties(metrics_by_name(birth)["ch2"])["Quality"], QUALITY_GOOD)
        self.assertEqual(ch3, self.aliases["ch3"])


@unittest.skipIf(PROBLEM, f"no independent Sparkplug decoder: {PROBLEM}")
class FailedRead(GatewayTest):
    """A module that answers but whose channels cannot be read: every face says bad, and
    none has a number."""

    def test_a_failed_read_is_bad_on_both_faces(self):
        _, (port,) = self.start_sim(7373, fail_inputs=True)
        config = self.write_config(module("tc0", port, "7373"),
                                   gateway="interval = 0.5\n" + sparkplug_section().format(payload="both"))
        spb = Sparkplug(self, self.broker_port)
        mqtt_json = self.recorder()
        self.start_gateway(config)
        state = mqtt_json.wait_payload("tarvix/tc0/state")
        self.assertEqual(len(state["channels"]), 8)
        for channel in state["channels"]:
            self.assertIsNone(channel["value"], channel)
            self.assertEqual(channel["quality"], "bad", channel)
            self.assertNotEqual(channel["status"], 0, channel)
            self.assertIs(channel["enabled"], True, channel)
        _, birth = spb.wait(device("DBIRTH", "tc0"))
        channels = [m for m in birth["metrics"] if m["name"].startswith("ch")]
        self.assertEqual(len(channels), 8)
        for metric in channels:
            self.assertIsNone(metric["value"], f"{metric['name']}: is_null")
            self.assertEqual(properties(metric)["Quality"], 0, metric["name"])


@unittest.skipIf(PROBLEM, f"no independent Sparkplug decoder: {PROBLEM}")
class Deadband(GatewayTest):
    """A module's deadband widens "changed": each value sent is further than the deadband
    from the last one the host was told."""

    def test_data_moves_beyond_the_deadband(self):
        _, (port,) = self.start_sim(7362, fixed=False)
        band = 0.01
        config = self.write_config(module("ai", port, "7362", f"deadband = {band}"),
                                   gateway="interval = 0.25\n" + sparkplug_section().format(payload="sparkplug"))
        spb = Sparkplug(self, self.broker_port)
        self.start_gateway(config)
        _, birth = spb.wait(device("DBIRTH", "ai"))
        last = {m["alias"]: m["value"] for m in birth["metrics"] if m["name"].startswith("ch")}
        wait_for(lambda: len(spb.on(device("DDATA", "ai"))) >= 10, timeout=60, what="ten data messages")
        moves = 0
        for _, _, data in spb.on(device("DDATA", "ai")):
            for m in data["metrics"]:
                self.assertGreater(abs(m["value"] - last[m["alias"]]), band, m)
                last[m["alias"]] = m["value"]
                moves += 1
        self.assertGreater(moves, 0)


@unittest.skipIf(PROBLEM, f"no independent Sparkplug decoder: {PROBLEM}")
class BdSeqAcrossRestarts(GatewayTest):
    """bdSeq is kept beside the store: the birth after a clean stop or a SIGKILL carries the
    last run's + 1, and the death certificate of each run the same as its birth."""

    def test_each_run_is_one_on_and_its_death_matches_its_birth(self):
        _, (port,) = self.start_sim(7362, fixed=False)
        config = self.write_config(module("ai", port, "7362"),
                                   gateway="interval = 0.5\n" + sparkplug_section().format(payload="sparkplug"))
        kept = os.path.join(self.dir, "gw1.db.bdseq")
        spb = Sparkplug(self, self.broker_port)
        expected = 0  # no file yet
        for run, stop in enumerate([signal.SIGTERM, signal.SIGKILL, signal.SIGTERM, None]):
            with self.subTest(run=run, stop=stop):
                started = time.monotonic()
                gateway = self.start_gateway(config, name=f"gateway{run}")
                _, node = spb.wait(NBIRTH, since=started, timeout=60)
                self.assertEqual(metrics_by_name(node)["bdSeq"]["value"], expected)
                with open(kept) as f:
                    self.assertEqual(f.read().strip(), str(expected))
                if stop is None:
                    break
                stopped = time.monotonic()
                self.stop(gateway, stop)
                _, death = spb.wait(NDEATH, since=stopped, timeout=90)
                self.assertEqual(metrics_by_name(death)["bdSeq"]["value"], expected, "the will matches the birth")
                expected = (expected + 1) % 256

    def test_a_file_that_is_not_ours_starts_at_0(self):
        _, (port,) = self.start_sim(7362, fixed=False)
        config = self.write_config(module("ai", port, "7362"),
                                   gateway="interval = 0.5\n" + sparkplug_section().format(payload="sparkplug"))
        kept = os.path.join(self.dir, "gw1.db.bdseq")
        elsewhere = os.path.join(self.dir, "elsewhere")
        with open(elsewhere, "w") as f:
            f.write("41\n")
        spb = Sparkplug(self, self.broker_port)

        def holding(text):
            def make():
                with open(kept, "w") as f:
                    f.write(text)
            return make
        # (what, how the file is made, a text the log names)
        cases = [
            ("out of range", holding("256\n"), "not a whole number from 0 to 255"),
            ("not a number", holding("seven\n"), "not a whole number from 0 to 255"),
            ("too long", holding("1" * 100), "over 16 bytes"),
            ("a symbolic link", lambda: os.symlink(elsewhere, kept), "symbolic link"),
        ]
        for run, (what, make, logged) in enumerate(cases):
            with self.subTest(what):
                if os.path.lexists(kept):
                    os.unlink(kept)
                make()
                started = time.monotonic()
                name = f"gateway{run}"
                gateway = self.start_gateway(config, name=name)
                _, node = spb.wait(NBIRTH, since=started, timeout=60)
                self.assertEqual(metrics_by_name(node)["bdSeq"]["value"], 0)
                self.assertIn(logged, self.gateway_log(name))
                self.stop(gateway)
                with open(elsewhere) as f:
                    self.assertEqual(f.read(), "41\n", "a link's target is never written")


FAR_FUTURE = 2**64 - 1
DAY_MS = 86_400_000


@unittest.skipIf(PROBLEM, f"no independent Sparkplug decoder: {PROBLEM}")
class HostStates(GatewayTest):
    """No single STATE message stops the face for good: timestamps far from the gateway's
    clock are ignored, a host whose clock stepped back is taken when it announces itself, and
    a stale retained "online" from before an "offline" does not count."""

    # Steps: ("state", online, ms from the case's start or (absolute,), retained, copies);
    # ("kick",): another client takes the face's session, so that it connects and subscribes
    # again and is handed the retained state; ("flowing",) / ("stopped",): its data.
    cases = [
        ("a far-future offline while the host is online",
         [("state", True, 0, True, 1), ("flowing",), ("state", False, (FAR_FUTURE,), False, 30), ("flowing",)]),
        ("a far-future offline before the host's online",
         [("state", False, (FAR_FUTURE,), False, 1), ("state", True, 0, True, 1), ("flowing",)]),
        ("an offline two days ahead, an online from 1970",
         [("state", True, 0, True, 1), ("flowing",), ("state", False, 2 * DAY_MS, False, 1), ("flowing",),
          ("state", False, 0, True, 1), ("stopped",), ("state", True, (1000,), True, 1), ("stopped",)]),
        ("the host's clock stepped back an hour",
         [("state", True, 0, True, 1), ("flowing",), ("state", False, 0, True, 1), ("stopped",),
          ("state", True, -3_600_000, True, 1), ("flowing",)]),
        ("a stale retained online after an offline",
         [("state", True, 0, True, 1), ("flowing",), ("state", False, 1000, False, 1), ("stopped",),
          ("kick",), ("stopped",), ("state", True, 2000, True, 1), ("flowing",)]),
    ]

    def test_no_single_state_message_stops_the_face(self):
        _, (port,) = self.start_sim(7362, fixed=False)
        self.spb = Sparkplug(self, self.broker_port)
        for index, (what, steps) in enumerate(self.cases):
            with self.subTest(what):
                self.run_case(index, port, steps)

    def run_case(self, index, port, steps):
        host = f"scada{index}"  # a topic of its own: no retained state from an earlier case
        config = self.write_config(module("ai", port, "7362"), name=f"gateway{index}.toml",
                                   gateway="interval = 0.5\n" + sparkplug_section(
                                       f'primary_host = "{host}"\n[store]\nenabled = false').format(
                                       payload="sparkplug"))
        name = f"gateway{index}"
        gateway = self.start_gateway(config, name=name)
        wait_for(lambda: "connected as edge node" in self.gateway_log(name), what="the face connected")
        start = int(time.time() * 1000)
        for step in steps:
            if step[0] == "state":
                _, online, at, retain, copies = step
                timestamp = at[0] if isinstance(at, tuple) else start + at
                for _ in range(copies):
                    self.spb.recorder.client.publish(f"spBv1.0/STATE/{host}", json.dumps(
                        {"online": online, "timestamp": timestamp}), qos=1, retain=retain).wait_for_publish(20)
            elif step[0] == "kick":
                connections = self.gateway_log(name).count("connected as edge node")
                other = mqtt.Client(client_id="tarvix-gateway-gw1-spb", protocol=mqtt.MQTTv5)
                other.connect("127.0.0.1", self.broker_port)
                other.loop_start()
                time.sleep(0.5)
                other.disconnect()
                other.loop_stop()
                wait_for(lambda: self.gateway_log(name).count("connected as edge node") > connections,
                         timeout=60, what="the face connected again")
            elif step[0] == "flowing":
                since = time.monotonic() + 1.0
                self.spb.wait(device("DDATA", "ai"), since=since, timeout=30)
            else:
                time.sleep(1.5)  # what was on its way
                since = time.monotonic()
                time.sleep(3)
                self.assertEqual([t for _, t, _ in self.spb.messages(since) if "/DDATA/" in t or "BIRTH" in t], [],
                                 "nothing published")
        # Ignored states are logged, but not a line each.
        ignored = self.gateway_log(name).count("from the gateway's clock")
        self.assertLessEqual(ignored, 6)
        self.stop(gateway)


class Configuration(GatewayTest):
    def test_faulty_sections_are_refused_naming_the_key(self):
        cases = [
            ('payload = "xml"\n', "gateway.payload"),
            ('payload = "sparkplug"\n[sparkplug]\ngroup_id = "a/b"\n', "sparkplug.group_id"),
            ('[sparkplug]\nedge_node_id = "#"\n', "sparkplug.edge_node_id"),
            ('[sparkplug]\nprimary_host = ""\n', "sparkplug.primary_host"),
            ('[sparkplug]\nhost = "x"\n', "sparkplug.host"),
        ]
        for text, key in cases:
            with self.subTest(key=key):
                config = self.write_config("", gateway=text)
                done = subprocess.run([os.environ["TARVIX_GATEWAY"], "--config", config, "--check-config"],
                                      capture_output=True, text=True, timeout=30)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertIn(f"key '{key}'", done.stderr)


if __name__ == "__main__":
    main()
