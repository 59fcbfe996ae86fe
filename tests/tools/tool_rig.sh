# Shared by the tool's script tests: runs tarvix ($TOOL) with its output in $WORK/out and
# $WORK/err and checks exit statuses and messages. Needs TOOL and WORK set.

fail() { echo "FAIL: $*" >&2; exit 1; }
# The system's python3 where there is one: a version manager's shim costs a second a call.
PYTHON=$(command -v /usr/bin/python3 || command -v python3)
# Runs tarvix with stdout and stderr in $WORK/out and $WORK/err; sets RC.
tv() { set +e; "$TOOL" "$@" >"$WORK/out" 2>"$WORK/err"; RC=$?; set -e; }
ok() { tv "$@"; [ "$RC" = 0 ] || fail "tarvix $* exited $RC: $(cat "$WORK/err")"; }
# Exit status STATUS, and standard error naming TEXT; nothing printed on a usage error.
refused() {
  local status=$1 text=$2; shift 2
  tv "$@"
  [ "$RC" = "$status" ] || fail "tarvix $* exited $RC, expected $status: $(cat "$WORK/err")"
  grep -qF -- "$text" "$WORK/err" || fail "tarvix $*: '$text' not named in: $(cat "$WORK/err")"
  [ ! -s "$WORK/out" ] || [ "$status" != 2 ] || fail "tarvix $*: printed on a usage error: $(cat "$WORK/out")"
}
# A table of refusals on standard input, one case a line: STATUS|TEXT|ARGUMENTS, the
# arguments split at spaces after $ADDR in them is replaced by the address ADDR given;
# blank lines and lines beginning with # are skipped. Each case runs with --trace and is
# `refused`; a usage error (2) must also have sent no write (functions 5, 6, 15, 16).
refusals() {
  local addr=$1 status text args words
  while IFS='|' read -r status text args; do
    [ -n "$status" ] && [ "${status:0:1}" != "#" ] || continue
    read -ra words <<<"${args//\$ADDR/$addr}"
    refused "$status" "$text" --trace "${words[@]}" </dev/null
    [ "$status" != 2 ] || ! grep -qE " fc(5|6|15|16) " "$WORK/err" ||
      fail "tarvix ${words[*]}: a write was sent on a usage error: $(cat "$WORK/err")"
  done
}
