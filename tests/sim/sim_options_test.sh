#!/usr/bin/env bash
# tarvix-sim refuses bad option values, answers --help and --version, and backs
# off when it runs out of descriptors instead of spinning.
set -euo pipefail
sim=$1 version=$2
fail() { echo "$*"; exit 1; }

# A bad value is a usage error (exit 2) that names the option; nothing listens.
for args in "--model 7373 --port abc" "--model 7373 --port 5020x" "--model 7373 --port 65536" "--model 7373x" \
            "--model 7373 --max-clients 0" "--model 7373 --max-clients 5x" "--model 7373 --port" "--model 1234" \
            "--model 7373 --unknown" "--port 0"; do
  set +e; err=$("$sim" $args 2>&1 >/dev/null); rc=$?; set -e
  [ "$rc" = 2 ] || fail "tarvix-sim $args: exit $rc, expected 2"
  option=$(awk '{for (i = 1; i <= NF; ++i) if ($i ~ /^--/) last = $i} END {print last}' <<<"$args")
  [ "$args" = "--model 1234" ] && option="model"
  [ "$args" = "--port 0" ] && option="--model"
  grep -q -- "$option" <<<"$err" || fail "tarvix-sim $args: '$err' does not name $option"
done

out=$("$sim" --help) || fail "--help failed"
grep -q -- "--max-clients" <<<"$out" || fail "--help: $out"
[ "$("$sim" --version)" = "tarvix-sim $version" ] || fail "--version: $("$sim" --version)"

# Out of descriptors: connections wait in the queue, the server sleeps between attempts.
out=$(mktemp)
(ulimit -n 24; exec "$sim" --model 7373 --port 0 --fixed >"$out") &
pid=$!
trap 'kill $pid 2>/dev/null || true; rm -f "$out"' EXIT
for _ in $(seq 50); do grep -q listening "$out" && break; sleep 0.1; done
port=$(sed -n 's/.*:\([0-9]*\)$/\1/p' "$out")
[ -n "$port" ] || fail "tarvix-sim did not start"
fds=()
for _ in $(seq 40); do exec {fd}<>"/dev/tcp/127.0.0.1/$port"; fds+=("$fd"); done
sleep 0.5
ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
before=$(ticks); sleep 1; after=$(ticks)
# A busy loop would use about 100 ticks a second.
[ $((after - before)) -le 20 ] || fail "tarvix-sim used $((after - before)) ticks in a second while out of descriptors"
for fd in "${fds[@]}"; do exec {fd}<&-; done
kill -0 "$pid" || fail "tarvix-sim died"
echo "tarvix-sim options and descriptor back-off behave"
