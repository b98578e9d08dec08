#!/bin/sh
# Runs one Windows program under wine for ctest: `wine-run.sh <program> [args...]`.
# The program's output goes through files, so a wine process that it started and
# that outlives it (the desktop's explorer, a service woken on demand) cannot keep
# ctest waiting for the end of the output: ctest sees the program end when it ends.
out=$(mktemp) && err=$(mktemp) || exit 125
trap 'rm -f "$out" "$err"' EXIT
WINEDEBUG=${WINEDEBUG:--all} wine "$@" >"$out" 2>"$err"
status=$?
cat "$out"
cat "$err" >&2
exit $status
