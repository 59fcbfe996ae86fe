#!/usr/bin/env bash
# tarvix-sim plays each input module with live readings that the kit reads in
# range: each demo program, run headless as `make demo` runs it, opens the
# simulated module, polls it and reports what its window shows.
set -euo pipefail
sim=$1 programs=$2 shots=$3
. "$(dirname "$0")/../../sim/start-sim.sh"
trap stop_sim EXIT
mkdir -p "$shots"
export QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8
# model, program folder, lowest and highest plausible channel 0 reading for the power-on range
for row in "7373 tc 18 25" "7362 ai 2.5 4.0" "7341 rtd 21 26"; do
  read -r model folder low high <<<"$row"
  start_sim "$sim" "$model"
  view=$(TARVIX_DEMO_SCREENSHOT="$shots/sim-$model.png" "$programs/$folder/Vek$model" "$SIM_ADDRESS" 2>/dev/null)
  stop_sim
  grep -q "MN=$model " <<<"$view" || { echo "$view"; exit 1; }
  [ -s "$shots/sim-$model.png" ] || { echo "no screenshot for $model"; exit 1; }
  value=$(sed -n 's/.*Text0=\([-0-9.]*\).*/\1/p' <<<"$view")
  awk -v v="$value" -v lo="$low" -v hi="$high" 'BEGIN { exit !(v != "" && v >= lo && v <= hi) }' \
    || { echo "$model channel 0 showed '$value', expected $low..$high"; echo "$view"; exit 1; }
done
echo "each simulated input module reads in range"
