#!/usr/bin/env bash
# Builds the answer-check fuzz target with clang's libFuzzer and runs it for a
# bounded time. Skipped (exit 77) where clang is not installed.
set -euo pipefail
src=$1 out=$2 seconds=${3:-20}
clang=$(command -v clang++ || true)
[ -n "$clang" ] || { echo "clang++ not installed: fuzz run skipped"; exit 77; }
[ -f "$("$clang" -print-file-name=libclang_rt.fuzzer-x86_64.a)" ] || { echo "no libFuzzer runtime: fuzz run skipped"; exit 77; }
mkdir -p "$out"
"$clang" -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$src/include" -I"$src/component" "$src/component/wire.cpp" "$src/tests/component/fuzz/answer_fuzz.cpp" \
  -o "$out/answer_fuzz"
cd "$out"
./answer_fuzz -seed=8 -max_total_time="$seconds" -print_final_stats=1 2>&1 | tail -n 15
