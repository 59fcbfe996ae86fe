#!/usr/bin/env bash
# exports_test.sh 'SYS|TC|...' LIBRARY...: each library exports its documented C functions
# (a prefix of the list, '_', a name) and nothing else.
set -euo pipefail
prefixes=$1
shift
status=0
for lib in "$@"; do
  bad=$(nm -D --defined-only "$lib" | awk '$2 ~ /[TDBRW]/ {print $3}' \
        | grep -v -E "^(${prefixes})_[A-Za-z]+\$" \
        | grep -v -E '^(_init|_fini|_edata|_end|__bss_start)$' || true)
  if [ -n "$bad" ]; then echo "$lib exports more than its C functions:"; echo "$bad"; status=1; fi
  soname=$(objdump -p "$lib" | awk '/SONAME/ {print $2}')
  case "$soname" in lib*.so.[0-9]*) ;; *) echo "$lib: no versioned SONAME ($soname)"; status=1 ;; esac
done
exit $status
