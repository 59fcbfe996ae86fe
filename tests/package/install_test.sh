#!/usr/bin/env bash
# Installs the kit into a temporary prefix, builds a consumer with find_package
# and with pkg-config, and runs both against the simulator program.
set -euo pipefail
build=$1 consumer_src=$2 sim=$3 cxx_flags=${4:-} sanitize=${5:-}
work=$(mktemp -d)
. "$(dirname "$0")/../../sim/start-sim.sh"
trap 'stop_sim; rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
cmake -S "$consumer_src" -B "$work/build" -DCMAKE_PREFIX_PATH="$work/prefix" \
      -DCMAKE_C_FLAGS="$sanitize" -DCMAKE_EXE_LINKER_FLAGS="$sanitize" >/dev/null
cmake --build "$work/build" >/dev/null
libdir=$(dirname "$(find "$work/prefix" -name 'libTarvixAPIr.so' | head -n1)")
# A prefix outside the linker's search path needs an rpath for the libraries the kit itself loads.
PKG_CONFIG_PATH=$libdir/pkgconfig cc $sanitize "$consumer_src/consumer.c" -o "$work/pc-consumer" -Wl,-rpath,"$libdir" \
   $(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --cflags --libs TarvixAPIr Tarvix7373r)

# The whole kit by one name.
PKG_CONFIG_PATH=$libdir/pkgconfig cc $sanitize "$consumer_src/consumer.c" -o "$work/kit-consumer" -Wl,-rpath,"$libdir" \
   $(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --cflags --libs tarvix)

# The run-time library path as the README shows it.
PKG_CONFIG_PATH=$libdir/pkgconfig cc $sanitize "$consumer_src/consumer.c" -o "$work/pc-consumer-readme" \
   $(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --cflags --libs TarvixAPIr Tarvix7373r) \
   -Wl,-rpath,"$(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --variable=libdir TarvixAPIr)"

# The installed examples build against the installed kit with find_package COMPONENTS.
docdir=$(dirname "$(find "$work/prefix" -path '*/examples/CMakeLists.txt' | head -n1)")
test -f "$docdir/../README.md"
cmake -S "$docdir" -B "$work/examples" -DCMAKE_PREFIX_PATH="$work/prefix" \
      -DCMAKE_C_FLAGS="$sanitize" -DCMAKE_EXE_LINKER_FLAGS="$sanitize" >/dev/null
cmake --build "$work/examples" >/dev/null

# A component the kit does not have is named in the error.
mkdir -p "$work/missing"
printf 'cmake_minimum_required(VERSION 3.25)\nproject(M LANGUAGES C)\nfind_package(Tarvix REQUIRED COMPONENTS Tarvix7373r Tarvix9999r)\n' \
  >"$work/missing/CMakeLists.txt"
if cmake -S "$work/missing" -B "$work/missing/build" -DCMAKE_PREFIX_PATH="$work/prefix" >"$work/missing.log" 2>&1; then
  echo "find_package accepted a component that does not exist"; exit 1
fi
grep -q "no component Tarvix9999r" "$work/missing.log"

start_sim "$sim" 7373 --fixed
LD_LIBRARY_PATH=$libdir "$work/build/consumer" "$SIM_ADDRESS"
"$work/pc-consumer" "$SIM_ADDRESS"
"$work/kit-consumer" "$SIM_ADDRESS"
"$work/pc-consumer-readme" "$SIM_ADDRESS"
out=$("$work/examples/read_temperatures" "$SIM_ADDRESS")
echo "$out" | grep -q "range 16: T type thermocouple"
echo "$out" | grep -q "channel 0: 21.5 °C"
stop_sim

start_sim "$sim" 7319 --fixed
"$work/examples/drive_analog_output" "$SIM_ADDRESS" 2.5 | grep -q "channel 0 (0 to +10 V): 2.500 V"
# Each example checks the model and its value before it writes anything.
for volts in abc 1,5 11 -3 ""; do
  rc=0; "$work/examples/drive_analog_output" "$SIM_ADDRESS" "$volts" 2>/dev/null || rc=$?
  [ "$rc" = 2 ] || { echo "drive_analog_output '$volts' exited $rc"; exit 1; }
done
"$work/examples/drive_analog_output" "$SIM_ADDRESS" 2.5 | grep -q "2.500 V"
rc=0; "$work/examples/read_temperatures" "$SIM_ADDRESS" >"$work/wrong.out" 2>"$work/wrong.err" || rc=$?
[ "$rc" = 1 ] && [ ! -s "$work/wrong.out" ] && grep -q "7319" "$work/wrong.err" ||
  { echo "read_temperatures against a 7319 exited $rc: $(cat "$work/wrong.out" "$work/wrong.err")"; exit 1; }
stop_sim

start_sim "$sim" 7386 --fixed
"$work/examples/switch_outputs_read_counters" "$SIM_ADDRESS" | grep -q "outputs 0x05"
rc=0; "$work/examples/drive_analog_output" "$SIM_ADDRESS" 1 2>/dev/null || rc=$?
[ "$rc" = 1 ] || { echo "drive_analog_output against a 7386 exited $rc"; exit 1; }
echo "the consumers and the examples ran against the installed kit"
