#!/usr/bin/env bash
# tarvix for long runs and mistakes, against tarvix-sim: polling through a module restart
# (kill and restart on the same port), a full disk, refused and silent listeners told
# apart, several addresses, strict addresses, trap slots, output values checked against
# the range in force, a slewing output followed, and refused command lines.
set -euo pipefail
SIM=$1
TOOL=$2
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/../../sim/start-sim.sh"
WORK=$(mktemp -d)
PIDS=()
trap 'stop_sim; for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$WORK"' EXIT

. "$HERE/tool_rig.sh"
no_writes() { ! grep -qE " fc(5|6|15|16) " "$WORK/err" || fail "$1: a write was sent: $(cat "$WORK/err")"; }
# Waits up to 20 s for COMMAND to succeed.
wait_for() { for _ in $(seq 200); do eval "$1" && return 0; sleep 0.1; done; fail "timed out waiting for: $1"; }
# A second simulator: sets OTHER_ADDRESS.
start_other() {
  local out; out=$(mktemp)
  "$SIM" --model "$1" --port 0 --fixed >"$out" & PIDS+=($!)
  for _ in $(seq 50); do grep -q listening "$out" && break; sleep 0.1; done
  OTHER_ADDRESS=$(sed -n 's/.* listening on //p' "$out"); rm -f "$out"
}

# ---- Polling through a restart: error rows while the module is away, readings after ----
start_sim "$SIM" 7373 --fixed
port=$SIM_PORT
"$TOOL" read "$SIM_ADDRESS" --interval 0.2 --count 60 --format json >"$WORK/poll" 2>"$WORK/poll.err" &
POLL_PID=$!; PIDS+=($POLL_PID)
wait_for '[ "$(grep -c "\"channel\":\"ch7\"" "$WORK/poll")" -ge 2 ]'
stop_sim
wait_for 'grep -q "\"error\":\"" "$WORK/poll"'
start_sim "$SIM" 7373 --fixed --port "$port"
[ "$SIM_PORT" = "$port" ] || fail "the simulator did not restart on port $port"
set +e; wait $POLL_PID; rc=$?; set -e
[ "$rc" = 1 ] || fail "read --interval through a restart exited $rc: $(cat "$WORK/poll.err")"
"$PYTHON" -c '
import json, sys
rows = [json.loads(l) for l in open(sys.argv[1])]
polls = {}
for r in rows:
    polls.setdefault(r["time"], []).append(r)
kinds = ["error" if any(r["error"] for r in p) else "read" for _, p in sorted(polls.items())]
assert len(kinds) == 60, kinds
first_error = kinds.index("error")
assert first_error >= 2 and "read" in kinds[first_error:], kinds
for p in polls.values():
    assert len(p) == 1 and p[0]["channel"] is None if p[0]["error"] else len(p) == 8, p
' "$WORK/poll" || fail "polling rows: $(cat "$WORK/poll")"

# ---- A full disk: the lost output is reported, exit 1 ----
for command in "read $SIM_ADDRESS" "info $SIM_ADDRESS" "--help"; do
  set +e; "$TOOL" $command >/dev/full 2>"$WORK/err"; rc=$?; set -e
  [ "$rc" = 1 ] && grep -q "standard output" "$WORK/err" || fail "tarvix $command >/dev/full exited $rc: $(cat "$WORK/err")"
done

# A reader that leaves ends the run as SIGPIPE does (141), not as a failure of the module.
set +e; "$TOOL" read "$SIM_ADDRESS" --interval 0.05 --count 1000 | head -1 >/dev/null; rc=${PIPESTATUS[0]}; set -e
[ "$rc" = 141 ] || fail "read into a pipe whose reader left exited $rc"

# ---- Addresses: strict dotted quads, a host name, no IPv6 ----
for bad in 127.0.0.01 010.0.0.1 0x7f.0.0.1 127.1 1.2.3 "127.0.0.1:0" "127.0.0.1:08" "[::1]:$port" "::1"; do
  refused 2 "'$bad'" info "$bad"
done
refused 2 "IPv6" info "[::1]:$port"
ok info "localhost:$port" --format json
grep -q "\"module\":\"127.0.0.1:$port\"" "$WORK/out" || fail "localhost resolved: $(cat "$WORK/out")"
for bad in 010.0.0.1 0x7f.1.1.1 1.2.3 256.0.0.1 1.2.3.4.5; do
  refused 2 "'$bad'" --trace trap "$SIM_ADDRESS" 1 "$bad"
  no_writes "trap $bad"
done

# ---- Trap slots: all four listed, the real previous content printed ----
ok trap "$SIM_ADDRESS" 1 10.0.0.1
ok trap "$SIM_ADDRESS" 2 10.0.0.2
ok trap "$SIM_ADDRESS" 4 10.0.0.4
ok info "$SIM_ADDRESS" --format json
"$PYTHON" -c 'import json,sys; r=json.load(sys.stdin); sys.exit(r["traps"] != ["10.0.0.1","10.0.0.2",None,"10.0.0.4"])' \
  <"$WORK/out" || fail "info traps: $(cat "$WORK/out")"
ok info "$SIM_ADDRESS"
grep -qx "traps: 10.0.0.1 10.0.0.2 - 10.0.0.4" "$WORK/out" || fail "info text traps: $(cat "$WORK/out")"
ok trap "$SIM_ADDRESS" 4 0.0.0.0
grep -qx "trap address slot 4: 10.0.0.4 -> -" "$WORK/out" || fail "trap previous content: $(cat "$WORK/out")"

# ---- Refused and silent listeners, told apart ----
dead=$SIM_ADDRESS
stop_sim
refused 1 "nothing listens on $dead" read "$dead"
"$PYTHON" -I -S -c '
import socket, time
s = socket.create_server(("127.0.0.1", 0))
s.settimeout(20)
print(s.getsockname()[1], flush=True)
c, _ = s.accept()
time.sleep(20)' >"$WORK/silent" & PIDS+=($!)
wait_for '[ -s "$WORK/silent" ]'
refused 1 "no answer from 127.0.0.1:$(cat "$WORK/silent") within 300 ms; a slow module needs --timeout" \
  --timeout 300 info "127.0.0.1:$(cat "$WORK/silent")"

# ---- Several addresses: rows carry the module; a dead one does not stop the others ----
start_sim "$SIM" 7362 --fixed
start_other 7341
tv read "$SIM_ADDRESS" "$dead" "$OTHER_ADDRESS" --format csv
[ "$RC" = 1 ] || fail "read of three, one dead, exited $RC"
grep -q "nothing listens on $dead" "$WORK/err" || fail "dead module not named: $(cat "$WORK/err")"
[ "$(grep -c "^[^,]*,$SIM_ADDRESS,ch" "$WORK/out")" = 8 ] && [ "$(grep -c "^[^,]*,$OTHER_ADDRESS,ch" "$WORK/out")" = 4 ] ||
  fail "read of several: $(cat "$WORK/out")"
ok read "$SIM_ADDRESS" "$OTHER_ADDRESS" --channel 1
[ "$(grep -c "  $SIM_ADDRESS  ch1  " "$WORK/out")" = 1 ] && [ "$(grep -c "  $OTHER_ADDRESS  ch1  " "$WORK/out")" = 1 ] ||
  fail "read text of several: $(cat "$WORK/out")"
ok read "$SIM_ADDRESS" "$OTHER_ADDRESS" --interval 0.1 --count 2 --format json
[ "$(grep -c "\"module\":\"$OTHER_ADDRESS\"" "$WORK/out")" = 8 ] || fail "polling several: $(cat "$WORK/out")"
ok info "$SIM_ADDRESS" "$OTHER_ADDRESS" --format json
"$PYTHON" -c '
import json, sys
rows = [json.loads(l) for l in open(sys.argv[1])]
assert [r["model"] for r in rows] == ["7362", "7341"], rows' "$WORK/out" || fail "info of two: $(cat "$WORK/out")"

# ---- Limits named ----
refused 2 "0.1 to 6553.5 s" watchdog "$SIM_ADDRESS" timeout 1e9
refused 2 "+/-10 V" alarm "$SIM_ADDRESS" 0 40 0
# A refused value reads the same in every command: not a number, or outside named limits.
refusals "$SIM_ADDRESS" <<'CASES'
2|tarvix: '5,5': not a number|watchdog $ADDR timeout 5,5
2|tarvix: '1e9': outside the watchdog time-outs (0 for none, or 0.1 to 6553.5 s)|watchdog $ADDR timeout 1e9
2|tarvix: 'nan': not a number|alarm $ADDR 0 nan 0
2|tarvix: '40 0': outside the range in force (+/-10 V)|alarm $ADDR 0 40 0
2|tarvix: '8': outside the channels of this module (0 to 7)|channel $ADDR 8 off
2|tarvix: '1.5': not a whole number|channel $ADDR 1.5 off
2|tarvix: '9': outside the channels of the 7362 (0 to 7)|read $ADDR --channel 9
2|tarvix: '0': outside the trap slots (1 to 4)|trap $ADDR 0 127.0.0.1
2|tarvix: '0x': not a number|raw $ADDR read holding 0x
2|tarvix: '65537': outside the numbers of an area (1 to 65536)|raw $ADDR read holding 65537
2|tarvix: '2': outside the coil values (0 to 1)|raw $ADDR write coils 1 2
2|tarvix: '0': outside the time-outs in ms (1 to 3600000)|--timeout 0 info $ADDR
2|tarvix: '0.001': outside the intervals (0.01 to 86400 s)|read $ADDR --interval 0.001
2|tarvix: '99999999999999999999': outside the numbers of readings (1 to 1000000000)|read $ADDR --interval 1 --count 99999999999999999999
2|tarvix: '0x10000': outside the 16-bit words (0 to 65535)|config set $ADDR alarm_info 0x10000
2|tarvix: 'traps[4]': the 7362 has traps[0] to traps[3]|config set $ADDR traps[4] 127.0.0.1
2|tarvix: 'colour': not a setting of the 7362; its keys: range,|config set $ADDR colour 1
2|tarvix: 'watchdog.timeout.x': not a setting of the 7362; watchdog.timeout is one value|config set $ADDR watchdog.timeout.x 1
CASES
stop_sim

# ---- Output values checked against the range in force, read back, followed while slewing ----
start_sim "$SIM" 7319
for value in 11 -3 10.01; do
  refused 2 "0 to +10 V" --trace ao "$SIM_ADDRESS" 0 "$value"
  no_writes "ao 0 $value"
done
ok range "$SIM_ADDRESS" 2 --channel 1
refused 2 "20 mA" --trace ao "$SIM_ADDRESS" 1 25
no_writes "ao 1 25 on 0 to 20 mA"
refusals "$SIM_ADDRESS" <<'CASES'
2|tarvix: '5,5': not a number|ao $ADDR 0 5,5
2|tarvix: 'nan': not a number|ao $ADDR 0 nan
2|tarvix: '0x5': not a number|ao $ADDR 0 0x5
2|tarvix: '1e-400': not a number|ao $ADDR 0 1e-400
2|tarvix: '12': outside the range in force of ao0 (0 to +10 V)|ao $ADDR 0 12
2|tarvix: '-0.5': outside the range in force of ao1 (0 to 20 mA)|ao $ADDR 1 -0.5
2|tarvix: '4': outside the outputs of this module (0 to 3)|ao $ADDR 4 1
2|tarvix: '12': outside the slew rate codes (0 to 11)|slew $ADDR 0 12
2|tarvix: 'outputs[4]': the 7319 has outputs[0] to outputs[3]|config set $ADDR outputs[4].power_on 2
2|tarvix: 'outputs[1].colour': not a setting of the 7319; outputs[1] has: range, slew_rate, power_on, value|config set $ADDR outputs[1].colour 2
CASES
ok slew "$SIM_ADDRESS" 0 5
grep -qx "slew rate ao0: 0 -> 5" "$WORK/out" || fail "slew: $(cat "$WORK/out")"
ok ao "$SIM_ADDRESS" 0 2 --format json
"$PYTHON" -c '
import json, sys
rows = [json.loads(l) for l in open(sys.argv[1])]
assert rows[0]["setting"] == "output" and rows[0]["to"] < 2.0, rows
assert rows[1]["setting"] == "set point" and rows[1]["to"] == 2.0, rows' "$WORK/out" ||
  fail "ao on a slewing output: $(cat "$WORK/out")"
ok ao "$SIM_ADDRESS" 0 4 --wait --format json
"$PYTHON" -c '
import json, sys
rows = [json.loads(l) for l in open(sys.argv[1])]
assert len(rows) == 1 and abs(rows[0]["to"] - 4.0) < 0.002, rows' "$WORK/out" || fail "ao --wait: $(cat "$WORK/out")"
# On a terminal (script(1) gives it one) the progress is one line rewritten in place, the
# output and its target, erased before the row; through a pipe there is the row alone.
script -qec "$(printf '%q ' "$TOOL" ao "$SIM_ADDRESS" 0 6 --wait)" /dev/null >"$WORK/tty" </dev/null ||
  fail "ao --wait on a terminal: $(cat "$WORK/tty")"
"$PYTHON" -c '
import re, sys
text = open(sys.argv[1], encoding="utf-8", newline="").read()
progress = re.findall(r"\rao0: (\d+\.\d{3}) V -> 6\.000 V\x1b\[K", text)
assert len(progress) >= 3 and float(progress[0]) < float(progress[-1]) < 6.0, text
assert text.endswith("\r\x1b[Koutput ao0: 4.000 -> 6.000 V\r\n"), repr(text)' "$WORK/tty" ||
  fail "ao --wait progress on a terminal: $(od -c "$WORK/tty" | tail -5)"
ok ao "$SIM_ADDRESS" 0 5 --wait
[ "$(cat "$WORK/out")" = "output ao0: 6.000 -> 5.000 V" ] || fail "ao --wait into a file: $(od -c "$WORK/out")"
stop_sim

# ---- Command lines refused with their reason ----
start_sim "$SIM" 7386 --fixed
refused 2 "given twice" read "$SIM_ADDRESS" --channel 1 --channel 2
refused 2 "needs --interval" read "$SIM_ADDRESS" --count 3
refused 2 "did you mean 'read'" raed "$SIM_ADDRESS"
refused 2 "did you mean 'info'" ifno "$SIM_ADDRESS"
refused 2 "1 to 125" raw "$SIM_ADDRESS" read holding 1 126
refused 2 "1 to 2000" raw "$SIM_ADDRESS" read coils 1 2001
tv raw "$SIM_ADDRESS" read input 1 125
[ "$RC" != 2 ] || fail "raw read of 125 registers refused: $(cat "$WORK/err")"
tv raw "$SIM_ADDRESS" read discrete 1 2000
[ "$RC" != 2 ] || fail "raw read of 2000 bits refused: $(cat "$WORK/err")"
# ---- A watchdog that ran out: info shows the outputs standing in the safety pattern ----
ok config set "$SIM_ADDRESS" safety 0x05
ok info "$SIM_ADDRESS" --format json
"$PYTHON" -c 'import json,sys; r=json.load(sys.stdin); sys.exit(r["safety"] != "0x05" or r["outputs_at_safety"])' \
  <"$WORK/out" || fail "info before the watchdog ran out: $(cat "$WORK/out")"
ok watchdog "$SIM_ADDRESS" timeout 0.2
grep -qx "watchdog time-out: 0.0 -> 0.2 s" "$WORK/out" || fail "watchdog time-out: $(cat "$WORK/out")"
ok watchdog "$SIM_ADDRESS" on
wait_for '"$TOOL" info "$SIM_ADDRESS" | grep -qx "outputs_at_safety: true"'
ok info "$SIM_ADDRESS"
grep -qx "do_state: 0x05" "$WORK/out" && grep -qx "watchdog_timeout: 0.2 s" "$WORK/out" || fail "info: $(cat "$WORK/out")"
echo "tarvix: polling, output, addresses, listeners, several modules and limits as expected"
