"""Where tarvix-gateway spends its CPU: healthy simulated modules polled every second with the store
on, the gateway sampled by `perf record` (DWARF call chains), each sample put in one bucket by the
table BUCKETS, first match wins. Prints each bucket's share of the gateway's CPU and its
microseconds per reading.

usage: python3 bench/profile_gateway.py BUILD_DIR [--modules 1000] [--seconds 30] [--keep FILE]
needs: linux-perf, mosquitto; perf must be allowed to sample the gateway (root, or
kernel.perf_event_paranoid <= 2 for user-space samples only)."""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

from bench_rig import (WARM_UP, broker_conf, cpu_seconds, load_text, raise_fd_limit, start_broker, start_modules,
                       stop)
import gateway_run

# Frames that only carry out what their caller asked (system calls, the C and C++ runtimes): a
# sample in one of these is put where its first caller outside them is, unless a "leaf" rule
# claims it first.
RUNTIME = re.compile(r"kernel|vmlinux|libc\.so|libstdc\+\+|libgcc|libm\.so|ld-linux|vdso|unknown")
# The standard library's templates, compiled into whichever library uses them.
RUNTIME_SYM = re.compile(r"^(std::|__gnu_cxx::|operator new|operator delete|__cxa_|\[unknown\])")

# frame "leaf": the sampled frame itself; "owner": the first frame outside RUNTIME (the leaf when
# that is outside already). dso and sym are regular expressions searched in the frame's library
# path and symbol; a rule with both needs both.
BUCKETS = [
    {"bucket": "threads and scheduling", "frame": "leaf",
     "sym": r"futex|schedule|__switch_to|clone|nanosleep|clock_nanosleep|epoll_wait|pthread_cond|pthread_mutex|"
            r"__lll_lock|sched_yield|finish_task_switch|try_to_wake_up|wake_up_q|pick_next"},
    {"bucket": "transport", "frame": "owner", "dso": r"libOrvamApisR|libTamlin"},
    {"bucket": "catalog", "frame": "owner", "dso": r"libTarvix\w*r\.so"},
    {"bucket": "MQTT", "frame": "owner", "dso": r"libmosquitto"},
    {"bucket": "store", "frame": "owner", "dso": r"libsqlite3"},
    {"bucket": "store", "frame": "owner", "dso": r"tarvix-gateway", "sym": r"Store|store_|HistorySource"},
    {"bucket": "MQTT", "frame": "owner", "dso": r"tarvix-gateway",
     "sym": r"Broker|RoleWatch|apply_broker_settings|gateway_payload|role_status|HeldMessage|Topics"},
    {"bucket": "JSON", "frame": "owner", "dso": r"tarvix-gateway",
     "sym": r"append_json|json_text|state_payload|backlog_payload|open_state|JsonFace|Forwarder|utc_text|nlohmann"},
    {"bucket": "reading", "frame": "owner", "dso": r"tarvix-gateway",
     "sym": r"Worker|Reading|quality|Plant|channel_|Fanout|Shard"},
    {"bucket": "transport", "frame": "leaf", "sym": r"send|recv|poll|connect|tcp_|sock|inet_|skb|ip_|__sys_|__x64_sys_"},
]
ORDER = ["transport", "catalog", "reading", "JSON", "MQTT", "store", "threads and scheduling", "other"]
OTHER_SHOWN = 8
FREQUENCY = 499  # samples a second: DWARF stacks of 8 kB each stay a few tens of MB over 30 s


def owner_of(frames):
    """The first frame outside the runtimes, the sampled one when there is none."""
    return next((f for f in frames if not RUNTIME.search(f[1]) and not RUNTIME_SYM.search(f[0])), frames[0])


def bucket_of(frames):
    """frames: [(symbol, library path)], the sampled one first."""
    leaf, owner = frames[0], owner_of(frames)
    for rule in BUCKETS:
        sym, dso = leaf if rule["frame"] == "leaf" else owner
        if "dso" in rule and not re.search(rule["dso"], dso):
            continue
        if "sym" in rule and not re.search(rule["sym"], sym):
            continue
        return rule["bucket"]
    return "other"


def samples(data):
    """Each sample's frames from `perf script`, sampled frame first."""
    script = subprocess.Popen(["perf", "script", "-i", data, "-F", "ip,sym,dso", "--no-inline"],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, errors="replace")
    frame = re.compile(r"^\s+[0-9a-f]+\s+(.*?)\s+\((.*)\)\s*$")
    frames = []
    for line in script.stdout:
        hit = frame.match(line)
        if hit:
            frames.append((hit.group(1), hit.group(2)))
        elif not line.strip() and frames:
            yield frames
            frames = []
    if frames:
        yield frames
    script.wait()


def prometheus(url, name):
    return gateway_run.prometheus(url, name)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--modules", type=int, default=1000, choices=range(1, 15001), metavar="1..15000")
    parser.add_argument("--seconds", type=float, default=30.0)
    parser.add_argument("--keep", help="keep perf's data in this file")
    args = parser.parse_args()
    if not 5 <= args.seconds <= 600:
        parser.error("--seconds: 5 to 600")
    sys.stdout.reconfigure(line_buffering=True)
    if shutil.which("perf") is None:
        sys.exit("perf not found (Debian: linux-perf)")
    raise_fd_limit()
    gateway = os.path.join(args.build, "gateway", "tarvix-gateway")
    sim = os.path.join(args.build, "sim", "tarvix-sim")
    workdir = tempfile.mkdtemp(prefix="gateway-profile-")
    processes = []
    try:
        conf, port = broker_conf(workdir)
        processes.append(start_broker(conf))
        simulator, healthy = start_modules(sim, args.modules)
        processes.append(simulator)
        config = gateway_run.write_config(workdir, port, healthy, store=True)
        process = subprocess.Popen([gateway, "--config", config, "--metrics-port", "0"], stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, text=True, env=dict(os.environ, STATE_DIRECTORY=workdir))
        processes.append(process)
        url = re.search(r"(http://\S+/metrics)", process.stdout.readline()).group(1)
        time.sleep(WARM_UP)
        data = args.keep or os.path.join(workdir, "perf.data")
        load_start = load_text()
        polls0, cpu0 = prometheus(url, "tarvix_gateway_polls_total"), cpu_seconds(process.pid)
        record = subprocess.run(["perf", "record", "-q", "-F", str(FREQUENCY), "--call-graph", "dwarf,8192",
                                 "-p", str(process.pid), "-o", data, "--", "sleep", str(args.seconds)],
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        polls1, cpu1 = prometheus(url, "tarvix_gateway_polls_total"), cpu_seconds(process.pid)
        if record.returncode != 0 or not os.path.exists(data):
            sys.exit(f"perf record failed (kernel.perf_event_paranoid too high without root?): {record.stderr.strip()}")
        stop([process], 30)  # perf script needs only the data
        counts = {name: 0 for name in ORDER}
        unplaced = {}  # what "other" holds, by its owner frame: where the table may want a rule
        for frames in samples(data):
            name = bucket_of(frames)
            counts[name] += 1
            if name == "other":
                sym, dso = owner_of(frames)
                key = f"{sym} ({os.path.basename(dso)})"
                unplaced[key] = unplaced.get(key, 0) + 1
        total = sum(counts.values())
        readings = polls1 - polls0
        used = cpu1 - cpu0
        print(f"tarvix-gateway profile: {args.modules} healthy modules every 1 s, store on, {args.seconds:.0f} s "
              f"sampled at {FREQUENCY} Hz ({total} samples), {readings:.0f} readings")
        print(f"  {load_start} at the start, {load_text()} at the end")
        print(f"  gateway CPU {used / args.seconds * 100:.1f} % of a core, "
              f"{used / max(readings, 1) * 1e6:.1f} us per reading (perf's sampling included)")
        print(f"  {'bucket':<24} {'share':>8} {'us/reading':>11}")
        for name in ORDER:
            share = counts[name] / max(total, 1)
            print(f"  {name:<24} {share * 100:>7.1f}% {share * used / max(readings, 1) * 1e6:>11.1f}")
        print("  most of \"other\":")
        for key, n in sorted(unplaced.items(), key=lambda kv: -kv[1])[:OTHER_SHOWN]:
            print(f"    {n / max(total, 1) * 100:5.1f}%  {key[:110]}")
    finally:
        stop(processes, 30)
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
