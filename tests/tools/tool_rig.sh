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
