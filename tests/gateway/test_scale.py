"""A plant of 2,000 modules polled every second: 1,800 simulated ones in one simulator, each
published once a second over a window of whole seconds, and 200 silent ones (they take the
connection and never answer), each published offline without holding the others back.

Counted by the poll times the states carry, not by when they arrive: a slow subscriber or a
busy machine delays messages, but a poll the gateway skipped or a state it never sent is
missing from the count."""
import datetime
import json
import os
import re
import resource
import selectors
import socket
import subprocess
import threading
import time

from gateway_rig import LOOPBACK, GatewayTest, main, module, wait_for

HEALTHY = 1800
SILENT = 200
INTERVAL = 1.0
# Whole seconds counted once every module has been heard from. Long enough that a module whose
# polls drift or skip falls short; short enough for a sanitized build on two shared cores.
WINDOW = 20
# A poll scheduled just before the window's end may start (and be stamped) just after it, while
# its neighbour at the start edge falls inside: one reading per module may fall off the edge.
EDGE_SLACK = 1
# After every module has been heard from: the silent ones' reconnections settle.
WARM_UP = 3
# Descriptors the busiest process needs, the simulator: a listening socket and a client per
# module, and some spare. The soft limit is raised to the hard one for the processes the test
# starts (the gateway takes what it is given).
DESCRIPTORS = 2 * HEALTHY + 256


def iso(seconds):
    """The gateway's time stamp for a wall time: fixed width, so that text order is time order."""
    return datetime.datetime.fromtimestamp(seconds, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.%f")[:-3] + "Z"


class SilentModules:
    """Listening sockets that take every connection and never answer, all served by one thread;
    a connection the gateway closes is closed here too, so that reconnections do not pile up."""

    def __init__(self, count):
        self.selector = selectors.DefaultSelector()
        self.listeners = []
        for _ in range(count):
            listener = socket.socket()
            listener.bind((LOOPBACK, 0))
            listener.listen(64)
            listener.setblocking(False)
            self.selector.register(listener, selectors.EVENT_READ, "listener")
            self.listeners.append(listener)
        self.ports = [s.getsockname()[1] for s in self.listeners]
        self.stopped = False
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while not self.stopped:
            for key, _ in self.selector.select(0.2):
                if key.data == "listener":
                    try:
                        connection, _ = key.fileobj.accept()
                    except OSError:
                        continue
                    connection.setblocking(False)
                    self.selector.register(connection, selectors.EVENT_READ, "connection")
                    continue
                try:
                    request = key.fileobj.recv(4096)  # read and dropped: nothing is ever answered
                except BlockingIOError:
                    continue
                except OSError:
                    request = b""
                if not request:
                    self.selector.unregister(key.fileobj)
                    key.fileobj.close()

    def close(self):
        self.stopped = True
        self.thread.join(10)
        for key in list(self.selector.get_map().values()):
            key.fileobj.close()
        self.selector.close()


TIME = re.compile(r'"time"\s*:\s*"([^"]+)"')


def poll_time(payload):
    """The poll's time stamp of a state, found in its text: a JSON parse of every state would
    cost more than this test needs."""
    found = TIME.search(payload)
    return found.group(1) if found else ""


def status_state(payload):
    try:
        return json.loads(payload).get("state")
    except ValueError:
        return None


class Subscriber:
    """mosquitto_sub writing every state and status to a file (a C client keeps up with
    thousands of messages a second where a Python one on a busy machine may not), read as it
    grows: each module's states' poll times and its statuses, in arrival order."""

    def __init__(self, port, path):
        self.path = path
        self.out = open(path, "w")
        self.process = subprocess.Popen(["mosquitto_sub", "-h", LOOPBACK, "-p", str(port), "-q", "1", "-v",
                                         "-t", "tarvix/+/state", "-t", "tarvix/+/status"],
                                        stdout=self.out, stderr=subprocess.DEVNULL)
        self.offset = 0
        self.stamps = {}  # module -> poll times of its states
        self.statuses = {}  # module -> "state" of each status

    def update(self):
        """Takes in the lines written since the last call; a line still being written waits."""
        with open(self.path, "rb") as f:
            f.seek(self.offset)
            text = f.read()
        complete = text.rfind(b"\n") + 1
        self.offset += complete
        for line in text[:complete].decode(errors="replace").splitlines():
            topic, _, payload = line.partition(" ")
            parts = topic.split("/")
            if len(parts) != 3:
                continue
            if parts[2] == "state":
                self.stamps.setdefault(parts[1], []).append(poll_time(payload))
            else:
                self.statuses.setdefault(parts[1], []).append(status_state(payload))
        return self

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
        self.process.wait(30)
        self.out.close()


class Scale(GatewayTest):
    def broker_access(self):
        # The broker's own queue bound (1,000 by default) is not what this test is about.
        return "allow_anonymous true\nmax_queued_messages 1000000\n"

    def setUp(self):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if hard != resource.RLIM_INFINITY and hard < DESCRIPTORS:
            self.fail(f"{DESCRIPTORS} file descriptors needed, the hard limit (ulimit -Hn) is {hard}")
        if soft != resource.RLIM_INFINITY and soft < DESCRIPTORS:
            resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
            self.addCleanup(resource.setrlimit, resource.RLIMIT_NOFILE, (soft, hard))
        super().setUp()

    def test_every_healthy_module_each_second_and_the_silent_ones_offline(self):
        _, ports = self.start_sim(7373, count=HEALTHY)
        silent = SilentModules(SILENT)
        self.addCleanup(silent.close)
        healthy = [f"h{i:04d}" for i in range(HEALTHY)]
        quiet = [f"s{i:03d}" for i in range(SILENT)]
        modules = [module(name, port, "7373") for name, port in zip(healthy, ports)]
        modules += [module(name, port, "7373") for name, port in zip(quiet, silent.ports)]
        subscriber = Subscriber(self.broker_port, os.path.join(self.dir, "seen.txt"))
        self.addCleanup(subscriber.close)
        self.start_gateway(self.write_config("".join(modules), gateway=f"interval = {INTERVAL}"))

        def heard_from_all():
            seen = subscriber.update()
            return all(name in seen.stamps for name in healthy) and \
                all(seen.statuses.get(name, [None])[-1] == "offline" for name in quiet)
        # Every module's first poll, a detection and, for the silent ones, a time-out.
        wait_for(heard_from_all, timeout=120, what="a state from every healthy module and the silent ones offline")

        first = int(time.time()) + WARM_UP
        last = first + WINDOW
        start, end = iso(first), iso(last)
        time.sleep(max(0.0, last - time.time()))
        # Each module's states arrive in order: one stamped past the window means all of the
        # window's have been delivered. A module that stopped short is told by the count below.
        try:
            wait_for(lambda: all(subscriber.update().stamps[name][-1] >= end for name in healthy), timeout=120,
                     what="every healthy module's states up to the window's end")
        except AssertionError:
            pass
        polls = {name: sum(start <= stamp < end for stamp in subscriber.stamps[name]) for name in healthy}
        short = sorted((n, name) for name, n in polls.items() if n < WINDOW - EDGE_SLACK)
        if short:
            self.fail(f"{len(short)} of {HEALTHY} modules with fewer than {WINDOW - EDGE_SLACK} states in the "
                      f"{WINDOW} s from {start}; the fewest (states, module): {short[:10]}")
        self.assertEqual([name for name in quiet if name in subscriber.stamps], [], "silent modules with readings")
        self.assertEqual([name for name in quiet if subscriber.statuses[name][-1] != "offline"], [],
                         "silent modules not offline at the end")
        self.assertEqual([name for name in quiet if "online" in subscriber.statuses[name]], [],
                         "silent modules published online")


if __name__ == "__main__":
    main()
