#!/usr/bin/env bash
# run-demo.sh BUILD MODEL: the demo program of MODEL against a simulated module
# on a free loopback port; the simulator stops when the window closes. Without
# a display the window runs offscreen, presses Open, polls for three seconds and
# saves a screenshot under BUILD.
set -euo pipefail
build=$1 model=$2
case $model in
  7373) folder=tc ;; 7362) folder=ai ;; 7341) folder=rtd ;; 7319) folder=ao ;; 7386) folder=dio ;;
  *) echo "unknown model $model" >&2; exit 2 ;;
esac
. "$(dirname "$0")/../sim/start-sim.sh"
trap stop_sim EXIT
start_sim "$build/sim/tarvix-sim" "$model"
echo "simulated module $model at $SIM_ADDRESS"
program="$build/demos/$folder/Vek$model"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "no display: running Vek$model offscreen"
  QT_QPA_PLATFORM=offscreen TARVIX_DEMO_SCREENSHOT="$PWD/$build/Vek$model.png" "$program" "$SIM_ADDRESS"
else
  "$program" "$SIM_ADDRESS"
fi
