"""What the gateway's benchmarks share (gateway_bench.py, status_page_bench.py): a broker and
simulated modules of their own on loopback, a process's CPU and memory from /proc, and one
layout for a figure beside its target. Imported from its sibling files; bench/ is no package."""
import os
import re
import resource
import shutil
import socket
import subprocess
import sys
import time

LOOPBACK = "127.0.0.1"
TICKS = os.sysconf("SC_CLK_TCK")
WARM_UP = 12.0  # reconnects, first detections and the first metrics window settle


def free_port():
    with socket.socket() as s:
        s.bind((LOOPBACK, 0))
        return s.getsockname()[1]


def cpu_seconds(pid):
    """User + system time of a process and its threads."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def resident_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def measure(pid, seconds):
    """A process's CPU over `seconds` as a share of one core, and its peak resident memory (kB)."""
    cpu0, t0 = cpu_seconds(pid), time.monotonic()
    peak = 0
    while time.monotonic() - t0 < seconds:
        time.sleep(0.5)
        peak = max(peak, resident_kb(pid))
    return (cpu_seconds(pid) - cpu0) / (time.monotonic() - t0), peak


def raise_fd_limit():
    """The soft limit on open files raised to the hard one, for this process and the ones it starts:
    10,000 modules are as many sockets in the gateway and twice as many in the simulator."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft != hard:
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    return hard


def cpu_shares(pids, seconds, rss_pid=None, alive=None):
    """Several processes' CPU over the same `seconds`, each as a share of one core ({name: share}),
    the machine's busy share of all its cores over them, and `rss_pid`'s peak resident memory (kB).
    Ends early when `alive()` says no."""
    def machine():
        with open("/proc/stat") as f:
            ticks = [int(x) for x in f.readline().split()[1:]]
        return sum(ticks), ticks[3] + ticks[4]  # idle + iowait
    before = {name: cpu_seconds(pid) for name, pid in pids.items()}
    total0, idle0 = machine()
    t0 = time.monotonic()
    peak = 0
    while time.monotonic() - t0 < seconds and (alive is None or alive()):
        time.sleep(0.5)
        if rss_pid is not None:
            peak = max(peak, resident_kb(rss_pid))
    elapsed = time.monotonic() - t0
    shares = {}
    for name, pid in pids.items():
        try:
            shares[name] = (cpu_seconds(pid) - before[name]) / elapsed
        except OSError:  # ended meanwhile
            shares[name] = float("nan")
    total1, idle1 = machine()
    busy = 1.0 - (idle1 - idle0) / max(total1 - total0, 1)
    return shares, busy, peak


def load_text():
    one, five, _ = os.getloadavg()
    return f"load average {one:.1f} (5 min {five:.1f}) on {os.cpu_count()} cores"


def broker_conf(workdir, durable=False):
    """A mosquitto configuration on a free loopback port: its path and the port. `durable`: its
    messages and sessions kept on disk in `workdir` (saved each second and on exit), so that a
    stopped broker loses nothing it acknowledged to the gateway or queued for a subscriber."""
    port = free_port()
    conf = os.path.join(workdir, "mosquitto.conf")
    # A durable subscriber's queue holds the whole outage and its drain (1,000 modules: 300,000+).
    keep = (f"persistence true\npersistence_location {workdir}/\nautosave_interval 1\n"
            "max_queued_messages 2000000\n" if durable else "persistence false\nmax_queued_messages 100000\n")
    with open(conf, "w") as f:
        f.write(f"listener {port} {LOOPBACK}\nallow_anonymous true\n{keep}")
    return conf, port


def start_broker(conf):
    process = subprocess.Popen([shutil.which("mosquitto") or "/usr/sbin/mosquitto", "-c", conf],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.5)
    return process


def start_modules(sim, count, extra=()):
    """`count` simulated 7373s on loopback ports of the system's choosing: the simulator's
    process and the modules' addresses as it prints them."""
    simulator = subprocess.Popen([sim, "--model", "7373", "--port", "0", "--count", str(count),
                                  "--max-clients", "4", *extra], stdout=subprocess.PIPE, text=True)
    addresses = []
    while len(addresses) < count:
        line = simulator.stdout.readline()
        if not line:
            simulator.kill()
            sys.exit("tarvix-sim ended")
        found = re.search(r"listening on ([0-9.]+:\d+)", line)
        if found:
            addresses.append(found.group(1))
    return simulator, addresses


def stop(processes, timeout=30):
    """Ends each process still running, the last started first; killed when it does not end in time."""
    for process in reversed(processes):
        if process.poll() is None:
            process.terminate()
        try:
            process.wait(timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def row(label, figure, unit, target=None, ok=None, width=44):
    """One figure, with its target and whether it was met when it has one."""
    verdict = "" if ok is None else ("ok" if ok else "MISSED")
    target_text = f"target {target}" if target else ""
    print(f"  {label:<{width}} {figure:>10.1f} {unit:<6} {target_text:<22} {verdict}")
