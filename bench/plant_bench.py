"""gateway_bench.py --plant: the gateway at plant sizes, one run per size, the store on, 10 % of
the modules dead (half refusing, half silent), polled every second. Each run: every figure beside
its target, the load average, and the CPU of the simulator, the broker and the subscriber that
counts the states, so that a machine too small for the plant is told apart from a gateway too slow.
Stops at the first size that misses a target and names the largest that met them all."""
import calendar
import os
import socket
import subprocess
import time

from bench_rig import LOOPBACK, WARM_UP, broker_conf, cpu_shares, free_port, load_text, row, start_broker, start_modules, stop
import gateway_run

DEAD = 0.1
SETTLE_LIMIT = 120.0  # seconds for every healthy module to be online: 10,000 take a while
SATURATED = 0.9  # a helper process using this share of a core, or the machine this share of all cores


def whole(n):
    return f"{n:,}"


# The targets: (figure key, label, unit, target text, test, sizes it applies to).
TARGETS = [
    ("cpu", "gateway CPU, share of one core", "%", "<= 10 %", lambda v: v <= 10, lambda n: n <= 1000),
    ("cpu", "gateway CPU, share of one core", "%", "<= 100 %", lambda v: v <= 100, lambda n: n > 1000),
    ("us_per_reading", "gateway CPU per reading delivered", "us", "<= 100 us", lambda v: v <= 100, lambda n: True),
    ("lacking", "healthy module-seconds without a state", "", "0", lambda v: v == 0, lambda n: True),
    ("kb_per_module", "resident memory per module", "kB", "<= 16 kB", lambda v: v <= 16, lambda n: True),
    ("lag_p99", "healthy modules' lag behind schedule, p99", "ms", "<= 20 ms", lambda v: v <= 20, lambda n: True),
]


class StateCounter:
    """Every state the broker delivers, as mosquitto_sub (C, QoS 1) writes it to a file: a Python
    client would not keep up with 9,000 a second here. Counted after the run, in bulk."""

    def __init__(self, port, workdir):
        self.path = os.path.join(workdir, f"states-{time.monotonic_ns()}.txt")
        self.out = open(self.path, "w")
        self.process = subprocess.Popen(["mosquitto_sub", "-h", LOOPBACK, "-p", str(port), "-q", "1",
                                         "-F", "%t %p", "-t", "tarvix/+/state"], stdout=self.out,
                                        stderr=subprocess.DEVNULL)

    def close(self):
        stop([self.process], 10)
        self.out.close()

    def per_second(self, first, last):
        """{module: {whole second of the state's time: count}} for the times in [first, last)."""
        seconds_of = {}  # "YYYY-MM-DDTHH:MM:SS" -> epoch second, a few dozen distinct
        found = {}
        marker = '"time":"'
        with open(self.path, errors="replace") as f:
            for line in f:
                at = line.find(marker)
                if at < 0 or not line.startswith("tarvix/"):
                    continue
                stamp = line[at + len(marker):at + len(marker) + 19]
                second = seconds_of.get(stamp)
                if second is None:
                    try:
                        second = calendar.timegm(time.strptime(stamp, "%Y-%m-%dT%H:%M:%S"))
                    except ValueError:
                        continue
                    seconds_of[stamp] = second
                if first <= second < last:
                    module = line[len("tarvix/"):line.index("/", len("tarvix/"))]
                    counts = found.setdefault(module, {})
                    counts[second] = counts.get(second, 0) + 1
        return found


def dead_addresses(count, taken):
    """Half refusing (a port nobody listens on), half silent (listening, never answering): the
    addresses and the silent sockets, held open by the caller. Each address once, none of
    `taken`: a port let go comes back from the system as free."""
    silent = []
    for _ in range(count - count // 2):
        s = socket.socket()
        s.bind((LOOPBACK, 0))
        s.listen(8)
        silent.append(s)
    quiet = [f"{LOOPBACK}:{s.getsockname()[1]}" for s in silent]
    refusing, seen = [], set(taken) | set(quiet)
    while len(refusing) < count // 2:
        address = f"{LOOPBACK}:{free_port()}"
        if address not in seen:
            seen.add(address)
            refusing.append(address)
    return refusing + quiet, silent


def wait_online(process, metrics, healthy, since):
    """Seconds until a metrics window counts every healthy module online (None when the gateway
    ended or the limit passed first) and the last count of modules online."""
    online = 0
    while time.monotonic() - since < SETTLE_LIMIT:
        if process.poll() is not None:
            return None, online
        windows = metrics.since(since)
        if windows:
            online = windows[-1]["modules"]["online"]
        if online >= healthy:
            return time.monotonic() - since, online
        time.sleep(1.0)
    return None, online


def threads(pid):
    with open(f"/proc/{pid}/status") as f:
        return next((int(line.split()[1]) for line in f if line.startswith("Threads:")), 0)


def tail(path, lines=5):
    with open(path, errors="replace") as f:
        return "".join(f.readlines()[-lines:])


def run_size(gateway, sim, workdir, size, seconds, base_rss):
    """One plant: its figures ({key: value}, None when the gateway did not get going) and the
    helpers' CPU."""
    dead = int(size * DEAD)
    processes, silent = [], []
    conf, port = broker_conf(workdir)
    broker = start_broker(conf)
    processes.append(broker)
    metrics = None
    try:
        simulator, healthy = start_modules(sim, size - dead)
        processes.append(simulator)
        dead_list, silent = dead_addresses(dead, healthy)
        metrics = gateway_run.Metrics(port)
        counter = StateCounter(port, workdir)
        processes.append(counter.process)
        store = os.path.join(workdir, f"plant-{size}.db")
        config = gateway_run.write_config(workdir, port, healthy + dead_list, store=True)
        with open(config) as f:
            text = f.read().replace('path = "bench.db"', f'path = "{os.path.basename(store)}"')
        with open(config, "w") as f:
            f.write(text)
        log = os.path.join(workdir, f"gateway-{size}.log")
        with open(log, "w") as out:
            process = subprocess.Popen([gateway, "--config", config], stdout=out, stderr=subprocess.STDOUT,
                                       env=dict(os.environ, STATE_DIRECTORY=workdir))
        processes.append(process)
        started = time.monotonic()
        print(f"gateway, {whole(size)} modules ({whole(len(healthy))} healthy, {whole(dead)} dead), "
              f"store on, {load_text()} at the start:")
        settled, online = wait_online(process, metrics, len(healthy), started)
        if process.poll() is not None:
            print(f"  the gateway ended (exit {process.returncode}) with {online} modules online; its log ends:\n"
                  f"{tail(log)}")
            return None, {}
        if settled is None:
            # Measured all the same: what a plant too large for this gateway costs and delivers.
            print(f"  only {whole(online)} of {whole(len(healthy))} healthy modules online after "
                  f"{SETTLE_LIMIT:.0f} s ({threads(process.pid):,} gateway threads, {load_text()}); measured as it is")
        else:
            print(f"  every healthy module online {settled:.0f} s after the start; {WARM_UP:.0f} s more to settle")
            time.sleep(WARM_UP)
        start_wall, start = time.time(), time.monotonic()
        shares, busy, rss = cpu_shares({"gateway": process.pid, "simulator": simulator.pid, "broker": broker.pid,
                                        "subscriber": counter.process.pid}, seconds, rss_pid=process.pid,
                                       alive=lambda: process.poll() is None)
        end_wall = time.time()
        load_end = load_text()
        windows = metrics.since(start + 0.1)
        time.sleep(3.0)  # the last second's states on their way
        counter.close()
        # Whole seconds inside the window; the first and last may be cut by its edges.
        first, last = int(start_wall) + 1, int(end_wall)
        counts = counter.per_second(first, last)
        names = {f"m{i}" for i in range(len(healthy))}
        module_seconds = len(names) * (last - first)
        lacking = sum(1 for m in names for s in range(first, last) if counts.get(m, {}).get(s, 0) == 0)
        # A poll whose phase is near a second's edge and that slips over it leaves one second
        # empty and its neighbour with two: late, not lost.
        slipped = sum(1 for m in names for s in range(first, last) if counts.get(m, {}).get(s, 0) == 0
                      and (counts[m].get(s - 1, 0) > 1 if m in counts else False)
                      or m in counts and counts[m].get(s, 0) == 0 and counts[m].get(s + 1, 0) > 1)
        extra = sum(max(c - 1, 0) for m in names for c in counts.get(m, {}).values())
        delivered = sum(c for m in names for c in counts.get(m, {}).values())
        gateway_seconds = shares["gateway"] * (last - first)
        figures = {
            "cpu": shares["gateway"] * 100,
            "us_per_reading": gateway_seconds / max(delivered, 1) * 1e6,
            "lacking": lacking,
            "kb_per_module": (rss - base_rss) / size,
            "lag_p99": max((w["online_lag_ms"]["p99"] for w in windows), default=float("nan")),
        }
        row("states delivered a second (healthy modules)", delivered / max(last - first, 1), "/s")
        row(f"module-seconds counted ({last - first} s x {whole(len(names))})", module_seconds, "")
        row("module-seconds with 2+ states (extra states)", extra, "")
        row("module-seconds without one, beside one with 2+", slipped, "")
        row(f"resident memory, peak (base {base_rss} kB)", rss, "kB")
        for key, label, unit, target, test, applies in TARGETS:
            if applies(size):
                row(label, figures[key], unit, target, test(figures[key]))
        polls = [w["polls_per_second"] for w in windows]
        print(f"  schedule lag from the gateway's metrics (online_lag_ms p99, worst of {len(windows)} windows; "
              f"polls a second {min(polls, default=0):.0f} to {max(polls, default=0):.0f}, modules online at the end "
              f"{windows[-1]['modules']['online'] if windows else 'unknown'})")
        failed = windows[-1].get("failures", {}) if windows else {}  # counted from the gateway's start
        print("  failed polls since the start by status byte (the dead modules' among them): "
              + (", ".join(f"{b} {n:,}" for b, n in sorted(failed.items())) or "none"))
        for name in ("simulator", "broker", "subscriber"):
            row(f"{name} CPU, share of one core", shares[name] * 100, "%")
        row("machine busy, share of all cores", busy * 100, "%")
        print(f"  {load_end} at the end")
        helpers = {name: shares[name] for name in ("simulator", "broker", "subscriber")}
        return figures, {"helpers": helpers, "busy": busy}
    finally:
        if metrics is not None:
            metrics.close()
        stop(processes, 30)
        for s in silent:
            s.close()


def met(size, figures):
    return all(test(figures[key]) for key, _, _, _, test, applies in TARGETS if applies(size))


def run(gateway, sim, workdir, sizes, seconds):
    """Each size in turn until one misses a target; says whether the machine was the limit."""
    base = gateway_run.baseline_rss(gateway, workdir, free_port())
    print(f"tarvix-gateway plant bench: sizes {', '.join(whole(s) for s in sizes)}, {DEAD:.0%} dead "
          f"(half refusing, half silent), 1 s interval, store on, {seconds:.0f} s measured per size")
    largest = None
    for size in sizes:
        figures, load = run_size(gateway, sim, workdir, size, seconds, base)
        if figures is not None and met(size, figures):
            largest = size
            continue
        if figures is not None:
            missed = [label for key, label, _, _, test, applies in TARGETS if applies(size) and not test(figures[key])]
            print(f"  {whole(size)} modules missed: {'; '.join(missed)}")
        crowded = [name for name, share in load.get("helpers", {}).items() if share >= SATURATED]
        if load.get("busy", 0) >= SATURATED:
            crowded.append(f"the machine's cores ({load['busy']:.0%} busy)")
        if crowded:
            print(f"  saturated: {', '.join(crowded)}: the machine is the limit here as well as the gateway; "
                  "delivery and lag are the machine's figures as much as the gateway's")
        break
    print(f"largest plant that met every target: {whole(largest) + ' modules' if largest else 'none of the sizes'}")
