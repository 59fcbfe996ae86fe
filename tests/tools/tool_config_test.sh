#!/usr/bin/env bash
# tarvix config against tarvix-sim for every model: a save, a change of many settings
# and a load of the saved document restore every holding register (read by a client
# independent of the kit); a dry run and refused documents write nothing (no write in
# the trace, no register changed); several addresses save one line each.
set -euo pipefail
SIM=$1
TOOL=$2
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/../../sim/start-sim.sh"
WORK=$(mktemp -d)
trap 'stop_sim; kill "${SECOND_PID:-}" 2>/dev/null || true; rm -rf "$WORK"' EXIT

. "$HERE/tool_rig.sh"
snapshot() { "$PYTHON" -I -S "$HERE/holding_snapshot.py" "$SIM_ADDRESS" >"$1"; }
# A write of any kind in a trace (functions 5, 6, 15, 16).
no_writes() { ! grep -qE " fc(5|6|15|16) " "$1" || fail "$2: a write was sent: $(grep -E ' fc(5|6|15|16) ' "$1")"; }

# The settings each model's change step alters, as tarvix commands.
change_7373() {
  ok range "$SIM_ADDRESS" "k type"; ok channel "$SIM_ADDRESS" 3 off; ok cjc "$SIM_ADDRESS" offset -1.25
}
change_7362() {
  ok range "$SIM_ADDRESS" 11; ok channel "$SIM_ADDRESS" 6 off; ok alarm "$SIM_ADDRESS" 2 100 -200
  ok config set "$SIM_ADDRESS" alarm_info 3
}
change_7341() {
  ok range "$SIM_ADDRESS" 33; ok channel "$SIM_ADDRESS" 1 off; ok alarm "$SIM_ADDRESS" 0 80 10
}
change_7319() {
  ok range "$SIM_ADDRESS" 2 --channel 1; ok slew "$SIM_ADDRESS" 2 5
  ok config set "$SIM_ADDRESS" "outputs[3].power_on" 1.5; ok ao "$SIM_ADDRESS" 0 2.5
}
change_7386() {
  ok config set "$SIM_ADDRESS" di_mode 1; ok config set "$SIM_ADDRESS" do_mode 1
  ok config set "$SIM_ADDRESS" safety 0x03; ok config set "$SIM_ADDRESS" "pulses.counts[2]" 100
  ok config set "$SIM_ADDRESS" "rules[0].flag" true
}

for MODEL in 7373 7362 7341 7319 7386; do
  start_sim "$SIM" $MODEL --fixed
  ok config save "$SIM_ADDRESS"
  cp "$WORK/out" "$WORK/saved.json"
  "$PYTHON" -c 'import json,sys; d=json.load(open(sys.argv[1])); sys.exit(d["model"] != sys.argv[2])' \
    "$WORK/saved.json" $MODEL || fail "$MODEL config save: $(cat "$WORK/saved.json")"
  snapshot "$WORK/before"

  # Settings every model has, then the model's own.
  ok watchdog "$SIM_ADDRESS" timeout 12.3
  ok trap "$SIM_ADDRESS" 2 127.0.0.22
  ok trap "$SIM_ADDRESS" 4 127.0.0.44
  change_$MODEL
  snapshot "$WORK/changed"
  ! cmp -s "$WORK/before" "$WORK/changed" || fail "$MODEL: the change step changed no register"

  # A dry run lists what would change and writes nothing.
  ok --trace config load "$SIM_ADDRESS" "$WORK/saved.json" --dry-run --format json
  no_writes "$WORK/err" "$MODEL config load --dry-run"
  grep -q '"would change"' "$WORK/out" || fail "$MODEL dry run lists no change: $(cat "$WORK/out")"
  grep -q '"traps\[1\]"\|"traps"' "$WORK/out" || fail "$MODEL dry run does not name the traps: $(cat "$WORK/out")"
  snapshot "$WORK/after-dry-run"
  cmp -s "$WORK/changed" "$WORK/after-dry-run" || fail "$MODEL: the dry run changed registers"

  # Broken documents: refused with exit 2 naming the key and reason, nothing written.
  printf '{"range": ' >"$WORK/malformed.json"
  printf '{"model": "%s", "watchdog": {"enabled": false, "timeout": 0}}' \
    "$([ $MODEL = 7373 ] && echo 7362 || echo 7373)" >"$WORK/other.json"
  printf '{"colour": 1}' >"$WORK/unknown.json"
  printf '{"watchdog": {"enabled": false, "timeout": 1e9}}' >"$WORK/range.json"
  for broken in malformed:json other:model unknown:colour range:watchdog; do
    file=${broken%%:*} named=${broken#*:}
    tv --trace config load "$SIM_ADDRESS" "$WORK/$file.json"
    [ "$RC" = 2 ] || fail "$MODEL config load $file.json exited $RC: $(cat "$WORK/err")"
    grep -qi "$named" "$WORK/err" || fail "$MODEL config load $file.json does not name '$named': $(cat "$WORK/err")"
    grep -q "nothing was written" "$WORK/err" || fail "$MODEL $file.json: $(cat "$WORK/err")"
    no_writes "$WORK/err" "$MODEL config load $file.json"
  done
  snapshot "$WORK/after-refusals"
  cmp -s "$WORK/changed" "$WORK/after-refusals" || fail "$MODEL: a refused document changed registers"

  # The load restores every holding register and prints what it changed.
  ok config load "$SIM_ADDRESS" "$WORK/saved.json" --format csv
  head -1 "$WORK/out" | grep -q "^time,module,setting,target,from,to,unit$" || fail "$MODEL load: $(cat "$WORK/out")"
  grep -q ",changed," "$WORK/out" || fail "$MODEL load printed no change: $(cat "$WORK/out")"
  snapshot "$WORK/restored"
  diff "$WORK/before" "$WORK/restored" >"$WORK/diff" || fail "$MODEL: registers not restored: $(cat "$WORK/diff")"
  # A second load changes nothing.
  ok config load "$SIM_ADDRESS" "$WORK/saved.json" --format csv
  [ "$(wc -l <"$WORK/out")" -le 1 ] || fail "$MODEL: a second load changed: $(cat "$WORK/out")"
  stop_sim
done

# Several addresses: one line per module, each with its address and document.
start_sim "$SIM" 7341 --fixed
first=$SIM_ADDRESS
out=$(mktemp); "$SIM" --model 7319 --port 0 --fixed >"$out" & SECOND_PID=$!
for _ in $(seq 50); do grep -q listening "$out" && break; sleep 0.1; done
second=$(sed -n 's/.* listening on //p' "$out"); rm -f "$out"
ok config save "$first" "$second"
"$PYTHON" -c '
import json, sys
rows = [json.loads(l) for l in open(sys.argv[1])]
assert [(r["module"], r["config"]["model"]) for r in rows] == [(sys.argv[2], "7341"), (sys.argv[3], "7319")], rows
' "$WORK/out" "$first" "$second" || fail "config save of two modules: $(cat "$WORK/out")"
# One key: a dry run writes nothing; the change reads back; a key the model lacks is named.
ok --trace config set "$first" watchdog.timeout 5 --dry-run
no_writes "$WORK/err" "config set --dry-run"
grep -qx "would change watchdog.timeout: 0.0 -> 5" "$WORK/out" || fail "config set --dry-run: $(cat "$WORK/out")"
ok config set "$first" "traps[2]" 127.0.0.3
grep -qx "changed traps\[2\]: - -> 127.0.0.3" "$WORK/out" || fail "config set traps[2]: $(cat "$WORK/out")"
tv --trace config set "$first" "outputs[0].range" 1
[ "$RC" = 2 ] && grep -q "'outputs\[0\].range': not a setting of the 7341" "$WORK/err" || fail "config set of a missing key: $(cat "$WORK/err")"
no_writes "$WORK/err" "config set of a missing key"
# A document on standard input.
echo '{"range": 33}' | "$TOOL" config load "$first" - >"$WORK/out" || fail "config load -"
grep -qx "changed range: 32 -> 33" "$WORK/out" || fail "config load -: $(cat "$WORK/out")"
echo "tarvix config: save, change, load and refusals as expected for every model"
