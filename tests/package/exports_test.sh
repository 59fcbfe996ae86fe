#!/usr/bin/env bash
# exports_test.sh 'SYS|TC|...' NODE LIBRARY...: each library exports its documented C functions
# (a prefix of the list, '_', a name), each bound to the version node NODE, and nothing else.
set -euo pipefail
prefixes=$1 node=$2
shift 2
status=0
for lib in "$@"; do
  bad=$(nm -D --defined-only "$lib" | awk '$2 ~ /[TDBRW]/ {sub(/@.*/, "", $3); print $3}' \
        | grep -v -E "^(${prefixes})_[A-Za-z]+\$" \
        | grep -v -E '^(_init|_fini|_edata|_end|__bss_start)$' || true)
  if [ -n "$bad" ]; then echo "$lib exports more than its C functions:"; echo "$bad"; status=1; fi
  # The version of each exported function, as the dynamic symbol table records it.
  unbound=$(objdump -T "$lib" | awk '$2 == "g" && $4 == ".text" {print $(NF-1), $NF}' \
            | grep -v -E "^${node//./\\.} " || true)
  if [ -n "$unbound" ]; then echo "$lib exports functions outside version node $node:"; echo "$unbound"; status=1; fi
  objdump -p "$lib" | grep -q -E "^ *[0-9]+ 0x[0-9a-f]+ 0x[0-9a-f]+ ${node//./\\.}\$" ||
    { echo "$lib defines no version node $node"; status=1; }
  soname=$(objdump -p "$lib" | awk '/SONAME/ {print $2}')
  case "$soname" in lib*.so.[0-9]*) ;; *) echo "$lib: no versioned SONAME ($soname)"; status=1 ;; esac
done
exit $status
