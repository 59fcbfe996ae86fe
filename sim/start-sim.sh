# Sourced by scripts. start_sim PROGRAM MODEL [OPTIONS...] starts tarvix-sim on a free loopback
# port and sets SIM_PID, SIM_ADDRESS ("127.0.0.1:port") and SIM_PORT; stop_sim ends it.
start_sim() {
  local out
  out=$(mktemp)
  "$1" --model "$2" --port 0 "${@:3}" >"$out" &
  SIM_PID=$!
  for _ in $(seq 50); do grep -q listening "$out" && break; sleep 0.1; done
  SIM_ADDRESS=$(sed -n 's/.* listening on //p' "$out")
  SIM_PORT=${SIM_ADDRESS##*:}
  rm -f "$out"
  [ -n "$SIM_ADDRESS" ] || { echo "tarvix-sim did not start" >&2; return 1; }
}

stop_sim() {
  if [ -n "${SIM_PID:-}" ]; then
    kill "$SIM_PID" 2>/dev/null || true
    wait "$SIM_PID" 2>/dev/null || true
    SIM_PID=
  fi
}
