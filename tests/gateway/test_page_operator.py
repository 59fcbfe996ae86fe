"""The status page as an operator keeps it open: values that are stale look stale, alarms
come first, trends break over outages and step for digital points, names sort as people
count, reasons read in an operator's words, phones get cards, the page passes axe-core, and
a module's history leaves as CSV that a spreadsheet cannot take for formulas. Expected values
come from the registers (an independent Modbus client) and the store's own answers."""
import csv
import io
import json
import os
import re
import subprocess
import time
import urllib.request

from browser_rig import Browser
from gateway_rig import GatewayTest, free_port, main, mbpoll, mbwrite, module, wait_for
from page_axe import violations
from test_alarms import AI_RANGES
from test_status_page import expected_channels, fetch

INTERVAL = 1.0
TOOL = os.environ.get("TARVIX_TOOL", "")
FORMULA = "=cmd"
# In the order a person counts them; the gateway holds them in byte order.
NATURAL = [FORMULA, "line1", "line2", "line3", "line10", "line11", "line20"]
PROBLEMS = {"line3", "line11"}  # a wrong model and nothing listening
DO0_COIL = 1  # the digital module's first output, as its register table numbers the coils


def natural_key(name):
    return [int(part) if part.isdigit() else part for part in re.split(r"(\d+)", name)]


class OperatorPlant(GatewayTest):
    """line2 (thermocouples, a simulator of its own to be stopped), line10 and =cmd
    (thermocouples), line1 (digital I/O), line20 (voltage inputs, ch0 above its limits when
    the tool is there to set them), line3 (a 7319 configured as 7373), line11 (no one there)."""

    def setUp(self):
        super().setUp()
        _, (self.line10, self.formula) = self.start_sim(7373, count=2)
        self.victim_sim, (self.line2,) = self.start_sim(7373)
        _, (self.line1,) = self.start_sim(7386)
        _, (self.line3,) = self.start_sim(7319)
        _, (self.line20,) = self.start_sim(7362)
        self.alarmed = False
        if TOOL:
            # ch0 above its upper limit from the first poll on (the limits are read on detection).
            out = subprocess.run([TOOL, "alarm", f"127.0.0.1:{self.line20}", "0", "-10.000", "-9.990"],
                                 capture_output=True, text=True, timeout=60)
            self.alarmed = out.returncode == 0
        modules = (module("line2", self.line2, "7373") + module("line10", self.line10, "7373")
                   + module(FORMULA, self.formula, "7373") + module("line1", self.line1, "7386")
                   + module("line3", self.line3, "7373") + module("line20", self.line20, "7362")
                   + module("line11", free_port(), "7373"))
        self.gateway = self.start_gateway(self.write_config(modules, gateway=f"interval = {INTERVAL}"), "--http-port", "0")
        found = wait_for(lambda: re.search(r"status page on (http://\S+)/", self.gateway_output()),
                         what="the status page's address")
        self.base = found.group(1)
        self.browser = Browser()
        self.addCleanup(self.browser.close)

    def api(self, path):
        status, _, body = fetch(self.base + path)
        self.assertEqual(status, 200, body)
        return json.loads(body)

    def settled(self):
        def ready():
            data = self.api("/api/modules")
            rows = {m["name"]: m for m in data["modules"]}
            read = all(rows[n]["t"] is not None for n in rows if n not in PROBLEMS)
            states = {n: rows[n]["state"] for n in PROBLEMS}
            return rows if read and states == {"line3": "wrong model", "line11": "offline"} else None
        return wait_for(ready, 40, "every module polled")

    def run_js(self, script):
        return self.browser.run(script)

    def open_list(self):
        self.browser.driver.get(self.base + "/")
        wait_for(lambda: self.run_js("return document.querySelectorAll('#modules tbody tr[data-state]').length")
                 == len(NATURAL), 30, "every row")

    def row(self, name):
        return self.run_js("""
            const tr = [...document.querySelectorAll('#modules tbody tr')].find(t => t.dataset.name === arguments[0]);
            if (!tr) return null;
            const tag = tr.querySelector('.stale-tag');
            return {stale: tr.classList.contains('stale'), tag: !tag.hidden && tag.offsetWidth > 0,
                    text: tr.textContent, state: tr.querySelector('td.state').textContent,
                    greyed: getComputedStyle(tr.querySelector('.values')).color};""".replace("arguments[0]",
                                                                                           json.dumps(name)))

    def polylines(self, channel):
        """Each drawn line of the channel's trend as [(x, y)]."""
        text = self.run_js(f"""
            return [...document.querySelectorAll('.channel[data-ch={channel}] svg polyline')]
              .map(p => p.getAttribute('points'));""")
        return [[tuple(float(n) for n in pair.split(",")) for pair in line.split()] for line in text]

    def points(self, channel):
        return self.run_js(f"""
            const svg = document.querySelector('.channel[data-ch={channel}] svg');
            return svg ? Number(svg.dataset.points || 0) : 0;""")


class Values(OperatorPlant):
    def test_an_offline_module_shows_stale_values_and_its_trend_breaks_over_a_six_second_outage(self):
        self.settled()
        self.open_list()
        current = self.row("line2")
        self.assertFalse(current["stale"])
        self.assertFalse(current["tag"])
        self.victim_sim.kill()
        self.victim_sim.wait()
        stopped = time.monotonic()
        wait_for(lambda: self.row("line2")["stale"], 30, "line2's values stale in the list")
        row = self.row("line2")
        self.assertTrue(row["tag"])
        self.assertIn("stale", row["text"].lower())
        self.assertNotEqual(row["greyed"], current["greyed"], "stale values are drawn otherwise than current ones")
        self.assertIn("offline", row["state"])

        self.browser.driver.get(self.base + "/module/line2")
        wait_for(lambda: self.run_js("return !document.getElementById('stale-note').hidden"), 30,
                 "the module page's stale note")
        self.assertTrue(self.run_js(
            "return document.querySelector('.channel[data-ch=ch0] .value').textContent.startsWith('stale')"))
        # Six seconds away, as an operator would meet a short outage, then back.
        time.sleep(max(0.0, 6.0 - (time.monotonic() - stopped)))
        before = self.points("ch0")
        self.start_sim(7373, port=self.line2)
        wait_for(lambda: self.points("ch0") >= before + 2, 60, "line2 drawn again")
        wait_for(lambda: self.run_js("return document.getElementById('stale-note').hidden"), 30, "fresh values")
        lines = self.polylines("ch0")
        self.assertGreaterEqual(len(lines), 2, "no line across the outage")
        # The break sits over the outage: the end of one line and the start of the next are
        # further apart than any step within a line.
        gap = lines[-1][0][0] - lines[-2][-1][0]
        within = max((b[0] - a[0] for line in lines for a, b in zip(line, line[1:])), default=0)
        self.assertGreater(gap, 2 * within)
        self.assertEqual(self.browser.console_errors(), [])

    def test_a_digital_trend_is_drawn_in_steps_and_an_analog_one_is_not(self):
        self.settled()
        self.browser.driver.get(self.base + "/module/line1")
        wait_for(lambda: self.points("do0") >= 2, 40, "do0's first points")
        for value in (1, 0, 1, 0):
            mbwrite(self.line1, 0, DO0_COIL, value)
            time.sleep(2 * INTERVAL)
        wait_for(lambda: self.points("do0") >= 8, 40, "do0's points after the changes")
        self.assertEqual(self.run_js("return document.querySelector('.channel[data-ch=do0] svg').dataset.step"), "1")
        segments = [(a, b) for line in self.polylines("do0") for a, b in zip(line, line[1:])]
        self.assertTrue(segments)
        for a, b in segments:
            self.assertTrue(a[0] == b[0] or a[1] == b[1], f"a slope from {a} to {b}")
        self.assertTrue(any(a[0] == b[0] and a[1] != b[1] for a, b in segments), "no step drawn")
        # The scale names the unit-less values at its ends, and the read-out follows the pointer.
        axis = self.run_js("return [...document.querySelectorAll('.channel[data-ch=do0] .axis span')]"
                           ".map(s => s.textContent)")
        self.assertEqual(len(axis), 3)
        self.assertGreater(float(axis[0]), float(axis[2]))
        from selenium.webdriver.common.action_chains import ActionChains
        svg = self.browser.driver.find_element("css selector", ".channel[data-ch=do0] svg")
        ActionChains(self.browser.driver).move_to_element(svg).perform()
        wait_for(lambda: self.run_js("return document.querySelector('.channel[data-ch=do0] .readout').textContent"),
                 10, "the read-out under the pointer")
        readout = self.run_js("return document.querySelector('.channel[data-ch=do0] .readout').textContent")
        self.assertRegex(readout, r"\d:\d\d.*: [01]$")

        self.browser.driver.get(self.base + "/module/line10")
        wait_for(lambda: self.points("ch0") >= 3, 40, "line10's points")
        self.assertEqual(self.run_js("return document.querySelector('.channel[data-ch=ch0] svg').dataset.step"), "0")
        # A thermocouple's scale carries its unit.
        unit = expected_channels(self.line10)[0][2]
        self.assertIn(unit, self.run_js("return document.querySelector('.channel[data-ch=ch0] .axis').textContent"))
        # A voltage input's also names the span of its range in force, as its register table gives it.
        unit, low, high = AI_RANGES[mbpoll(self.line20, 4, 11, 1)[0]]
        self.browser.driver.get(self.base + "/module/line20")
        wait_for(lambda: self.points("ch1") >= 2, 40, "line20's points")
        self.assertIn(f"range {low} … {high} {unit}",
                      self.run_js("return document.querySelector('.channel[data-ch=ch1] .scale').textContent"))
        self.assertIn(unit, self.run_js("return document.querySelector('.channel[data-ch=ch1] .axis').textContent"))
        self.assertEqual(self.browser.console_errors(), [])

    def test_a_channel_in_alarm_is_marked_and_listed_first(self):
        if not self.alarmed:
            self.skipTest("the command-line tool could not set the alarm limits (TARVIX_TOOL)")
        self.settled()
        self.open_list()
        wait_for(lambda: self.run_js("return document.querySelector('#alarm-list li[data-name=line20]') !== null"),
                 30, "line20's alarm in the list")
        items = self.run_js("return [...document.querySelectorAll('#alarm-list li')].map(li => "
                            "({name: li.dataset.name, what: li.querySelector('.what').textContent,"
                            "  since: li.querySelector('.since').textContent, href: li.querySelector('a').getAttribute('href')}))")
        by_name = {}
        for item in items:
            by_name.setdefault(item["name"], []).append(item)
        self.assertTrue(any(i["what"].startswith("ch0 high") for i in by_name["line20"]), items)
        self.assertEqual(by_name["line20"][0]["href"], "/module/line20")
        self.assertIn("since", by_name["line20"][0]["since"])
        # The modules not answering as configured are listed too, the channels of the others not.
        self.assertEqual(set(by_name), {"line20", "line3", "line11"})
        self.assertTrue(self.run_js("return document.getElementById('no-alarms').hidden"))
        # Where the value is shown it is marked.
        self.assertEqual(self.run_js(
            "return document.querySelector('tr[data-name=line20] .ch[data-ch=ch0]').dataset.alarm"), "high")
        self.assertIn("high", self.run_js(
            "return document.querySelector('tr[data-name=line20] .ch[data-ch=ch0]').textContent"))
        # The list is the newest first, by the times the gateway gives.
        rows = {m["name"]: m for m in self.api("/api/modules")["modules"]}
        since = {"line3": rows["line3"]["since"], "line11": rows["line11"]["since"],
                 "line20": rows["line20"]["alarms"]["ch0"]}
        newest_first = sorted(since, key=lambda n: (-since[n], natural_key(n)))
        self.assertEqual([i["name"] for i in items], newest_first)
        self.assertEqual(self.browser.console_errors(), [])


class Order(OperatorPlant):
    def test_names_in_natural_order_and_reasons_in_an_operators_words(self):
        rows = self.settled()
        self.assertEqual(sorted(rows, key=natural_key), NATURAL)
        self.open_list()
        names = self.run_js("return [...document.querySelectorAll('#modules tbody tr')].map(t => t.dataset.name)")
        self.assertEqual(names, NATURAL)

        wanted = {"line3": "module is a 7319, configured as 7373", "line11": "connection refused"}
        for name, words in wanted.items():
            with self.subTest(module=name):
                self.assertEqual(rows[name]["reason"], words)
                self.assertIn(words, self.row(name)["state"])
        # The state words come from the gateway's table.
        table = self.api("/api/names")
        labels = {s["key"]: s["label"] for s in table["states"]}
        self.assertEqual(self.run_js("return document.querySelector('tr[data-name=line11] td.state span').textContent"),
                         labels["offline"])
        options = self.run_js("return [...document.querySelectorAll('#state option')].map(o => o.textContent)")
        self.assertEqual(options[1:], list(labels.values()))
        page = self.run_js("return document.body.innerText")
        for internal in ("library", "0x", "status byte"):
            self.assertNotIn(internal, page)

        # The module page and its status history say it the same way.
        self.browser.driver.get(self.base + "/module/line3")
        wait_for(lambda: wanted["line3"] in self.run_js("return document.getElementById('statuses').textContent"), 30,
                 "the status history")
        self.assertIn(wanted["line3"], self.run_js("return document.getElementById('m-state').textContent"))
        self.assertNotIn("library", self.run_js("return document.body.innerText"))
        # The logs keep the kit's own wording.
        self.assertIn("7319", self.gateway_log())

    def test_filter_sort_and_module_links_work_from_the_keyboard(self):
        from selenium.webdriver.common.keys import Keys
        self.settled()
        self.open_list()
        driver = self.browser.driver
        focused = []
        body = driver.find_element("tag name", "body")
        body.click()
        for _ in range(40):
            driver.switch_to.active_element.send_keys(Keys.TAB)
            focused.append(self.run_js("const e = document.activeElement;"
                                       "return e.id || (e.tagName === 'A' ? e.getAttribute('href') : e.tagName);"))
        for wanted in ("filter", "state", "sort", "/module/line1"):
            self.assertIn(wanted, focused)
        self.assertLess(focused.index("filter"), focused.index("sort"))

        filter_box = driver.find_element("id", "filter")
        filter_box.send_keys("line1")
        wait_for(lambda: self.run_js("return [...document.querySelectorAll('#modules tbody tr')].filter(t => !t.hidden)"
                                     ".map(t => t.dataset.name)") == ["line1", "line10", "line11"], 10, "the filter")
        filter_box.send_keys(Keys.CONTROL, "a")
        filter_box.send_keys(Keys.BACKSPACE)
        wait_for(lambda: self.run_js("return [...document.querySelectorAll('#modules tbody tr')].every(t => !t.hidden)"),
                 10, "the filter cleared")
        sort = driver.find_element("id", "sort")
        sort.send_keys(Keys.DOWN)
        wait_for(lambda: self.run_js("return document.getElementById('sort').value") == "worst", 10, "the sort chosen")
        first = self.run_js("return [...document.querySelectorAll('#modules tbody tr')].slice(0, 2).map(t => t.dataset.name)")
        self.assertEqual(set(first), PROBLEMS)
        link = driver.find_element("css selector", "tr[data-name=line10] td.name a")
        link.send_keys(Keys.ENTER)
        wait_for(lambda: driver.current_url.endswith("/module/line10"), 20, "the module page")
        self.assertEqual(self.browser.console_errors(), [])


class Screens(OperatorPlant):
    def no_horizontal_scroll(self):
        return self.run_js("return [document.documentElement.scrollWidth, window.innerWidth]")

    def test_phones_get_cards_with_every_value_and_no_horizontal_scroll(self):
        self.settled()
        self.browser.driver.set_window_size(1280, 900)
        self.open_list()
        wait_for(lambda: self.run_js("return document.querySelectorAll('.ch').length") > 20, 30, "the channels")
        # One module stopped, so that the pictures show stale values beside current ones.
        self.victim_sim.kill()
        wait_for(lambda: self.row("line2")["tag"], 30, "line2 stale")
        self.browser.driver.save_screenshot(os.path.join(os.getcwd(), "status-page-1280.png"))
        self.browser.driver.set_window_size(412, 915)
        wait_for(lambda: self.run_js("return window.innerWidth") <= 412, 10, "the narrow window")
        width, inner = self.no_horizontal_scroll()
        self.assertLessEqual(width, inner, "the list scrolls sideways at 412 px")
        # Every value of every module stands inside the screen, none hidden.
        outside = self.run_js("""
            return [...document.querySelectorAll('#modules .ch')].filter(s => {
              const r = s.getBoundingClientRect();
              return r.width === 0 || r.left < 0 || r.right > window.innerWidth; }).map(s => s.textContent);""")
        self.assertEqual(outside, [])
        self.assertEqual(self.run_js("return getComputedStyle(document.querySelector('#modules tbody tr')).display"),
                         "grid", "rows become cards")
        self.browser.driver.save_screenshot(os.path.join(os.getcwd(), "status-page-412.png"))
        self.browser.driver.get(self.base + "/module/line10")
        wait_for(lambda: self.points("ch0") >= 2, 40, "line10's trend")
        width, inner = self.no_horizontal_scroll()
        self.assertLessEqual(width, inner, "the module page scrolls sideways at 412 px")
        self.assertEqual(self.browser.console_errors(), [])

    def test_axe_finds_nothing_critical_or_serious(self):
        self.settled()
        for path in ("/", "/module/line10", "/module/line3"):
            for size in ((1280, 900), (412, 915)):
                with self.subTest(path=path, size=size):
                    self.browser.driver.set_window_size(*size)
                    self.browser.driver.get(self.base + path)
                    wait_for(lambda: self.run_js("return document.body.dataset.version || "
                                                 "document.querySelectorAll('#statuses li').length"), 30, "the page")
                    found = violations(self.browser)
                    print(path, size, found)
                    self.assertEqual([v for v in found if v[0] in ("critical", "serious", "error")], [])


class Export(OperatorPlant):
    def test_a_window_of_history_as_csv_equal_to_the_stores_readings_with_formula_names_quoted(self):
        self.settled()
        quoted = urllib.request.quote(FORMULA, safe="")
        history = wait_for(lambda: (lambda h: h if h["channels"] and len(h["channels"][0]["points"]) >= 4 else None)(
            self.api(f"/api/module/{quoted}/history")), 40, "four readings of =cmd")
        self.assertEqual(history["trend"], "store")
        times = [t for t, _ in history["channels"][0]["points"]]
        start, end = times[1], times[-2]
        status, headers, body = fetch(f"{self.base}/module/{quoted}/history.csv?from={start}&to={end}")
        self.assertEqual(status, 200, body)
        self.assertTrue(headers["Content-Type"].startswith("text/csv"))
        self.assertIn("attachment", headers["Content-Disposition"])
        text = body.decode()
        # The name a spreadsheet would run as a formula is quoted as text.
        self.assertIn("\"'=cmd\"", text)
        self.assertNotRegex(text, r"(^|,)=cmd")
        lines = list(csv.DictReader(io.StringIO(text)))
        self.assertEqual(list(lines[0].keys()),
                         ["time", "unix_ms", "module", "channel", "value", "unit", "quality", "alarm"])
        stored = {(t, c["name"]): v for c in self.api(f"/api/module/{quoted}/history?since={start}")["channels"]
                  for t, v in c["points"]}
        registers = {c: v for c, v, _ in expected_channels(self.formula)}
        self.assertEqual({int(line["unix_ms"]) for line in lines}, {t for t in times if start <= t <= end})
        for line in lines:
            with self.subTest(time=line["unix_ms"], channel=line["channel"]):
                self.assertEqual(line["module"], "'=cmd")
                self.assertEqual(float(line["value"]), stored[(int(line["unix_ms"]), line["channel"])])
                self.assertAlmostEqual(float(line["value"]), registers[line["channel"]], places=4)
                self.assertEqual(line["quality"], "good")
                self.assertTrue(line["time"].endswith("Z"))

        now = int(time.time() * 1000)
        cases = [
            (f"?from={end}&to={start}", 400, "'to' must not be before 'from'"),
            (f"?from={now - 8 * 24 * 3600 * 1000}", 400, "parameter 'from' must be a whole number from"),
            ("?to=soon", 400, "parameter 'to' must be a whole number"),
            ("?limit=0", 400, "from 1 to 20000"),
            (f"?from={start}&from={start + 1}", 400, "more than once"),
            ("?format=xlsx", 400, "unknown parameter 'format'"),
        ]
        for query, code, words in cases:
            with self.subTest(query=query):
                status, _, body = fetch(f"{self.base}/module/{quoted}/history.csv{query}")
                self.assertEqual(status, code, body)
                self.assertIn(words, json.loads(body)["error"])
        status, _, body = fetch(f"{self.base}/module/nobody/history.csv")
        self.assertEqual(status, 404, body)
        # A window cut at its limit says so.
        status, headers, body = fetch(f"{self.base}/module/{quoted}/history.csv?from={start}&limit=1")
        self.assertEqual(status, 200)
        self.assertEqual(headers["X-Tarvix-Limited"], "true")
        self.assertEqual(len(list(csv.DictReader(io.StringIO(body.decode())))), 8)

        # The page offers the export of the chosen window.
        self.browser.driver.get(self.base + "/module/" + quoted)
        href = wait_for(lambda: self.run_js("return document.getElementById('export-link').getAttribute('href')"),
                        20, "the export link")
        self.assertTrue(href.startswith(f"/module/{quoted}/history.csv?from="), href)


if __name__ == "__main__":
    main()
