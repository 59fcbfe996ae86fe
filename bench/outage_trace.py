"""The readings a broker outage lost, traced: the gaps in each module's series of times as the
durable subscribers received them, and what the gateway's store says of each missing reading
(pending, delivered, or never written), placed against the moments the broker stopped and came
back. Used by gateway_bench.py's store run."""
import calendar
import re
import sqlite3
import time

SHOWN = 8  # lost readings listed one by one


def stamp_seconds(stamp):
    """An RFC 3339 UTC time of a state ("2026-12-18T07:14:11.250Z") as seconds since the epoch."""
    return calendar.timegm(time.strptime(stamp[:19], "%Y-%m-%dT%H:%M:%S")) + float(stamp[19:-1] or 0)


def seen(paths):
    """{module: sorted times} of the states and backlog readings in mosquitto_sub -v files."""
    found = {}
    for path in paths:
        with open(path, errors="replace") as f:
            for line in f:
                hit = re.match(r'tarvix/([^/]+)/\w+ .*?"time":"([^"]+)"', line)
                if hit:
                    found.setdefault(hit.group(1), set()).add(hit.group(2))
    return {module: sorted({stamp_seconds(t) for t in stamps}) for module, stamps in found.items()}


def gaps(paths, first, last):
    """Readings missing between the wall times `first` and `last` (1 s polls): the count and
    [(module, time before the gap, time after it)]."""
    lost, holes = 0, []
    for module, times in seen(paths).items():
        inside = [t for t in times if first <= t <= last]
        for a, b in zip(inside, inside[1:]):
            if b - a > 1.5:
                lost += round(b - a) - 1
                holes.append((module, a, b))
    return lost, holes


def in_store(store_path, module, a, b):
    """The store's rows of `module` strictly between the times a and b: [(time s, pending mask)]."""
    db = sqlite3.connect(f"file:{store_path}?mode=ro", uri=True)
    try:
        return [(ms / 1000.0, pending) for ms, pending in db.execute(
            "SELECT r.time, r.pending FROM readings r JOIN modules m ON m.id = r.module "
            "WHERE m.name = ?1 AND r.time > ?2 AND r.time < ?3 ORDER BY r.time",
            (module, int(a * 1000) + 500, int(b * 1000) - 500))]
    finally:
        db.close()


def report(holes, store_path, stopped, restarted):
    """Prints the first holes with what the store had in them; returns how many missing readings
    the store holds as delivered, as pending, and not at all."""
    tally = {"delivered": 0, "pending": 0, "not in the store": 0}
    lines = []
    for module, a, b in holes:
        rows = in_store(store_path, module, a, b)
        for t, pending in rows:
            tally["pending" if pending else "delivered"] += 1
        tally["not in the store"] += max(round(b - a) - 1 - len(rows), 0)
        if len(lines) < SHOWN:
            kept = ", ".join(f"{t - stopped:+.1f} s {'pending' if p else 'delivered'}" for t, p in rows) or "none"
            lines.append(f"    {module}: nothing between {a - stopped:+.1f} s and {b - stopped:+.1f} s; "
                         f"the store's rows there: {kept}")
    if holes:
        during = sum(1 for _, a, b in holes if a < restarted and b > stopped)
        short = sum(1 for _, a, b in holes if b - a < 2.5)
        print(f"  lost readings, times from the broker's stop (it came back at {restarted - stopped:+.1f} s):")
        print("\n".join(lines))
        print(f"  {len(holes)} gaps, {during} of them while the broker was away, {short} under 2.5 s (one slot)")
        print("  in the store, the lost readings were: " + ", ".join(f"{n} {k}" for k, n in tally.items()))
        print("  so: " + verdict(tally))
    return tally


def verdict(tally):
    """What the store's answer means for where the readings were lost."""
    said = []
    if tally["pending"]:
        said.append(f"{tally['pending']} still pending: read and kept, not yet delivered (the gateway's)")
    if tally["delivered"]:
        said.append(f"{tally['delivered']} delivered (the broker acknowledged them) yet never received: "
                    "lost past the gateway, by the broker or the subscriber")
    if tally["not in the store"]:
        said.append(f"{tally['not in the store']} never read: no poll in that slot (held back past it or "
                    "failed), nothing lost on the way")
    return "; ".join(said)
