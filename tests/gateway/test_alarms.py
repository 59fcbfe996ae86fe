"""Alarms from the module's own limits on every face: a good value above the upper of a channel's two
limits is high, below the lower is low, on a limit or between them (or with equal limits) none. The
limits are set with the command-line tool as another client would; the values compared are the
simulator's readings as the JSON state topic shows them."""
import json
import os
import re
import subprocess
import time
import urllib.request

from browser_rig import Browser
from gateway_rig import GatewayTest, main, mbpoll, module, wait_for
from sparkplug_rig import Sparkplug, decoder_problem, metrics_by_name, properties

TOOL = os.environ.get("TARVIX_TOOL", "")
# The voltage input module's power-on range: +/-10 V (its register table's range code 8).
SPAN = (-10.0, 10.0)
INTERVAL = 0.5
GROUP, NODE = "plant1", "edge7"
# The register tables' range codes with their unit and span: the 7362's input range (holding
# register 11) and the 7319's output ranges (holding register 10, four bits an output).
AI_RANGES = {8: ("V", -10, 10), 9: ("V", -5, 5), 10: ("V", -1, 1), 11: ("mV", -500, 500),
             12: ("mV", -150, 150), 13: ("mA", -20, 20)}
AO_RANGES = {0: ("V", 0, 10), 1: ("V", -10, 10), 2: ("mA", 0, 20)}
# Limits changed by another client show within 10 s; slack for a loaded machine.
REREAD_WAIT = 40.0


def set_limits(port, channel, first, second):
    out = subprocess.run([TOOL, "alarm", f"127.0.0.1:{port}", str(channel), f"{first:.3f}", f"{second:.3f}"],
                         capture_output=True, text=True, timeout=60)
    if out.returncode != 0:
        raise AssertionError(f"tarvix alarm: {out.stdout} {out.stderr}")


def cases(values):
    """(channel, first limit, second limit, expected alarm) around each channel's reading; the
    limits are whole millivolts, inside the span."""
    def near(v, offset):
        return round(min(max(v + offset, SPAN[0]), SPAN[1]), 3)
    v = values
    return [
        (0, near(v[0], -2), near(v[0], -1), "high"),
        (1, near(v[1], 1), near(v[1], 2), "low"),
        (2, near(v[2], 1), near(v[2], 1), None),     # equal limits: no alarm
        (3, near(v[3], 1), near(v[3], -1), None),    # between, the upper given first
        (4, near(v[4], -1), near(v[4], -2), "high"),  # above, the upper given first
        (5, near(v[5], 2), near(v[5], 1), "low"),     # below, the upper given first
    ]


def alarms(state):
    return {c["channel"]: c.get("alarm") for c in state["channels"]}


class Alarms(GatewayTest):
    def setUp(self):
        super().setUp()
        if not TOOL:
            self.fail("TARVIX_TOOL must name the command-line tool")
        _, (self.port,) = self.start_sim(7362)
        self.mqtt = self.recorder()

    def start(self, *args):
        self.start_gateway(self.write_config(module("ai", self.port), gateway=f"interval = {INTERVAL}"), *args)
        return self.mqtt.wait_payload("tarvix/ai/state")

    def readings(self):
        """The simulator's readings as the gateway shows them, with no limits set on the module."""
        state = self.start()
        for c in state["channels"]:
            self.assertEqual(c["quality"], "good", c)
            self.assertLess(SPAN[0] + 2, c["value"])
            self.assertLess(c["value"], SPAN[1] - 2)
            self.assertNotIn("alarm", c)
        return [c["value"] for c in state["channels"]]

    def expect(self, table, since=0.0, timeout=20.0):
        wanted = {f"ch{channel}": alarm for channel, _, _, alarm in table}
        return self.mqtt.wait_payload(
            "tarvix/ai/state", lambda p: {k: v for k, v in alarms(p).items() if k in wanted} == wanted,
            since=since, timeout=timeout)

    def test_limits_on_the_module_at_the_gateways_start_give_alarms_on_the_json_state(self):
        values = self.readings()
        self.stop(self.gateways.pop())
        table = cases(values)
        for channel, first, second, _ in table:
            set_limits(self.port, channel, first, second)
        since = time.monotonic()
        self.start()
        state = self.expect(table, since=since)
        for channel, first, second, alarm in table:
            with self.subTest(channel=channel, limits=(first, second)):
                c = state["channels"][channel]
                self.assertEqual(c.get("alarm"), alarm)
                if alarm is None:
                    self.assertNotIn("alarm", c)  # absent, not null
        # Channels whose limits were left alone have none.
        self.assertEqual([c.get("alarm") for c in state["channels"][6:]], [None, None])

    def test_limits_changed_by_another_client_show_within_the_reread_bound(self):
        values = self.readings()
        table = cases(values)
        for channel, first, second, _ in table:
            set_limits(self.port, channel, first, second)
        self.expect(table, timeout=REREAD_WAIT)
        # Cleared again: equal limits mean no alarm.
        cleared = [(channel, 0.0, 0.0, None) for channel, _, _, _ in table]
        for channel, first, second, _ in cleared:
            set_limits(self.port, channel, first, second)
        self.expect(cleared, timeout=REREAD_WAIT)

    def test_the_page_marks_a_channel_high_or_low_where_its_value_is_shown(self):
        values = self.readings()
        self.stop(self.gateways.pop())
        table = cases(values)
        for channel, first, second, _ in table:
            set_limits(self.port, channel, first, second)
        self.start("--http-port", "0")
        found = wait_for(lambda: re.search(r"status page on (http://\S+)/", self.gateway_output()),
                         what="the status page's address")
        base = found.group(1)
        wanted = {f"ch{channel}": alarm or "" for channel, _, _, alarm in table}

        def api_alarms():
            with urllib.request.urlopen(base + "/api/modules", timeout=30) as response:
                data = json.loads(response.read())
            rows = [m for m in data["modules"] if m["name"] == "ai"]
            return {c[0]: c[5] for c in rows[0]["channels"]} if rows and rows[0]["channels"] else {}
        wait_for(lambda: {k: v for k, v in api_alarms().items() if k in wanted} == wanted, 30,
                 "the alarms in the live view")
        browser = Browser()
        try:
            shown_list = ("return Object.fromEntries([...document.querySelectorAll('#modules [data-ch]')]"
                          ".map((s) => [s.dataset.ch, [s.dataset.alarm || '', s.textContent]]))")
            browser.driver.get(base + "/")
            wait_for(lambda: len(browser.run(shown_list)) == 8, 30, "the module's channels on the list")
            shown = wait_for(lambda: (lambda s: s if all(s[k][0] == a for k, a in wanted.items()) else None)(
                browser.run(shown_list)), 30, "the alarms on the list")
            for name, alarm in wanted.items():
                with self.subTest(page="list", channel=name):
                    self.assertEqual(shown[name][0], alarm)
                    if alarm:
                        self.assertIn(alarm, shown[name][1])
                    else:
                        self.assertNotRegex(shown[name][1], "high|low")
            browser.driver.get(base + "/module/ai")
            shown_module = ("return Object.fromEntries([...document.querySelectorAll('[data-quality]')]"
                            ".map((v) => [v.closest('[data-ch]') ? v.closest('[data-ch]').dataset.ch : v.id,"
                            " [v.dataset.alarm || '', v.textContent]]))")
            marked = wait_for(lambda: (lambda s: s if all(k in s and s[k][0] == a for k, a in wanted.items())
                                       else None)(browser.run(shown_module)), 30, "the alarms on the module's page")
            for name, alarm in wanted.items():
                with self.subTest(page="module", channel=name):
                    if alarm:
                        self.assertIn(alarm, marked[name][1])
                    else:
                        self.assertNotRegex(marked[name][1], "high|low")
            self.assertEqual(browser.console_errors(), [])
        finally:
            browser.close()


def device(kind, name):
    return f"spBv1.0/{GROUP}/{kind}/{NODE}/{name}"


def sparkplug_section():
    return f'payload = "both"\n\n[sparkplug]\ngroup_id = "{GROUP}"\nedge_node_id = "{NODE}"\n'


def spans(birth, stem):
    """{metric: (engUnit, engLow, engHigh)} of a birth's channels named stem0, stem1, ..."""
    return {name: tuple(properties(m).get(key) for key in ("engUnit", "engLow", "engHigh"))
            for name, m in metrics_by_name(birth).items() if re.fullmatch(stem + r"\d+", name)}


class SparkplugAlarms(GatewayTest):
    def setUp(self):
        super().setUp()
        if not TOOL:
            self.fail("TARVIX_TOOL must name the command-line tool")
        problem = decoder_problem()
        if problem:
            self.skipTest(f"no independent Sparkplug decoder: {problem}")
        self.spb = Sparkplug(self, self.broker_port)
        self.mqtt = self.recorder()

    def test_alarms_go_in_the_birth_and_by_exception_in_data(self):
        _, (port,) = self.start_sim(7362)
        self.start_gateway(self.write_config(module("ai", port), gateway=f"interval = {INTERVAL}\n"
                                             + sparkplug_section()))
        values = [c["value"] for c in self.mqtt.wait_payload("tarvix/ai/state")["channels"]]
        _, first_birth = self.spb.wait(device("DBIRTH", "ai"))
        for name, m in metrics_by_name(first_birth).items():
            self.assertNotIn("alarm", properties(m), name)
        # Set by another client while the gateway runs: seen within the re-read bound.
        table = cases(values)
        for channel, first, second, _ in table:
            set_limits(port, channel, first, second)
        aliases = {name: m["alias"] for name, m in metrics_by_name(first_birth).items()}
        by_alias = {alias: name for name, alias in aliases.items()}

        def told(since):
            """{channel: alarm} as the data since then said it, last word wins."""
            said = {}
            for _, topic, payload in self.spb.messages(since):
                if topic != device("DDATA", "ai"):
                    continue
                for m in payload["metrics"]:
                    if "alarm" in properties(m):
                        said[by_alias[m["alias"]]] = properties(m)["alarm"]
            return said
        wanted = {f"ch{channel}": alarm for channel, _, _, alarm in table if alarm}
        said = wait_for(lambda: (lambda t: t if t == wanted else None)(told(0.0)), REREAD_WAIT,
                        f"the alarms {wanted} in data")
        self.assertEqual(said, wanted)  # the channels without an alarm said nothing
        # A rebirth carries the alarms in force.
        since = time.monotonic()
        self.spb.send(f"spBv1.0/{GROUP}/NCMD/{NODE}",
                      {"timestamp": int(time.time() * 1000),
                       "metrics": [{"name": "Node Control/Rebirth", "type": "Boolean", "value": True}]})
        _, birth = self.spb.wait(device("DBIRTH", "ai"), since=since)
        born = {name: properties(m).get("alarm") for name, m in metrics_by_name(birth).items()
                if name.startswith("ch")}
        self.assertEqual(born, {f"ch{n}": wanted.get(f"ch{n}") for n in range(8)})
        # An alarm that ends goes as "", once.
        since = time.monotonic()
        set_limits(port, 0, 0.0, 0.0)
        wait_for(lambda: told(since).get("ch0") == "", REREAD_WAIT, "the end of ch0's alarm in data")
        time.sleep(3 * INTERVAL)
        self.assertEqual(told(since), {"ch0": ""})

    def test_births_describe_each_channel_with_its_unit_and_span_and_a_range_change_gives_a_rebirth(self):
        _, (ai,) = self.start_sim(7362)
        _, (ao,) = self.start_sim(7319)
        _, (dio,) = self.start_sim(7386)
        self.start_gateway(self.write_config(module("ai", ai) + module("ao", ao) + module("dio", dio),
                                             gateway=f"interval = {INTERVAL}\n" + sparkplug_section()))
        ai_range = AI_RANGES[mbpoll(ai, 4, 11, 1)[0]]
        word = mbpoll(ao, 4, 10, 1)[0] & 0xFFFF
        ao_ranges = [AO_RANGES[(word >> (4 * c)) & 0xF] for c in range(4)]
        for name, stem, expected in (("ai", "ch", {f"ch{n}": ai_range for n in range(8)}),
                                     ("ao", "ao", {f"ao{n}": r for n, r in enumerate(ao_ranges)})):
            with self.subTest(module=name):
                _, birth = self.spb.wait(device("DBIRTH", name))
                self.assertEqual(spans(birth, stem), expected)
        # A range change through the gateway: the module is born again with the new span.
        since = time.monotonic()
        self.mqtt.publish("tarvix/ai/set", {"id": "r", "range": 11})
        self.mqtt.wait_payload("tarvix/ai/reply", lambda p: p.get("id") == "r" and p["ok"])
        _, birth = self.spb.wait(device("DBIRTH", "ai"), lambda b: spans(b, "ch")["ch0"][0] == "mV", since=since)
        self.assertEqual(spans(birth, "ch"), {f"ch{n}": AI_RANGES[11] for n in range(8)})
        self.assertEqual(mbpoll(ai, 4, 11, 1)[0], 11)
        # One rebirth for the change, not one a poll.
        time.sleep(5 * INTERVAL)
        self.assertEqual(len(self.spb.on(device("DBIRTH", "ai"), since)), 1)
        # A digital module's channels have no span: engLow and engHigh are left out.
        _, birth = self.spb.wait(device("DBIRTH", "dio"))
        for name, m in metrics_by_name(birth).items():
            with self.subTest(module="dio", metric=name):
                self.assertNotIn("engLow", properties(m))
                self.assertNotIn("engHigh", properties(m))


if __name__ == "__main__":
    main()
