#!/usr/bin/env bash
# Starts a simulated thermocouple module on a free loopback port and shows
# what the kit reads from it for ten seconds.
set -euo pipefail
build=${1:-build}
out=$(mktemp)
"$build/sim/tarvix-sim" --model 7373 --port 0 >"$out" &
sim=$!
trap 'kill $sim 2>/dev/null; rm -f "$out"' EXIT
for _ in $(seq 50); do grep -q listening "$out" && break; sleep 0.1; done
address=$(sed -n 's/.* listening on //p' "$out")
echo "simulated module 7373 at $address"
"$build/demos/console/tarvix-console" "$address" 10
