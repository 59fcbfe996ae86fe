#!/usr/bin/env bash
# Each library exports its documented C functions and nothing else.
set -euo pipefail
status=0
for lib in "$@"; do
  bad=$(nm -D --defined-only "$lib" | awk '$2 ~ /[TDBRW]/ {print $3}' \
        | grep -v -E '^(SYS|TC|AI|RTD|AO|DIO|MOD|Orvam|Sorel)_[A-Za-z]+$' \
        | grep -v -E '^(_init|_fini|_edata|_end|__bss_start)$' || true)
  if [ -n "$bad" ]; then echo "$lib exports more than its C functions:"; echo "$bad"; status=1; fi
  soname=$(objdump -p "$lib" | awk '/SONAME/ {print $2}')
  case "$soname" in lib*.so.[0-9]*) ;; *) echo "$lib: no versioned SONAME ($soname)"; status=1 ;; esac
done
exit $status
