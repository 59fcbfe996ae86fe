"""The status page at plant scale: 1,000 simulated modules polled every second by
tarvix-gateway, the page opened in a headless Chromium. Prints the page's weight, its first
full render and the gateway's extra CPU while one page is open and updating, beside the
targets. Everything on loopback.

usage: /usr/bin/python3 bench/status_page_bench.py BUILD_DIR [--modules 1000] [--seconds 30] [--fixed]
needs: mosquitto, chromium, chromium-driver, python3-selenium (Debian's)."""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

from bench_rig import WARM_UP, broker_conf, measure, row as rig_row, start_broker, start_modules, stop

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "gateway"))
from browser_rig import Browser  # noqa: E402

WIDTH = 52  # the widest label below


def cpu_share(pid, seconds):
    return measure(pid, seconds)[0]


def row(label, figure, unit, target, ok):
    rig_row(label, figure, unit, target, ok, WIDTH)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--modules", type=int, default=1000)
    parser.add_argument("--seconds", type=float, default=30.0)
    parser.add_argument("--fixed", action="store_true", help="simulated values hold still")
    args = parser.parse_args()
    gateway = os.path.join(args.build, "gateway", "tarvix-gateway")
    sim = os.path.join(args.build, "sim", "tarvix-sim")
    workdir = tempfile.mkdtemp(prefix="status-page-bench-")
    processes = []
    browser = None
    try:
        conf, broker_port = broker_conf(workdir)
        processes.append(start_broker(conf))
        simulator, addresses = start_modules(sim, args.modules, ["--fixed"] if args.fixed else [])
        processes.append(simulator)
        config = os.path.join(workdir, "bench.toml")
        with open(config, "w") as f:
            f.write(f"[broker]\nport = {broker_port}\n\n[gateway]\ninterval = 1.0\n\n")
            for i, address in enumerate(addresses):
                f.write(f'[[module]]\nname = "m{i:04d}"\naddress = "{address}"\nmodel = "7373"\n')
        out = os.path.join(workdir, "gateway.out")
        with open(out, "w") as stdout:
            process = subprocess.Popen([gateway, "--config", config, "--http-port", "0"], stdout=stdout)
        processes.append(process)
        time.sleep(WARM_UP)
        url = re.search(r"status page on (http://\S+)", open(out).read()).group(1)

        print(f"status page bench: {args.modules} modules every 1 s ({'fixed' if args.fixed else 'moving'} values), "
              f"{args.seconds:.0f} s per figure, {os.cpu_count()} cores, load average {os.getloadavg()[0]:.1f}")
        idle_before = cpu_share(process.pid, args.seconds)

        browser = Browser()
        start = time.monotonic()
        browser.driver.get(url)
        deadline = time.monotonic() + 60
        while not browser.run("return document.body.dataset.firstRender || ''") and time.monotonic() < deadline:
            time.sleep(0.02)
        wall = time.monotonic() - start
        first = float(browser.run("return document.body.dataset.firstRender || 'NaN'")) / 1000
        build = float(browser.run("return document.body.dataset.buildMs || 'NaN'"))
        rows = browser.run("return document.querySelectorAll('#modules tbody tr').length")
        weights = browser.run("""
            const nav = performance.getEntriesByType('navigation')[0];
            const all = [nav, ...performance.getEntriesByType('resource')];
            const page = all.filter(e => !e.name.includes('/api/'));
            const api = all.filter(e => e.name.includes('/api/modules'));
            return {page: page.reduce((n, e) => n + e.transferSize, 0),
                    decoded: page.reduce((n, e) => n + e.decodedBodySize, 0),
                    api: api.length ? api[0].transferSize : 0, api_decoded: api.length ? api[0].decodedBodySize : 0,
                    api_start: api.length ? api[0].startTime : 0, api_end: api.length ? api[0].responseEnd : 0,
                    scripts_ready: nav.domContentLoadedEventEnd};""")
        # Once more in the warm browser (its own start and the first navigation excluded).
        browser.driver.refresh()
        deadline = time.monotonic() + 60
        while not browser.run("return document.body.dataset.firstRender || ''") and time.monotonic() < deadline:
            time.sleep(0.02)
        warm = float(browser.run("return document.body.dataset.firstRender || 'NaN'")) / 1000
        time.sleep(3)
        with_page = cpu_share(process.pid, args.seconds)
        browser.close()
        browser = None
        time.sleep(6)  # the page's keep-alive connection ends
        idle_after = cpu_share(process.pid, args.seconds)
        idle = (idle_before + idle_after) / 2
        extra = with_page - idle

        print(f"first load of {url} ({rows} rows):")
        row("page weight (HTML, script, style, icon), transferred", weights["page"] / 1024, "kB", "<= 100 kB",
            weights["page"] <= 100 * 1024)
        print(f"  {'  (uncompressed)':<{WIDTH}} {weights['decoded'] / 1024:>10.1f} kB")
        print(f"  {'first /api/modules answer, transferred':<{WIDTH}} {weights['api'] / 1024:>10.1f} kB"
              f"  ({weights['api_decoded'] / 1024:.1f} kB uncompressed)")
        row("time to first full render (navigation start)", first * 1000, "ms", "<= 1000 ms", first <= 1.0)
        print(f"  {'  of which: page and scripts loaded':<{WIDTH}} {weights['scripts_ready']:>10.1f} ms")
        print(f"  {'            first answer asked .. received':<{WIDTH}} {weights['api_start']:>10.1f} .. "
              f"{weights['api_end']:.1f} ms")
        print(f"  {'            rows built (the script alone)':<{WIDTH}} {build:>10.1f} ms")
        print(f"  {'  (seen by the driver, incl. its own overhead)':<{WIDTH}} {wall * 1000:>10.1f} ms")
        row("time to first full render, reloaded in the warm browser", warm * 1000, "ms", "<= 500 ms", warm <= 0.5)
        print("gateway CPU, share of one core:")
        print(f"  {'without a page (before / after)':<{WIDTH}} {idle_before * 100:>10.1f} / {idle_after * 100:.1f} %")
        print(f"  {'with one page open':<{WIDTH}} {with_page * 100:>10.1f} %")
        row("added by the open page", extra * 100, "%", "<= 2 %", extra <= 0.02)
    finally:
        if browser is not None:
            browser.close()
        stop(processes)
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
