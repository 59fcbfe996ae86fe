"""Reads tarvix output and prints the named fields of each row, joined by '|':
numbers as %.6f, null or empty as '-'. Exits nonzero for a row that does not
parse or lacks a valid time stamp.

usage: tool_rows.py FORMAT[:FILE][,FORMAT:FILE...] KEY...
FORMAT is text (the reading lines of `tarvix read`), csv or json; without a
FILE the output is read from standard input. Rows of several files follow each
other in the order given."""
import csv
import io
import json
import re
import sys

NUMBER = re.compile(r"-?\d+(\.\d+)?")
TIME = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z")
READING = re.compile(r"(\d\d:\d\d:\d\d\.\d{3}Z)  (\S+(?: \d+)?)  (\S+)(?: (\S+))?(?:  \((.*)\))?")


def rows(fmt, data):
    if fmt == "json":
        for line in data.splitlines():
            row = json.loads(line)
            for key in ("value", "number"):
                if isinstance(row.get(key), str) and NUMBER.fullmatch(row[key]):
                    sys.exit(f"{key} written as a string: {line}")
            yield row
    elif fmt == "csv":
        yield from csv.DictReader(io.StringIO(data))
    else:
        for line in data.splitlines():
            m = READING.fullmatch(line)
            if not m:
                sys.exit(f"not a reading line: {line!r}")
            yield {"time": "-", "channel": m[2], "value": None if m[3] == "off" else m[3],
                   "unit": m[4] or "", "range": m[5] or ""}


def shown(value):
    if value is None or value == "":
        return "-"
    if isinstance(value, list):
        return " ".join(shown(v) for v in value)
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, (int, float)) or NUMBER.fullmatch(value):
        return f"{float(value):.6f}"
    return value


sources, keys = sys.argv[1], sys.argv[2:]
for source in sources.split(","):
    fmt, _, path = source.partition(":")
    with (open(path, encoding="utf-8") if path else sys.stdin) as f:
        data = f.read()
    for row in rows(fmt, data):
        if fmt != "text" and not TIME.fullmatch(row["time"]):
            sys.exit(f"no time stamp: {row}")
        print("|".join(shown(row[k]) for k in keys))
