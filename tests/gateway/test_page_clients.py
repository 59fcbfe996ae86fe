"""The status page against clients that try to hold it: sockets that stay idle, heads dripped a
line at a time, bodies dripped after a head, heads without end, more connections than the
bounds, from another loopback address and from the authorised client's own. An authorised
client is answered within a second all along, and the modules' polls go on."""
import http.client
import json
import multiprocessing
import os
import re
import selectors
import socket
import threading
import time

from gateway_rig import GatewayTest, main, module, wait_for

TOKEN = "t0k3n-for-the-page_0123456789"
AUTHORISED = {"Authorization": "Bearer " + TOKEN}
# The listener's bounds (gateway/page/http_limits.h).
READ_SECONDS = 5
IDLE_SECONDS = 5
PER_ADDRESS = 8
TOTAL = 32
REQUEST_BYTES = 32 * 1024
SLACK = 3.0  # for a loaded machine
INTERVAL = 1.0


def connect(port, source, timeout=10):
    s = socket.socket()
    s.settimeout(timeout)
    s.bind((source, 0))
    s.connect(("127.0.0.1", port))
    return s


def closed_within(s, seconds):
    """(closed, what the server sent) once the server closes `s` or `seconds` pass."""
    received = b""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        s.settimeout(max(0.01, deadline - time.monotonic()))
        try:
            chunk = s.recv(65536)
        except socket.timeout:
            break
        except ConnectionError:
            return True, received
        if not chunk:
            return True, received
        received += chunk
    return False, received


class Attack:
    """Attackers in a process of their own (so that they take no time from the authorised
    client's interpreter): dripping clients that reconnect whenever they are cut off, and
    idle sockets reopened a moment after they are closed, until the block ends."""

    def __init__(self, port, source, drippers=4, idle=40):
        self.stopping = multiprocessing.get_context("fork").Event()
        self.results, sender = multiprocessing.get_context("fork").Pipe(duplex=False)
        self.process = multiprocessing.get_context("fork").Process(
            target=Attackers.run, args=(port, source, drippers, idle, self.stopping, sender), daemon=True)
        self.dripped = []  # (seconds from first byte to being cut off, what the server sent)

    def __enter__(self):
        self.process.start()
        return self

    def __exit__(self, *exc):
        self.stopping.set()
        if self.results.poll(60):
            self.dripped = self.results.recv()
        self.process.join(30)


class Attackers:
    def __init__(self, port, source, stopping, drip_every=2.0):
        self.port, self.source, self.stopping, self.drip_every = port, source, stopping, drip_every
        self.lock = threading.Lock()
        self.dripped = []

    @staticmethod
    def run(port, source, drippers, idle, stopping, results):
        attackers = Attackers(port, source, stopping)
        threads = [threading.Thread(target=attackers.drip) for _ in range(drippers)]
        threads.append(threading.Thread(target=attackers.hold_idle, args=(idle,)))
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        results.send(attackers.dripped)

    def drip(self):
        while not self.stopping.is_set():
            try:
                s = connect(self.port, self.source)
                s.sendall(b"GET /api/modules HTTP/1.1\r\n")
            except OSError:
                time.sleep(0.1)
                continue
            first = time.monotonic()
            line = 0
            with s:
                while not self.stopping.is_set():
                    closed, sent = closed_within(s, self.drip_every)
                    if closed:
                        with self.lock:
                            self.dripped.append((time.monotonic() - first, sent))
                        break
                    try:
                        s.sendall(b"X-Drip-%d: %d\r\n" % (line, line))
                    except OSError:
                        with self.lock:
                            self.dripped.append((time.monotonic() - first, b""))
                        break
                    line += 1

    def hold_idle(self, count):
        selector = selectors.DefaultSelector()
        reopen = []  # times to reopen a closed one at
        for _ in range(count):
            reopen.append(time.monotonic())
        while not self.stopping.is_set():
            now = time.monotonic()
            for at in [t for t in reopen if t <= now]:
                reopen.remove(at)
                try:
                    s = connect(self.port, self.source)
                    s.setblocking(False)
                    selector.register(s, selectors.EVENT_READ)
                except OSError:
                    reopen.append(now + 0.2)
            for key, _ in selector.select(0.05):
                try:
                    data = key.fileobj.recv(4096)
                except OSError:
                    data = b""
                if not data:
                    selector.unregister(key.fileobj)
                    key.fileobj.close()
                    reopen.append(time.monotonic() + 0.2)
        for key in list(selector.get_map().values()):
            key.fileobj.close()
        selector.close()


class PageClients(GatewayTest):
    def setUp(self):
        super().setUp()
        _, (self.tc0,) = self.start_sim(7373)
        path = os.path.join(self.dir, "page.token")
        with open(path, "w") as f:
            f.write(TOKEN + "\n")
        config = self.write_config(module("tc0", self.tc0) + f'[http]\ntoken_file = "{path}"\n',
                                   gateway=f"interval = {INTERVAL}")
        self.gateway = self.start_gateway(config, "--http-port", "0")
        found = wait_for(lambda: re.search(r"status page on http://127\.0\.0\.1:(\d+)/", self.gateway_output()),
                         what="the status page's address")
        self.port = int(found.group(1))
        wait_for(lambda: self.modules()["counts"]["online"] == 1, 30, "tc0 online")

    def get(self, path, headers=AUTHORISED, source="127.0.0.1"):
        """(status, headers, body) over a connection of its own."""
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30, source_address=(source, 0))
        try:
            connection.request("GET", path, headers=headers)
            response = connection.getresponse()
            return response.status, response.headers, response.read()
        finally:
            connection.close()

    def modules(self, retries=0):
        """The modules' API answer; `retries`: fresh connections closed before any answer that
        are tried again, as a browser does with a GET."""
        for attempt in range(retries + 1):
            try:
                status, _, body = self.get("/api/modules")
                break
            except (http.client.RemoteDisconnected, ConnectionResetError):
                if attempt == retries:
                    raise
                self.retried += 1
        self.assertEqual(status, 200, body)
        return json.loads(body)

    def test_an_authorised_client_is_answered_at_once_under_attack(self):
        cases = [
            # (attackers' address, dripping clients, idle sockets, retries of the authorised client)
            ("127.0.0.2", 4, 40, 0),
            # From the authorised client's own address: it is not locked out. Idle sockets of
            # its address reconnecting some 180 times a second are not told apart from a
            # client that has connected and not yet sent its request (a loaded machine may
            # hold the client between the two for tens of milliseconds), so such a connection
            # may be closed for a newcomer before it sends anything; the client tries again,
            # as browsers do with a GET on a fresh connection closed unanswered, and the
            # answer still comes within the second.
            ("127.0.0.1", 4, 40, 1),
            # Nothing else to make room for: the drips run into the deadline.
            ("127.0.0.1", 4, 0, 0),
        ]
        for source, drippers, idle, retries in cases:
            with self.subTest(attackers=source, drippers=drippers, idle=idle):
                latencies, ages = [], []
                self.retried = 0
                with Attack(self.port, source, drippers, idle) as attack:
                    end = time.monotonic() + 2 * READ_SECONDS + 3
                    while time.monotonic() < end:
                        start = time.monotonic()
                        data = self.modules(retries)
                        latencies.append(time.monotonic() - start)
                        ages.append(max(data["ages"]))
                        time.sleep(0.2)
                lasted = [seconds for seconds, _ in attack.dripped]
                print(f"attackers on {source}: {len(latencies)} requests ({self.retried} tried again), "
                      f"slowest {max(latencies):.3f} s; "
                      f"{len(lasted)} drips cut off after {min(lasted, default=0):.1f} to {max(lasted, default=0):.1f} s")
                self.assertLess(max(latencies), 1.0, "every authorised request answered within 1 s")
                self.assertLessEqual(self.retried, len(latencies) // 4, "a request on its way is rarely pushed out")
                # The modules' polls go on: the reading is never older than a few intervals.
                self.assertLess(max(ages) / 10, 3 * INTERVAL + SLACK)
                self.assertGreaterEqual(len(lasted), drippers, "every dripping client was cut off")
                self.assertLess(max(lasted), READ_SECONDS + SLACK)
                for _, sent in attack.dripped:
                    self.assertTrue(sent == b"" or sent.startswith(b"HTTP/1.1 408"), sent[:100])
                if idle == 0:
                    self.assertGreater(min(lasted), READ_SECONDS - 0.5, "cut off by the deadline, not before")
                    self.assertIn(b"within 5 s of its first byte", attack.dripped[0][1])

    def test_over_a_bound_the_oldest_waiting_connection_makes_room(self):
        cases = [
            # (what, source addresses in turn, connections, bound)
            ("one address", ["127.0.0.3"], PER_ADDRESS + 4, PER_ADDRESS),
            ("every address", [f"127.0.1.{i}" for i in range(1, 9)], TOTAL + 6, TOTAL),
        ]
        for what, sources, count, bound in cases:
            with self.subTest(what):
                opened = []
                try:
                    for i in range(count):
                        opened.append(connect(self.port, sources[i % len(sources)]))
                        time.sleep(0.01)
                    over = count - bound
                    started = time.monotonic()
                    for s in opened[:over]:
                        self.assertTrue(closed_within(s, 2.0)[0], "closed at once for a newcomer")
                    self.assertLess(time.monotonic() - started, 2.0)
                    for s in opened[over:]:
                        self.assertFalse(closed_within(s, 0.05)[0], "the newer ones stay")
                    # A newcomer is served at once, ahead of every idle one.
                    start = time.monotonic()
                    self.assertEqual(self.get("/api/modules", source=sources[0])[0], 200)
                    self.assertLess(time.monotonic() - start, 1.0)
                finally:
                    for s in opened:
                        s.close()

    def test_slow_or_endless_requests_are_cut_off(self):
        head = b"GET /api/modules HTTP/1.1\r\nHost: x\r\n"
        cases = [
            # (what, first bytes, bytes dripped after them, within seconds, answer status, text in it)
            ("a head never sent", b"", b"", IDLE_SECONDS + SLACK, None, None),
            ("a head dripped", head, b"X: 1\r\n", READ_SECONDS + SLACK, b"408", b"within 5 s of its first byte"),
            ("a head without end", head + (b"X-Pad: " + b"p" * 4000 + b"\r\n") * 10, b"", 1.0, b"431",
             b"at most %d bytes" % REQUEST_BYTES),
            # Bodies are never read; the gate and the method check answer from the head alone.
            ("a body after an authorised head",
             head + b"Authorization: Bearer " + TOKEN.encode() + b"\r\nContent-Length: 100000\r\n\r\n", b"x",
             1.0, b"200", b"Connection: close"),
            ("a body after a head without the token", head + b"Content-Length: 100000\r\n\r\n", b"x", 1.0, b"401",
             b"access token"),
            ("a posted body", b"POST /api/modules HTTP/1.1\r\nContent-Length: 100000\r\n\r\n", b"x", 1.0, b"405",
             b"only GET and HEAD"),
        ]
        for what, first, drip, within, status, text in cases:
            with self.subTest(what):
                with connect(self.port, "127.0.0.4") as s:
                    start = time.monotonic()
                    s.sendall(first)
                    received, closed = b"", False
                    while not closed and time.monotonic() - start < within + SLACK:
                        closed, sent = closed_within(s, 0.5)
                        received += sent
                        if not closed and drip:
                            try:
                                s.sendall(drip)
                            except OSError:
                                closed = True
                    took = time.monotonic() - start
                    self.assertTrue(closed, f"still open after {took:.1f} s")
                    self.assertLess(took, within + SLACK)
                    if status is None:
                        self.assertEqual(received, b"")
                    else:
                        self.assertTrue(received.startswith(b"HTTP/1.1 " + status), received[:200])
                        self.assertIn(text, received)
                        self.assertIn(b"X-Frame-Options: DENY", received)
        self.assertEqual(self.get("/api/modules")[0], 200)


if __name__ == "__main__":
    main()
