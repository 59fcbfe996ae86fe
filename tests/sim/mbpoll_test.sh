#!/usr/bin/env bash
# An independent Modbus client (mbpoll) reads and writes the simulator program.
set -euo pipefail
. "$(dirname "$0")/../../sim/start-sim.sh"
trap stop_sim EXIT
start_sim "$1" 7386
# -0: references are protocol addresses; number N is address N-1.
read_ref() { mbpoll -m tcp -a 1 -p "$SIM_PORT" -0 -1 -t "$1" -r "$2" 127.0.0.1; }
write_ref() { mbpoll -m tcp -a 1 -p "$SIM_PORT" -0 -1 -t "$1" -r "$2" 127.0.0.1 "$3" >/dev/null; }
check() { grep -q "$2" <<<"$1" || { echo "expected '$2' in:"; echo "$1"; exit 1; }; }
check "$(read_ref 4:hex 4)" '\[4\]:.*0x7386'
write_ref 4 999 1
check "$(read_ref 4 999)" '\[999\]:.*1$'
write_ref 0 2 1
check "$(read_ref 0 2)" '\[2\]:.*1$'
check "$(read_ref 0 1)" '\[1\]:.*0$'
echo "mbpoll agrees with the simulator"
