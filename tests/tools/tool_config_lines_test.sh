#!/usr/bin/env bash
# tarvix config save of three modules and config load of what it wrote (one line per
# module) against three tarvix-sim: every holding register restored (read by a client
# independent of the kit); --only loads one module; a line whose module answers as
# another model is refused and nothing is written to that module while the others load;
# broken and too deep files are refused whole; nothing to change is said and writes nothing.
set -euo pipefail
SIM=$1
TOOL=$2
HERE=$(cd "$(dirname "$0")" && pwd)
WORK=$(mktemp -d)
PIDS=()
trap 'for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$WORK"' EXIT

. "$HERE/tool_rig.sh"
declare -A ADDR
# start_module I MODEL starts a simulator of MODEL and sets ADDR[I] to its address.
start_module() {
  "$SIM" --model "$2" --port 0 --fixed >"$WORK/sim-$1" 2>&1 & PIDS+=($!)
  for _ in $(seq 100); do grep -q listening "$WORK/sim-$1" && break; sleep 0.1; done
  ADDR[$1]=$(sed -n 's/.* listening on //p' "$WORK/sim-$1")
  [ -n "${ADDR[$1]}" ] || fail "tarvix-sim --model $2 did not start"
}
snapshot() { "$PYTHON" -I -S "$HERE/holding_snapshot.py" "$1"; }
# Every module's holding registers, one file per module: $WORK/NAME-1 ... -3.
snapshot_all() { local i; for i in 1 2 3; do snapshot "${ADDR[$i]}" >"$WORK/$1-$i"; done; }
same() { cmp -s "$WORK/$1-$3" "$WORK/$2-$3" || fail "module $3: $1 and $2 differ: $(diff "$WORK/$1-$3" "$WORK/$2-$3")"; }
# A write of any kind to module I in the trace of the last run.
no_writes_to() {
  ! grep -qE "^tarvix: ${ADDR[$1]} fc(5|6|15|16) " "$WORK/err" || fail "$2: a write was sent to ${ADDR[$1]}"
}

start_module 1 7373; start_module 2 7319; start_module 3 7386

ok config save "${ADDR[1]}" "${ADDR[2]}" "${ADDR[3]}"
cp "$WORK/out" "$WORK/three.jsonl"
[ "$(wc -l <"$WORK/three.jsonl")" = 3 ] || fail "config save of three: $(cat "$WORK/three.jsonl")"
snapshot_all before

# Settings of every module changed.
ok range "${ADDR[1]}" "k type"; ok trap "${ADDR[1]}" 1 127.0.0.21
ok slew "${ADDR[2]}" 2 5; ok trap "${ADDR[2]}" 1 127.0.0.22
ok config set "${ADDR[3]}" do_mode 1; ok trap "${ADDR[3]}" 1 127.0.0.23
snapshot_all changed
for i in 1 2 3; do ! cmp -s "$WORK/before-$i" "$WORK/changed-$i" || fail "module $i: the change step changed nothing"; done

# Files refused whole, naming the line and the limit: nothing written to any module.
{ head -2 "$WORK/three.jsonl"; tail -1 "$WORK/three.jsonl" | head -c 100; } >"$WORK/cut.jsonl"
{ head -2 "$WORK/three.jsonl"; printf '{"module": "%s", "config": %s1%s}\n' "${ADDR[3]}" \
    "$(printf '{"a":%.0s' $(seq 70))" "$(printf '}%.0s' $(seq 70))"; } >"$WORK/deep.jsonl"
{ head -1 "$WORK/three.jsonl"; head -1 "$WORK/three.jsonl"; } >"$WORK/twice.jsonl"
sed '2s/"module":"[^"]*"/"module":"010.0.0.1"/' "$WORK/three.jsonl" >"$WORK/address.jsonl"
refusals "${ADDR[1]}" <<CASES
2|$WORK/cut.jsonl': line 3: malformed JSON; nothing was written|config load $WORK/cut.jsonl
2|$WORK/deep.jsonl': line 3: nested deeper than 64 levels|config load $WORK/deep.jsonl
2|line 2: ${ADDR[1]} is on line 1 already|config load $WORK/twice.jsonl
2|line 2: module '010.0.0.1': not a module address|config load $WORK/address.jsonl
2|'127.0.0.1:1': --only names a module that no line of $WORK/three.jsonl names|config load $WORK/three.jsonl --only 127.0.0.1:1
2|load it without an address: config load FILE [--only ADDR]|config load \$ADDR $WORK/three.jsonl
2|'--only': picks a module of a file that names them|config load \$ADDR $WORK/three.jsonl --only \$ADDR
CASES
snapshot_all after-refusals
for i in 1 2 3; do same changed after-refusals $i; done

# --only: that module's line alone, a dry run first.
ok --trace config load "$WORK/three.jsonl" --only "${ADDR[2]}" --dry-run
for i in 1 2 3; do no_writes_to $i "--only --dry-run"; done
grep -qx "${ADDR[2]}  would change traps\[0\]: 127.0.0.22 -> -" "$WORK/out" || fail "--only dry run: $(cat "$WORK/out")"
ok config load "$WORK/three.jsonl" --only "${ADDR[2]}" --format csv
cut -d, -f2 "$WORK/out" | tail -n +2 | sort -u | grep -qx "${ADDR[2]}" || fail "--only: $(cat "$WORK/out")"
snapshot_all only
same before only 2; same changed only 1; same changed only 3

# A line for another model: refused for that module alone, the others load; exit 1.
sed '1s/"model":"7373"/"model":"7341"/' "$WORK/three.jsonl" >"$WORK/wrong.jsonl"
tv --trace config load "$WORK/wrong.jsonl"
[ "$RC" = 1 ] || fail "a line for another model: exited $RC: $(cat "$WORK/err")"
grep -qF "tarvix: line 1 (${ADDR[1]}): answers as the 7373, the line is for the 7341; nothing was written to it" \
  "$WORK/err" || fail "wrong model not named: $(cat "$WORK/err")"
grep -qF "1 of 3 modules not loaded (line 1); the others were loaded" "$WORK/err" || fail "summary: $(cat "$WORK/err")"
no_writes_to 1 "a line for another model"
grep -qx "${ADDR[2]}  nothing to change" "$WORK/out" && grep -q "^${ADDR[3]}  changed " "$WORK/out" ||
  fail "the other lines: $(cat "$WORK/out")"
snapshot_all wrong
same changed wrong 1; same before wrong 2; same before wrong 3

# All three: every register as saved; loaded again, nothing to change and no write.
ok config load "$WORK/three.jsonl"
grep -q "^${ADDR[1]}  changed range: 15 -> 16$" "$WORK/out" || fail "load of three: $(cat "$WORK/out")"
snapshot_all restored
for i in 1 2 3; do same before restored $i; done
ok --trace config load "$WORK/three.jsonl"
for i in 1 2 3; do no_writes_to $i "a second load"; grep -qx "${ADDR[$i]}  nothing to change" "$WORK/out" ||
  fail "second load: $(cat "$WORK/out")"; done

# One module's document and one key: nothing to change is said, and nothing is written.
ok config save "${ADDR[1]}"
cp "$WORK/out" "$WORK/one.json"
ok --trace config load "${ADDR[1]}" "$WORK/one.json"
[ "$(cat "$WORK/out")" = "nothing to change" ] || fail "load of what the module holds: $(cat "$WORK/out")"
no_writes_to 1 "load of what the module holds"
ok config set "${ADDR[1]}" "traps[2]" 127.0.0.3
grep -qx "changed traps\[2\]: - -> 127.0.0.3" "$WORK/out" || fail "config set traps[2]: $(cat "$WORK/out")"
ok --trace config set "${ADDR[1]}" "traps[2]" 127.0.0.3
[ "$(cat "$WORK/out")" = "nothing to change" ] || fail "config set of the value held: $(cat "$WORK/out")"
no_writes_to 1 "config set of the value held"

# Documents too deep or too large: refused before anything parses them, naming the limit.
"$PYTHON" -c 'import sys; n = int(sys.argv[1]); print("[" * n + "]" * n)' 300000 >"$WORK/deep.json"
"$PYTHON" -c 'import sys; n = int(sys.argv[1]); print("[" * n + "]" * n)' 600000 >"$WORK/large.json"
"$PYTHON" -c 'print("{\"cjc_offset\": " + "[" * 65 + "]" * 65 + "}")' >"$WORK/65.json"
refusals "${ADDR[1]}" <<CASES
2|deep.json': nested deeper than 64 levels of objects and arrays, the most a document may have|config load \$ADDR $WORK/deep.json --dry-run
2|65.json': nested deeper than 64 levels|config load \$ADDR $WORK/65.json
2|large.json': larger than 1048576 bytes (1 MiB)|config load \$ADDR $WORK/large.json --dry-run
2|nested deeper than 64 levels|config set \$ADDR cjc_offset $(printf '[%.0s' $(seq 65))$(printf ']%.0s' $(seq 65))
CASES
echo "tarvix config load of one line per module: round trip, --only, another model, refusals as expected"
