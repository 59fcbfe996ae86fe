"""The gateway's status page: its JSON endpoints over urllib, and the page itself in a
headless Chromium, against simulated modules and a real mosquitto. Expected values come
from the registers (read by an independent Modbus client) through the register tables."""
import json
import os
import re
import time
import urllib.error
import urllib.request

from browser_rig import Browser
from gateway_rig import TC_DISABLE_REGISTER, GatewayTest, free_port, main, mbpoll, mbwrite, module, wait_for
from test_publish_commands import INPUT_RANGES

INTERVAL = 1.0
HTML_NAME = "<img src=x onerror=alert(1)>&amp;"
PROTECTIVE = {
    "X-Content-Type-Options": "nosniff",
    "X-Frame-Options": "DENY",
    "Referrer-Policy": "no-referrer",
}


def fetch(url, headers=None, method="GET"):
    """(status, headers, body bytes); HTTP errors are answers, not exceptions."""
    request = urllib.request.Request(url, headers=headers or {}, method=method)
    try:
        with urllib.request.urlopen(request, timeout=30) as response:
            return response.status, response.headers, response.read()
    except urllib.error.HTTPError as e:
        return e.code, e.headers, e.read()


def expected_channels(port):
    """The thermocouple module's channels as the register tables give them."""
    divisor, unit = INPUT_RANGES[mbpoll(port, 4, 11, 1)[0]]
    return [(f"ch{i}", count / divisor, unit) for i, count in enumerate(mbpoll(port, 3, 1, 8))]


class PagePlant(GatewayTest):
    """Four thermocouple modules, one of them (victim) on a simulator of its own to be
    killed, one of them named with markup, and one at a port where nothing listens."""

    gateway_section = ""

    def setUp(self):
        super().setUp()
        # One address a module: the markup-named one has a simulator port of its own.
        _, (self.tc0, self.tc1, self.markup_port) = self.start_sim(7373, count=3)
        self.victim_sim, (self.victim_port,) = self.start_sim(7373)
        self.modules = {"tc0": self.tc0, "tc1": self.tc1, "victim": self.victim_port, HTML_NAME: self.markup_port,
                        "absent": free_port()}
        config = self.write_config("".join(module(name, port) for name, port in self.modules.items())
                                   + self.gateway_section, gateway=f"interval = {INTERVAL}")
        self.gateway = self.start_gateway(config, "--http-port", "0", *self.extra_args())
        found = wait_for(lambda: re.search(r"status page on (http://\S+)/", self.gateway_output()),
                         what="the status page's address")
        self.base = found.group(1)

    def extra_args(self):
        return []

    def api(self, path, **kwargs):
        status, headers, body = fetch(self.base + path, **kwargs)
        self.assertEqual(status, 200, body)
        return json.loads(body)

    def settled(self):
        """The modules list once every module has its first state, and the online ones their
        first reading (a module turns online just before its first reading arrives)."""
        def ready():
            data = self.api("/api/modules")
            counts = data["counts"]
            read = all(m["t"] is not None for m in data["modules"] if m["state"] == "online")
            return data if counts["online"] == 4 and counts["offline"] == 1 and read else None
        return wait_for(ready, 30, "every module polled")


class Endpoints(PagePlant):
    def test_modules_module_history_and_configuration(self):
        data = self.settled()
        self.assertTrue(data["full"])
        self.assertEqual(data["gateway"]["instance"], "gw1")
        self.assertEqual(data["gateway"]["role"], "active")
        self.assertEqual(data["gateway"]["broker"], "connected")
        rows = {m["name"]: m for m in data["modules"]}
        self.assertEqual(set(rows), set(self.modules))
        self.assertEqual(len(data["ages"]), len(self.modules))
        self.assertEqual(rows["absent"]["state"], "offline")
        self.assertTrue(rows["absent"]["reason"])
        self.assertIsNotNone(rows["absent"]["since"])
        for name in ("tc0", "tc1", "victim", HTML_NAME):
            self.assertEqual(rows[name]["state"], "online", name)
            self.assertEqual(rows[name]["model"], "7373")
            self.assertEqual(rows[name]["address"], f"127.0.0.1:{self.modules[name]}")
            got = [(c[0], c[1], c[2]) for c in rows[name]["channels"]]
            for (channel, value, unit), (want, expected, want_unit) in zip(got, expected_channels(self.modules[name])):
                self.assertEqual((channel, unit), (want, want_unit))
                self.assertAlmostEqual(value, expected, places=6, msg=f"{name} {channel}")

        quoted = urllib.request.quote(HTML_NAME, safe="")
        one = self.api(f"/api/module/{quoted}")
        self.assertEqual(one["name"], HTML_NAME)
        self.assertEqual(one["statuses"][0]["state"], "online")
        # The store runs by default: the trend reaches back an hour.
        self.assertEqual(one["trend"], "store")

        expected = dict((c, v) for c, v, _ in expected_channels(self.tc0))
        history = wait_for(lambda: (lambda h: h if len(h["channels"]) == 1 and len(h["channels"][0]["points"]) >= 3
                                    else None)(self.api("/api/module/tc0/history?channel=ch3")),
                           30, "three readings of tc0")
        self.assertEqual(history["channels"][0]["name"], "ch3")
        times = [t for t, _ in history["channels"][0]["points"]]
        self.assertEqual(times, sorted(times))
        for _, value in history["channels"][0]["points"]:
            self.assertAlmostEqual(value, expected["ch3"], places=4)
        every = self.api("/api/module/tc0/history?since=" + str(times[-1]))
        self.assertEqual(len(every["channels"]), 8)

        status, headers, body = fetch(self.base + "/api/module/tc0/config")
        self.assertEqual(status, 200, body)
        self.assertIn("attachment", headers["Content-Disposition"])
        document = json.loads(body)
        self.assertEqual(document["model"], "7373")
        self.assertEqual(document["range"], mbpoll(self.tc0, 4, 11, 1)[0])
        status, _, body = fetch(self.base + "/api/module/absent/config")
        self.assertIn(status, (502, 503), body)
        self.assertIn("error", json.loads(body))

    def test_changes_only_travel_once(self):
        data = self.settled()
        # The simulators hold still: a second look carries no module again.
        again = self.api(f"/api/modules?since={data['version']}")
        self.assertFalse(again["full"])
        self.assertEqual(again["modules"], [])
        self.assertEqual(len(again["ages"]), len(self.modules))
        self.stop(self.victim_sim)
        changed = wait_for(lambda: (lambda d: d if d["modules"] else None)(
            self.api(f"/api/modules?since={data['version']}")), 30, "the victim's change")
        self.assertEqual([(m["name"], m["state"]) for m in changed["modules"]], [("victim", "offline")])
        self.assertEqual(changed["counts"]["offline"], 2)
        one = self.api("/api/module/victim")
        self.assertEqual([s["state"] for s in one["statuses"]][:2], ["offline", "online"])

    def test_refusals_name_the_limit(self):
        self.settled()
        cases = [
            ("/api/modules?since=abc", 400, "whole number from 0"),
            ("/api/modules?since=-1", 400, "whole number from 0"),
            ("/api/modules?since=1&since=2", 400, "more than once"),
            ("/api/modules?colour=red", 400, "unknown parameter 'colour'"),
            ("/api/modules?since=" + "9" * 70, 400, "longer than 64"),
            ("/api/module/tc0?x=1", 400, "unknown parameter"),
            ("/api/module/tc0/history?channel=ch%3Cb%3E", 400, "channel name"),
            ("/api/module/tc0/history?channel=ch99", 404, "no channel 'ch99'"),
            ("/api/module/tc0/history?since=0", 400, "whole number from"),
            ("/api/module/tc0/history?limit=0", 400, "from 1 to 20000"),
            ("/api/module/nobody", 404, "no module"),
            ("/api/module/nobody/history", 404, "no module"),
            ("/api/module/nobody/config", 404, "no module"),
            ("/api/module/" + "x" * 300, 400, "1 to 256 bytes"),
            ("/static/nothing.js", 404, "no such file"),
            ("/elsewhere", 404, "no such page"),
        ]
        for path, status, fragment in cases:
            with self.subTest(path=path[:60]):
                got, _, body = fetch(self.base + path)
                self.assertEqual(got, status, body)
                self.assertIn(fragment, json.loads(body)["error"])
        for method in ("POST", "PUT", "DELETE", "PATCH"):
            with self.subTest(method=method):
                got, headers, _ = fetch(self.base + "/api/modules", method=method)
                self.assertEqual(got, 405)
                self.assertEqual(headers["Allow"], "GET, HEAD")

    def test_every_answer_carries_the_protective_headers(self):
        for path in ("/", "/module/tc0", "/static/list.js", "/static/style.css", "/api/modules", "/metrics",
                     "/elsewhere"):
            with self.subTest(path=path):
                _, headers, _ = fetch(self.base + path)
                for key, value in PROTECTIVE.items():
                    self.assertEqual(headers[key], value)
                policy = headers["Content-Security-Policy"]
                self.assertIn("default-src 'self'", policy)
                self.assertIn("frame-ancestors 'none'", policy)
                self.assertNotIn("unsafe-inline", policy)
        _, headers, body = fetch(self.base + "/static/list.js")
        self.assertTrue(headers["Content-Type"].startswith("text/javascript"))
        status, _, _ = fetch(self.base + "/static/list.js", headers={"If-None-Match": headers["ETag"]})
        self.assertEqual(status, 304)
        # The page loads nothing from elsewhere and runs no inline script or style.
        _, _, page = fetch(self.base + "/")
        self.assertNotRegex(page.decode(), r"<script>|<style|style=|https?://")
        text = fetch(self.base + "/metrics")[2].decode()
        self.assertIn("# TYPE tarvix_gateway_polls_total counter", text)

    def test_outside_addresses_need_a_token(self):
        config = self.write_config(module("tc0", self.tc0), name="open.toml")
        process = self.start_gateway(config, "--http-port", "0", "--http-bind", "0.0.0.0", name="open")
        self.assertEqual(process.wait(30), 2)
        self.assertIn("token_file", self.gateway_log("open"))


class TokenProtected(PagePlant):
    TOKEN = "t0k3n-for-the-page_0123456789"

    @property
    def gateway_section(self):
        path = os.path.join(self.dir, "page.token")
        with open(path, "w") as f:
            f.write(self.TOKEN + "\n")
        return f'[http]\ntoken_file = "{path}"\n'

    def test_every_request_needs_the_token(self):
        for path in ("/", "/api/modules", "/static/list.js", "/metrics", "/module/tc0"):
            with self.subTest(path=path):
                status, headers, body = fetch(self.base + path)
                self.assertEqual(status, 401, body)
                self.assertIn("Bearer", headers["WWW-Authenticate"])
                self.assertEqual(fetch(self.base + path, headers={"Authorization": "Bearer wrong" + self.TOKEN})[0], 401)
                self.assertEqual(fetch(self.base + path + "?token=" + self.TOKEN[:-1])[0], 401)
                self.assertEqual(fetch(self.base + path, headers={"Authorization": "Bearer " + self.TOKEN})[0], 200)
        status, headers, _ = fetch(self.base + "/?token=" + self.TOKEN)
        self.assertEqual(status, 200)
        cookie = headers["Set-Cookie"]
        self.assertIn("HttpOnly", cookie)
        self.assertIn("SameSite=Strict", cookie)
        pair = cookie.split(";")[0]
        self.assertEqual(fetch(self.base + "/api/modules", headers={"Cookie": "other=1; " + pair})[0], 200)
        self.assertNotIn(self.TOKEN, self.gateway_log() + self.gateway_output())

    def test_the_page_refuses_without_the_token_in_a_browser(self):
        browser = Browser()
        try:
            browser.driver.get(self.base + "/")
            self.assertIn("access token", browser.driver.find_element("tag name", "body").text)
            self.assertEqual(browser.run("return document.querySelectorAll('#modules tbody tr').length"), 0)
            browser.driver.get(self.base + "/?token=" + self.TOKEN)
            wait_for(lambda: browser.run("return document.querySelectorAll('#modules tbody tr').length") == 5,
                     30, "the rows with the token")
            wait_for(lambda: "token" not in browser.driver.current_url, 30, "the token out of the address")
        finally:
            browser.close()


class Page(PagePlant):
    """The page in a headless Chromium."""

    def setUp(self):
        super().setUp()
        self.browser = Browser()
        self.addCleanup(self.browser.close)

    def rows(self):
        return self.browser.run("""
            return [...document.querySelectorAll('#modules tbody tr')].map(tr => ({
              name: tr.dataset.name, state: tr.dataset.state || '', hidden: tr.hidden,
              link: tr.querySelector('td.name a').textContent, href: tr.querySelector('td.name a').getAttribute('href'),
              channels: Object.fromEntries([...tr.querySelectorAll('.ch')].map(s => [s.dataset.ch, s.dataset.value]))}));""")

    def row_states(self):
        return {row["name"]: row["state"] for row in self.rows()}

    def test_the_list_follows_the_plant_live(self):
        self.settled()
        self.browser.driver.get(self.base + "/")
        want = {name: "online" for name in self.modules}
        want["absent"] = "offline"
        wait_for(lambda: self.row_states() == want, 30, "every row with its state")
        rows = {row["name"]: row for row in self.rows()}
        for name, port in (("tc0", self.tc0), ("victim", self.victim_port)):
            for channel, value, _ in expected_channels(port):
                self.assertAlmostEqual(float(rows[name]["channels"][channel]), value, places=6, msg=f"{name} {channel}")
        # Markup in a name is text: the link says it, nothing was made of it, links are encoded.
        self.assertEqual(rows[HTML_NAME]["link"], HTML_NAME)
        self.assertEqual(rows[HTML_NAME]["href"], "/module/" + urllib.request.quote(HTML_NAME, safe="-_.!~*'()"))
        self.assertEqual(self.browser.run("return document.querySelectorAll('main img').length"), 0)
        self.assertIn("1", self.browser.run("return document.getElementById('n-offline').textContent"))
        self.browser.driver.save_screenshot(os.path.join(os.getcwd(), "status-page.png"))

        # The victim dies: its row turns offline without a reload, within two of its intervals
        # (plus the page's one-second poll; generous on a loaded machine).
        self.browser.run("window.notReloaded = true;")
        killed = time.monotonic()
        self.victim_sim.kill()
        wait_for(lambda: self.row_states()["victim"] == "offline", 2 * INTERVAL + 1 + 15, "the victim's row offline")
        print(f"victim offline on the page after {time.monotonic() - killed:.1f} s")
        self.assertTrue(self.browser.run("return window.notReloaded === true"))
        self.assertEqual(self.browser.run("return document.getElementById('n-offline').textContent"), "2")
        self.assertIn("since", self.browser.run(
            "return document.querySelector('tr[data-state=offline][data-name=victim] .reason').textContent"))

        # Filter and order.
        self.browser.driver.find_element("id", "filter").send_keys("tc")
        wait_for(lambda: sorted(r["name"] for r in self.rows() if not r["hidden"]) == ["tc0", "tc1"], 10, "the filter")
        self.browser.driver.find_element("id", "filter").clear()
        self.browser.run("const f = document.getElementById('filter'); f.value = '';"
                         "f.dispatchEvent(new Event('input'));")
        from selenium.webdriver.support.select import Select
        Select(self.browser.driver.find_element("id", "sort")).select_by_value("worst")
        wait_for(lambda: {r["name"] for r in self.rows()[:2]} == {"absent", "victim"}, 10, "offline rows first")
        self.assertEqual(self.browser.console_errors(), [])

    def test_module_page_draws_the_trend(self):
        self.settled()
        quoted = urllib.request.quote(HTML_NAME, safe="")
        self.browser.driver.get(self.base + "/module/" + quoted)
        wait_for(lambda: self.browser.run("return document.getElementById('name').textContent") == HTML_NAME, 30,
                 "the module's name as text")
        self.browser.driver.get(self.base + "/module/tc0")

        def drawn():
            return self.browser.run("""
                const svg = document.querySelector('.channel[data-ch=ch2] svg');
                return svg && Number(svg.dataset.points) >= 5 ? Number(svg.dataset.points) : 0;""")
        wait_for(drawn, 40, "five points of ch2's trend")
        history = self.api("/api/module/tc0/history?channel=ch2")
        self.assertGreaterEqual(len(history["channels"][0]["points"]) + 3, drawn())
        self.assertGreaterEqual(self.browser.run("return document.querySelectorAll('.channel svg polyline').length"), 8)
        expected = dict((c, v) for c, v, _ in expected_channels(self.tc0))
        shown = float(self.browser.run("return document.querySelector('.channel[data-ch=ch2] .value').dataset.value"))
        self.assertAlmostEqual(shown, expected["ch2"], places=6)
        self.assertIn("online", self.browser.run("return document.getElementById('statuses').textContent"))
        self.assertTrue(self.browser.run("return document.getElementById('m-config').getAttribute('href')")
                        .endswith("/api/module/tc0/config"))
        self.browser.driver.save_screenshot(os.path.join(os.getcwd(), "status-page-module.png"))
        self.assertEqual(self.browser.console_errors(), [])

    def polylines(self, channel):
        return self.browser.run(f"return document.querySelectorAll('.channel[data-ch={channel}] svg polyline').length")

    def points(self, channel):
        return self.browser.run(f"""
            const svg = document.querySelector('.channel[data-ch={channel}] svg');
            return svg ? Number(svg.dataset.points || 0) : 0;""")

    def test_a_switched_off_channel_shows_off_and_no_trend_is_drawn_across_a_gap(self):
        self.settled()
        self.browser.driver.get(self.base + "/module/tc0")
        wait_for(lambda: self.points("ch4") >= 3, 40, "three points of ch4's trend")
        self.assertEqual(self.polylines("ch4"), 1)
        mbwrite(self.tc0, 4, TC_DISABLE_REGISTER, 1 << 4)

        def shown(script):
            return self.browser.run("const v = document.querySelector('.channel[data-ch=ch4] .value');" + script)
        wait_for(lambda: shown("return v.textContent") == "off", 30, "ch4 shown off")
        self.assertIsNone(shown("return v.dataset.value === undefined ? null : v.dataset.value"), "no number")
        self.assertEqual(shown("return v.dataset.quality"), "disabled")
        row = {c[0]: c for c in self.api("/api/module/tc0")["channels"]}
        self.assertIsNone(row["ch4"][1])
        self.assertEqual(row["ch4"][4], "disabled")
        self.assertEqual(row["ch3"][4], "good")
        # Off for a few polls, then on again: the trend breaks where it was off. The value
        # shows "off" before that poll's history is drawn: one more poll of the page (2 s)
        # brings the points taken before the switch.
        time.sleep(3)
        before = self.points("ch4")
        time.sleep(3 * INTERVAL)
        self.assertEqual(self.points("ch4"), before, "no trend point while off")
        mbwrite(self.tc0, 4, TC_DISABLE_REGISTER, 0)
        wait_for(lambda: self.points("ch4") >= before + 2, 40, "ch4 drawn again")
        self.assertEqual(self.polylines("ch4"), 2, "the line broken where the channel was off")
        history = [v for _, v in self.api("/api/module/tc0/history?channel=ch4")["channels"][0]["points"]]
        self.assertIn(None, history)
        # The list shows it off too while it is.
        mbwrite(self.tc0, 4, TC_DISABLE_REGISTER, 1 << 4)
        self.browser.driver.get(self.base + "/")
        wait_for(lambda: self.browser.run(
            "const s = document.querySelector('tr[data-name=tc0] .ch[data-ch=ch4]');"
            "return s && s.lastChild.textContent === 'off' && s.dataset.value === undefined;"), 30, "ch4 off in the list")

        # A module away for a while: its trend breaks over the absence instead of joining
        # the readings on either side with a line.
        self.browser.driver.get(self.base + "/module/victim")
        wait_for(lambda: self.points("ch0") >= 3, 40, "three points of the victim's trend")
        self.victim_sim.kill()
        self.victim_sim.wait()
        wait_for(lambda: "offline" in self.browser.run("return document.getElementById('m-state').textContent"), 40,
                 "the victim offline")
        time.sleep(2 * INTERVAL)
        before = self.points("ch0")
        self.start_sim(7373, port=self.victim_port)
        wait_for(lambda: self.points("ch0") >= before + 2, 60, "the victim drawn again")
        self.assertEqual(self.polylines("ch0"), 2, "no line across the absence")
        self.assertEqual(self.browser.console_errors(), [])


if __name__ == "__main__":
    main()
