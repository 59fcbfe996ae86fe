#!/usr/bin/env bash
# tarvix against tarvix-sim (--fixed: values stand still) for every model: each command's
# output in each format, values checked against the simulator's registers (read with
# mbpoll) through the register tables' scaling, exit statuses, usage errors, refusals of
# commands that do not fit the model, a dead address, and the trace of a read.
set -euo pipefail
SIM=$1
TOOL=$2
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/../../sim/start-sim.sh"
WORK=$(mktemp -d)
trap 'stop_sim; kill "${SILENT_PID:-}" 2>/dev/null || true; rm -rf "$WORK"' EXIT

. "$HERE/tool_rig.sh"
expect() { [ "$1" = "$2" ] || fail "$3: got '$1', expected '$2'"; }
parsed() { "$PYTHON" -I -S "$HERE/tool_rows.py" "$@"; }

# Registers as the kit numbers them (the first is 1), by an independent client, signed.
regs() {
  mbpoll -m tcp -a 1 -p "$SIM_PORT" -1 -t "$1" -r "$2" -c "$3" 127.0.0.1 |
    sed -n 's/^\[[0-9]*\]:[[:space:]]*//p' | awk '{ v = $1; if (v > 32767) v -= 65536; print v }'
}
reg() { regs "$1" "$2" 1; }

# The input ranges the test uses, from the register tables: the reading divisor.
declare -A DIVISOR=([8]=1000 [11]=10 [15]=10 [16]=10 [32]=10)

# Expected "channel|value" rows of an input module with N channels; OFF is a channel that is off.
input_rows() {
  local n=$1 off=${2:-none} code
  code=$(reg 4 11)
  regs 3 1 "$n" | awk -v d="${DIVISOR[$code]}" -v off="$off" \
    '{ c = NR - 1; if (c "" == off) print "ch" c "|-"; else printf "ch%d|%.6f\n", c, $1 / d }'
}

# Runs tarvix ARGS... in every format, each output in $WORK/text, $WORK/csv and $WORK/json.
each_format() {
  local fmt
  for fmt in text csv json; do ok "$@" --format $fmt; cp "$WORK/out" "$WORK/$fmt"; done
}
# The rows of those three outputs, one after the other: the same rows thrice when they agree.
parsed_each() { parsed "text:$WORK/text,csv:$WORK/csv,json:$WORK/json" "$@"; }
thrice() { printf '%s\n%s\n%s' "$1" "$1" "$1"; }

# `tarvix read` in every format gives EXPECTED ("channel|value" rows), in one unit and range.
check_read() {
  local expected=$1 unit=$2 range=$3 rows
  each_format read "$SIM_ADDRESS"
  rows=$(parsed_each channel value unit range)
  expect "$(cut -d'|' -f1-2 <<<"$rows")" "$(thrice "$expected")" "$MODEL read in every format"
  expect "$(grep -v '^[^|]*|-|' <<<"$rows" | cut -d'|' -f3- | sort -u)" "$unit|$range" "$MODEL read: unit and range"
}

# A setting command prints the change "setting|target|from|to" (JSON); CSV and text name it too.
check_change() {
  local expected=$1; shift
  ok "$@" --format json
  expect "$(parsed json setting target from to <"$WORK/out")" "$expected" "tarvix $* --format json"
  ok "$@" --format csv
  [ "$(head -1 "$WORK/out")" = "time,module,setting,target,from,to,unit" ] &&
    [ "$(wc -l <"$WORK/out")" = $(($(wc -l <<<"$expected") + 1)) ] || fail "tarvix $* --format csv: $(cat "$WORK/out")"
  ok "$@"
  grep -qF -- "$(head -1 <<<"$expected" | cut -d'|' -f1)" "$WORK/out" || fail "tarvix $*: $(cat "$WORK/out")"
}

# info in JSON and CSV agree, and KEYS read back EXPECTED; the text names the model.
check_info() {
  local expected=$1; shift
  ok info "$SIM_ADDRESS" --format json
  cp "$WORK/out" "$WORK/json"
  ok info "$SIM_ADDRESS" --format csv
  expect "$(parsed "json:$WORK/json,csv:$WORK/out" "$@")" "$expected"$'\n'"$expected" "$MODEL info in JSON and CSV"
  ok info "$SIM_ADDRESS"
  grep -qx "model: $MODEL" "$WORK/out" || fail "$MODEL info: $(cat "$WORK/out")"
}

# ---- 7373 thermocouple input ----
MODEL=7373
start_sim "$SIM" $MODEL --fixed
firmware=$(printf '%X' "$(reg 4 4)")
check_info "$MODEL.000000|$firmware.000000|false|16.000000|T type thermocouple, -270 to 400 °C|on" \
  model firmware watchdog range range_name ch7
check_read "$(input_rows 8)" "°C" "T type thermocouple, -270 to 400 °C"

# Trace of a read: the handler's lines and the kit's own (TARVIX_TRACE=1), with the values moved.
counts=$(regs 3 1 8 | tr '\n' ' ' | sed 's/ $//')
ok --trace read "$SIM_ADDRESS" --channel 0 --format json
# --trace writes the kit's own lines, the same as TARVIX_TRACE=1.
grep -qE "^tarvix: $SIM_ADDRESS fc3 #5 x1 = 29555 -> 0x00 [0-9]+us$" "$WORK/err" || fail "trace: $(cat "$WORK/err")"
grep -qE "^tarvix: $SIM_ADDRESS fc4 #1 x8 = $counts -> 0x00 [0-9]+us$" "$WORK/err" || fail "trace: $(cat "$WORK/err")"
expect "$(parsed json channel <"$WORK/out")" "ch0" "read --trace keeps standard output clean"
TARVIX_TRACE=1 ok read "$SIM_ADDRESS" --format csv
# The kit's own lines: the module and the values moved, whatever their layout.
grep -qE "$SIM_ADDRESS.* $counts( |$)" "$WORK/err" || fail "TARVIX_TRACE: $(cat "$WORK/err")"
[ "$(parsed csv channel <"$WORK/out" | wc -l)" = 8 ] || fail "TARVIX_TRACE=1 read: $(cat "$WORK/out")"

check_change "channel|ch2|on|off" channel "$SIM_ADDRESS" 2 off
expect "$(reg 4 30)" 4 "channel 2 off: disable mask"
check_change "channel|ch3|on|off" channel "$SIM_ADDRESS" ch3 off
expect "$(reg 4 30)" 12 "channel 3 by name off: disable mask"
ok channel "$SIM_ADDRESS" ch3 on
check_read "$(input_rows 8 2)" "°C" "T type thermocouple, -270 to 400 °C"
ok channel "$SIM_ADDRESS" 2 on
check_change "input range|-|16 (T type thermocouple, -270 to 400 °C)|15 (K type thermocouple, -100 to 1000 °C)" \
  range "$SIM_ADDRESS" "k type"
expect "$(reg 4 11)" 15 "range by name"
check_change "CJC offset|-|0.000000|-1.500000" cjc "$SIM_ADDRESS" offset -1.5
expect "$(reg 4 34)" -150 "CJC offset count"
check_change "CJC calibration|-|-|started" cjc "$SIM_ADDRESS" calibrate
check_change "watchdog time-out|-|0.000000|2.500000" watchdog "$SIM_ADDRESS" timeout 2.54
expect "$(reg 4 2)" 25 "watchdog time-out in tenths"
check_change "watchdog|-|off|on" watchdog "$SIM_ADDRESS" on
[ "$(reg 4 1)" != 0 ] || fail "watchdog on"
check_change "watchdog|-|on|restarted" watchdog "$SIM_ADDRESS" reset
ok watchdog "$SIM_ADDRESS" off
expect "$(reg 4 1)" 0 "watchdog off"
check_change "trap address|slot 1|-|127.0.0.9" trap "$SIM_ADDRESS" 1 127.0.0.9
expect "$(regs 4 36 2 | tr '\n' ' ')" "9 32512 " "trap slot 1, low half first"
ok info "$SIM_ADDRESS" --format json
expect "$(parsed json traps <"$WORK/out")" "127.0.0.9 - - -" "info lists the four trap slots"

# raw: the kit's numbering, each format.
ok raw "$SIM_ADDRESS" write holding 34 100 -7 --format json
expect "$(parsed json area number value <"$WORK/out" | tr '\n' ' ')" \
  "holding|34.000000|100.000000 holding|35.000000|65529.000000 " "raw write"
expect "$(regs 4 34 2 | tr '\n' ' ')" "100 -7 " "raw write reached the module"
ok raw "$SIM_ADDRESS" read input 1 8 --format csv
expect "$(parsed csv value <"$WORK/out" | awk '{ v = $1 + 0; if (v > 32767) v -= 65536; printf "%d ", v }')" \
  "$counts " "raw read of the input registers"
ok raw "$SIM_ADDRESS" read holding 11
expect "$(cat "$WORK/out")" "holding 11 = 15 (0x000F)" "raw read text"

# Usage errors name the bad argument; commands that do not fit the model are refused.
refused 2 xml read "$SIM_ADDRESS" --format xml
refused 2 "'8'" read "$SIM_ADDRESS" --channel 8
refused 2 maybe channel "$SIM_ADDRESS" 1 maybe
refused 2 --bogus read "$SIM_ADDRESS" --bogus
refused 2 attic raw "$SIM_ADDRESS" read attic 1
refused 2 "'input': cannot be written" raw "$SIM_ADDRESS" write input 1 5
refused 2 nonsense range "$SIM_ADDRESS" nonsense
refused 2 "'-1'" watchdog "$SIM_ADDRESS" timeout -1
refused 2 "'400'" cjc "$SIM_ADDRESS" offset 400
refused 2 extra info "$SIM_ADDRESS" extra
refused 2 "'channel': expects ADDR N on|off" channel "$SIM_ADDRESS" 3
refused 2 abc --timeout abc info "$SIM_ADDRESS"
refused 2 --interval info "$SIM_ADDRESS" --interval 1
refused 2 1.2.3 read 1.2.3
refused 2 "7373 (8-channel thermocouple input)" alarm "$SIM_ADDRESS" 0 1 2
refused 2 "analog output module" ao "$SIM_ADDRESS" 0 1
refused 2 "digital I/O module" do "$SIM_ADDRESS" 0 on
expect "$(reg 4 11)" 15 "nothing written by refused commands"
stop_sim

# ---- 7362 voltage and current input ----
MODEL=7362
start_sim "$SIM" $MODEL --fixed
check_info "$MODEL.000000|8.000000|+/-10 V|V" model range range_name unit
check_read "$(input_rows 8)" V "+/-10 V"
check_change "input range|-|8 (+/-10 V)|11 (+/-500 mV)" range "$SIM_ADDRESS" 11
check_read "$(input_rows 8)" mV "+/-500 mV"
ok range "$SIM_ADDRESS" "+/-10v"
check_change "first alarm limit|ch2|0.000000|1.234000
second alarm limit|ch2|0.000000|-1.500000" alarm "$SIM_ADDRESS" 2 1.2345 -1.5
expect "$(regs 4 18 2 | tr '\n' ' ')" "-1500 1234 " "alarm limits: second in 14+2c, first in 15+2c"
refused 2 "'40 0'" alarm "$SIM_ADDRESS" 2 40 0
refused 2 "thermocouple module" cjc "$SIM_ADDRESS" calibrate
stop_sim

# ---- 7341 RTD input ----
MODEL=7341
start_sim "$SIM" $MODEL --fixed
check_info "$MODEL.000000|32.000000|on|1.000000" model range ch3 reset_status
check_read "$(input_rows 4)" °C "Pt100 a=0.00385, -100 to 100 °C"
# Repeated readings: --count of them, each with its own time, every channel each time.
ok read "$SIM_ADDRESS" --interval 0.1 --count 3 --format json
expect "$(parsed json time channel <"$WORK/out" | sort | cut -d'|' -f2 | tr '\n' ' ')" \
  "ch0 ch1 ch2 ch3 ch0 ch1 ch2 ch3 ch0 ch1 ch2 ch3 " "read --interval 0.1 --count 3"
[ "$(parsed json time <"$WORK/out" | sort -u | wc -l)" = 3 ] || fail "three readings, three times: $(cat "$WORK/out")"
ok alarm "$SIM_ADDRESS" 1 85.7 -20.2 --format json
expect "$(parsed json setting to <"$WORK/out" | tr '\n' ' ')" \
  "first alarm limit|85.000000 second alarm limit|-20.000000 " "RTD limits are whole degrees"
expect "$(regs 4 16 2 | tr '\n' ' ')" "-20 85 " "RTD alarm limit counts"
refused 2 "'4'" channel "$SIM_ADDRESS" 4 off
stop_sim

# ---- 7319 analog output ----
MODEL=7319
start_sim "$SIM" $MODEL --fixed
check_change "output range|ao2|0 (0 to +10 V)|1 (+/-10 V)" range "$SIM_ADDRESS" "+/-10" --channel 2
expect "$(reg 4 10)" 256 "output range codes, channel 2 in bits 8-11"
check_change "output|ao2|0.000000|-2.500000" ao "$SIM_ADDRESS" 2 -2.5
expect "$(reg 4 25)" -2500 "output count of channel 2"
ok ao "$SIM_ADDRESS" 0 1.25
expected=$(regs 4 23 4 | awk '{ printf "ao%d|%.6f|V|%s\n", NR - 1, $1 / 1000, NR == 3 ? "+/-10 V" : "0 to +10 V" }')
each_format read "$SIM_ADDRESS"
expect "$(parsed_each channel value unit range)" "$(thrice "$expected")" "7319 read in every format"
ok read "$SIM_ADDRESS" --channel 2
expect "$(parsed text channel value unit range <"$WORK/out")" "ao2|-2.500000|V|+/-10 V" "7319 read --channel 2"
check_info "$MODEL.000000|1.000000|+/-10 V" model ao2_range ao2_range_name
refused 2 "'40'" ao "$SIM_ADDRESS" 0 40
refused 2 "input module" channel "$SIM_ADDRESS" 0 on
# An output by its name, or by its former name with a note on stderr.
check_change "output|ao1|0.000000|1.500000" ao "$SIM_ADDRESS" ao1 1.5
[ ! -s "$WORK/err" ] || fail "ao ao1: $(cat "$WORK/err")"
check_change "output|ao3|0.000000|2.500000" ao "$SIM_ADDRESS" ch3 2.5
expect "$(cat "$WORK/err")" "tarvix: channel name 'ch3' is deprecated; it is 'ao3' now" "ao ch3: the note"
check_change "slew rate|ao3|0.000000|5.000000" slew "$SIM_ADDRESS" ch3 5
refused 2 "'do1': outside the outputs of this module (0 to 3, ao0 to ao3)" ao "$SIM_ADDRESS" do1 1
refused 2 "'ao4'" ao "$SIM_ADDRESS" ao4 1
stop_sim

# ---- 7386 digital I/O ----
MODEL=7386
start_sim "$SIM" $MODEL --fixed
check_change "output|do3|off|on" do "$SIM_ADDRESS" 3 on
ok do "$SIM_ADDRESS" 6 on
expect "$(regs 0 1 8 | tr -d '\n')" 00010010 "coils after do 3 on, do 6 on"
# Inputs, outputs, then counters (input registers 2n+1 high word, 2n+2 low word).
expected=$( (regs 1 1 14; regs 0 1 8; regs 3 1 28) | awk '
  NR <= 14 { printf "di%d|%.6f\n", NR - 1, $1; next }
  NR <= 22 { printf "do%d|%.6f\n", NR - 15, $1; next }
  { w = $1 < 0 ? $1 + 65536 : $1 }
  (NR - 23) % 2 == 0 { hi = w; next }
  { printf "counter%d|%.6f\n", (NR - 24) / 2, hi * 65536 + w }')
each_format read "$SIM_ADDRESS"
expect "$(parsed_each channel value)" "$(thrice "$expected")" "7386 read in every format"
ok read "$SIM_ADDRESS" --channel 3 --format json
expect "$(parsed json channel value <"$WORK/out" | tr '\n' ' ')" \
  "di3|0.000000 do3|1.000000 counter3|0.000000 " "7386 read --channel 3"
ok info "$SIM_ADDRESS" --format json
"$PYTHON" -c 'import json,sys; r=json.loads(sys.stdin.read()); sys.exit("reset_status" in r or r["inputs"] != 14)' \
  <"$WORK/out" || fail "7386 info: $(cat "$WORK/out")"
refused 2 "'14'" read "$SIM_ADDRESS" --channel 14
refused 2 "7386 (digital I/O" range "$SIM_ADDRESS" 0
check_change "output|do5|off|on" do "$SIM_ADDRESS" do5 on
[ ! -s "$WORK/err" ] || fail "do do5: $(cat "$WORK/err")"
check_change "output|do5|on|off" do "$SIM_ADDRESS" DO5 off
expect "$(cat "$WORK/err")" "tarvix: channel name 'DO5' is deprecated; it is 'do5' now" "do DO5: the note"
refused 2 "'di5'" do "$SIM_ADDRESS" di5 on
refused 2 "'counter 5'" do "$SIM_ADDRESS" "counter 5" on
dead=$SIM_ADDRESS
stop_sim

# ---- no module ----
# A loopback port that was just closed: the connection fails, exit 1, the status on stderr.
refused 1 "$dead" --timeout 500 read "$dead"
grep -qi connection "$WORK/err" || fail "dead address: $(cat "$WORK/err")"
# A peer that takes the connection and never answers: --timeout bounds the wait for the
# answer (the kit's default is a second), and the time-out is reported with exit status 1.
"$PYTHON" -I -S -c '
import socket, sys, time
s = socket.create_server(("127.0.0.1", 0))
s.settimeout(10)
print(s.getsockname()[1], flush=True)
c, _ = s.accept()
time.sleep(5)' >"$WORK/port" &
SILENT_PID=$!
for _ in $(seq 50); do [ -s "$WORK/port" ] && break; sleep 0.1; done
refused 1 "no answer from 127.0.0.1:$(cat "$WORK/port") within 200 ms; a slow module needs --timeout" \
  --trace --timeout 200 info "127.0.0.1:$(cat "$WORK/port")"
kill "$SILENT_PID" 2>/dev/null || true
us=$(sed -n 's/^tarvix: .* fc3 #5 x1 -> 0x13 \([0-9]*\)us$/\1/p' "$WORK/err")
[ -n "$us" ] && [ "$us" -ge 150000 ] && [ "$us" -lt 900000 ] || fail "--timeout 200: $(cat "$WORK/err")"
ok --help
grep -q '^usage: tarvix' "$WORK/out" && [ ! -s "$WORK/err" ] || fail "--help: $(cat "$WORK/out" "$WORK/err")"
ok --version
grep -qE '^tarvix [0-9]+\.[0-9]+\.[0-9]+$' "$WORK/out" || fail "--version: $(cat "$WORK/out")"
refused 2 "a command is missing"
refused 2 frob frob 127.0.0.1
echo "tarvix: every model, format, exit status and the trace as expected"
