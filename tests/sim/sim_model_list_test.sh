#!/usr/bin/env bash
# sim_model_list_test.sh SIM 'CODE...': the simulator plays exactly the models of the
# table of models, lists them in its usage in the table's order, and starts as each.
set -euo pipefail
sim=$1 codes=$2
. "$(dirname "$0")/../../sim/start-sim.sh"
trap stop_sim EXIT
listed=$("$sim" --help | sed -n 's/^usage: tarvix-sim --model \([0-9|]*\) .*/\1/p')
expected=$(tr -s ' ' '|' <<<"$codes")
[ "$listed" = "$expected" ] || { echo "usage lists '$listed', the table '$expected'"; exit 1; }
for code in $codes; do
  start_sim "$sim" "$code" --fixed
  stop_sim
done
echo "the simulator plays the table's models: $expected"
