#!/usr/bin/env bash
# The man pages install to share/man/man1 and render with man -l without warnings; the
# installed tarvix runs from bin/, and its page describes every command --help lists.
set -euo pipefail
BUILD=$1
PREFIX=$(mktemp -d)
trap 'rm -rf "$PREFIX"' EXIT
cmake --install "$BUILD" --prefix "$PREFIX" >/dev/null
for page in tarvix tarvix-sim; do
  file=$PREFIX/share/man/man1/$page.1
  [ -f "$file" ] || { echo "$page.1 not installed"; exit 1; }
  MANWIDTH=80 man --warnings -l "$file" >"$PREFIX/out" 2>"$PREFIX/err"
  [ ! -s "$PREFIX/err" ] || { echo "$page.1: $(cat "$PREFIX/err")"; exit 1; }
  for heading in NAME SYNOPSIS DESCRIPTION; do
    grep -q "^$heading" "$PREFIX/out" || { echo "$page.1 renders without $heading"; exit 1; }
  done
done
"$PREFIX/bin/tarvix" --version | grep -qE '^tarvix [0-9]+\.[0-9]+\.[0-9]+$'
MANWIDTH=200 man -l "$PREFIX/share/man/man1/tarvix.1" 2>/dev/null >"$PREFIX/out"
for command in $("$PREFIX/bin/tarvix" --help | sed -n "s/^  \([a-z][a-z]*\) .*/\1/p"); do
  grep -qE "^ +$command " "$PREFIX/out" || { echo "tarvix.1 does not describe '$command'"; exit 1; }
done
# Every option --help lists is described, for both programs.
for program in tarvix tarvix-sim; do
  MANWIDTH=200 man -l "$PREFIX/share/man/man1/$program.1" 2>/dev/null >"$PREFIX/out"
  for option in $("$PREFIX/bin/$program" --help | grep -oE -- '--[a-z][a-z-]*' | sort -u); do
    grep -qE -- "(^|[ ,\[])$option( |,|$|\])" "$PREFIX/out" || { echo "$program.1 does not describe '$option'"; exit 1; }
  done
  grep -qE "^ +(130|2)( |$)" "$PREFIX/out" || [ "$program" = tarvix-sim ] || { echo "$program.1: exit statuses"; exit 1; }
done
# The bash completion is installed where bash-completion looks for it.
[ -f "$PREFIX/share/bash-completion/completions/tarvix" ] || { echo "bash completion not installed"; exit 1; }
bash -c ". '$PREFIX/share/bash-completion/completions/tarvix' && complete -p tarvix" >/dev/null ||
  { echo "bash completion does not register for tarvix"; exit 1; }
echo "man pages render; the installed tarvix runs and its page covers every command"
