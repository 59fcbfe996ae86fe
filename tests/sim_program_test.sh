#!/usr/bin/env bash
# tarvix-sim plays each input module with live readings that the kit reads in range.
set -euo pipefail
sim=$1 console=$2
. "$(dirname "$0")/../sim/start-sim.sh"
trap stop_sim EXIT
# model, lowest and highest plausible channel 0 reading for the module's power-on range
for row in "7373 18 25" "7362 2.5 4.0" "7341 21 26"; do
  read -r model low high <<<"$row"
  start_sim "$sim" "$model"
  view=$("$console" "$SIM_ADDRESS" 1)
  stop_sim
  grep -q "^module $model" <<<"$view" || { echo "$view"; exit 1; }
  value=$(sed -n 's/.*ch0= *\([-0-9.]*\).*/\1/p' <<<"$view")
  awk -v v="$value" -v lo="$low" -v hi="$high" 'BEGIN { exit !(v != "" && v >= lo && v <= hi) }' \
    || { echo "$model channel 0 read '$value', expected $low..$high"; echo "$view"; exit 1; }
done
echo "each simulated input module reads in range"
