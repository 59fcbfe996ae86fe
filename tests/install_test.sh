#!/usr/bin/env bash
# Installs the kit into a temporary prefix, builds a consumer with find_package
# and with pkg-config, and runs both against the simulator program.
set -euo pipefail
build=$1 consumer_src=$2 sim=$3 cxx_flags=${4:-} sanitize=${5:-}
work=$(mktemp -d)
. "$(dirname "$0")/../sim/start-sim.sh"
trap 'stop_sim; rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
cmake -S "$consumer_src" -B "$work/build" -DCMAKE_PREFIX_PATH="$work/prefix" \
      -DCMAKE_C_FLAGS="$sanitize" -DCMAKE_EXE_LINKER_FLAGS="$sanitize" >/dev/null
cmake --build "$work/build" >/dev/null
libdir=$(dirname "$(find "$work/prefix" -name 'libTarvixAPIr.so' | head -n1)")
# A prefix outside the linker's search path needs an rpath for the libraries the kit itself loads.
PKG_CONFIG_PATH=$libdir/pkgconfig cc $sanitize "$consumer_src/consumer.c" -o "$work/pc-consumer" -Wl,-rpath,"$libdir" \
   $(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --cflags --libs TarvixAPIr Tarvix7373r)

start_sim "$sim" 7373
LD_LIBRARY_PATH=$libdir "$work/build/consumer" "$SIM_ADDRESS"
"$work/pc-consumer" "$SIM_ADDRESS"
echo "both consumers ran against the installed kit"
