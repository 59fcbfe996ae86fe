#!/usr/bin/env bash
# run-demo.sh BUILD MODEL: the demo program of MODEL against a simulated module
# on a free loopback port; the simulator stops when the window closes. Without
# a display the window runs offscreen, presses Open, polls for three seconds and
# saves a screenshot under BUILD.
set -euo pipefail
build=$1 model=$2
# The model's folder and program from the table of models.
read -r folder name < <("$(dirname "$0")/../cmake/model-rows.sh" \
  | awk -v m="$model" '$1 == m && $5 != "-" { print $2, $5 }') || true
[ -n "${name:-}" ] || { echo "unknown model $model" >&2; exit 2; }
. "$(dirname "$0")/../sim/start-sim.sh"
trap stop_sim EXIT
start_sim "$build/sim/tarvix-sim" "$model"
echo "simulated module $model at $SIM_ADDRESS"
program="$build/demos/$folder/$name"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "no display: running $name offscreen"
  QT_QPA_PLATFORM=offscreen TARVIX_DEMO_SCREENSHOT="$PWD/$build/$name.png" "$program" "$SIM_ADDRESS"
else
  "$program" "$SIM_ADDRESS"
fi
