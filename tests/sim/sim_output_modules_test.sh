#!/usr/bin/env bash
# tarvix-sim serves the analog output and digital I/O modules live, read and written by an
# independent Modbus client (mbpoll), and SIGHUP restarts the simulated module.
set -euo pipefail
. "$(dirname "$0")/../../sim/start-sim.sh"
trap stop_sim EXIT
# Numbers are the kit's register numbers; mbpoll with -0 takes protocol addresses (number - 1).
read_ref() { mbpoll -m tcp -a 1 -p "$SIM_PORT" -0 -1 -t "$1" -r $(($2 - 1)) 127.0.0.1 | sed -n 's/^\[[0-9]*\]:[[:space:]]*//p'; }
write_ref() { mbpoll -m tcp -a 1 -p "$SIM_PORT" -0 -1 -t "$1" -r $(($2 - 1)) 127.0.0.1 -- "$3" >/dev/null; }
expect() { [ "$1" = "$2" ] || { echo "$3: read '$1', expected '$2'"; exit 1; }; }
# Polls `read_ref TYPE NUMBER` for up to five seconds until it reads VALUE.
await() {
  local got
  for _ in $(seq 50); do got=$(read_ref "$1" "$2"); [ "$got" = "$3" ] && return 0; sleep 0.1; done
  echo "$4: read '$got', expected '$3'"; exit 1
}

start_sim "$1" 7319
expect "$(read_ref 4:hex 5)" 0x7319 "7319 model code"
write_ref 4 9 5                      # channel 0 slews at 1 V/s
write_ref 4 23 1500                  # 1.5 V
await 4 23 1500 "7319 output after slewing"
write_ref 4:hex 11 0xFF00            # store it as the power-on value
expect "$(read_ref 4 11)" 1500 "7319 power-on value"
write_ref 4 9 0
write_ref 4 23 100
expect "$(read_ref 4 23)" 100 "7319 output"
kill -HUP "$SIM_PID"
await 4 23 1500 "7319 output after SIGHUP"
stop_sim

start_sim "$1" 7386
expect "$(read_ref 4:hex 5)" 0x7386 "7386 model code"
write_ref 0 2 1                      # DO1 on
write_ref 4:hex 7 0xFF00             # power-on pattern
expect "$(read_ref 4 7)" 2 "7386 power-on pattern"
write_ref 0 2 0
expect "$(read_ref 0 2)" 0 "7386 DO1"
kill -HUP "$SIM_PID"
await 0 2 1 "7386 DO1 after SIGHUP"
# Live inputs change over time: DI0 toggles every half second.
seen=""
for _ in $(seq 40); do seen="$seen$(read_ref 1 1)"; case $seen in *0*1*|*1*0*) break;; esac; sleep 0.1; done
case $seen in *0*1*|*1*0*) ;; *) echo "7386 DI0 did not change: $seen"; exit 1;; esac
echo "tarvix-sim serves the 7319 and the 7386"
