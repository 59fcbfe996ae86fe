#!/usr/bin/env bash
# An independent Modbus client (mbpoll) reads and writes the simulator program.
set -euo pipefail
sim=$1
out=$(mktemp)
"$sim" --model 7386 --port 0 >"$out" &
pid=$!
trap 'kill $pid 2>/dev/null; rm -f "$out"' EXIT
for _ in $(seq 50); do grep -q listening "$out" && break; sleep 0.1; done
port=$(sed -n 's/.*127\.0\.0\.1:\([0-9]*\).*/\1/p' "$out")
read_ref() { mbpoll -m tcp -a 1 -p "$port" -0 -1 -t "$1" -r "$2" 127.0.0.1; }
write_ref() { mbpoll -m tcp -a 1 -p "$port" -0 -1 -t "$1" -r "$2" 127.0.0.1 "$3" >/dev/null; }
# -0: references are protocol addresses; number N is address N-1.
check() { grep -q "$2" <<<"$1" || { echo "expected '$2' in:"; echo "$1"; exit 1; }; }
check "$(read_ref 4:hex 4)" '\[4\]:.*0x7386'
write_ref 4 999 1
check "$(read_ref 4 999)" '\[999\]:.*1$'
write_ref 0 2 1
check "$(read_ref 0 2)" '\[2\]:.*1$'
check "$(read_ref 0 1)" '\[1\]:.*0$'
echo "mbpoll agrees with the simulator"
