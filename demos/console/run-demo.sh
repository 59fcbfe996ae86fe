#!/usr/bin/env bash
# Starts a simulated thermocouple module on a free loopback port and shows
# what the kit reads from it for ten seconds.
set -euo pipefail
build=${1:-build}
. "$(dirname "$0")/../../sim/start-sim.sh"
trap stop_sim EXIT
start_sim "$build/sim/tarvix-sim" 7373
echo "simulated module 7373 at $SIM_ADDRESS"
"$build/demos/console/tarvix-console" "$SIM_ADDRESS" 10
