#!/bin/sh
# Runs the support tool on the display the headless runner gives it, waits for
# its dialog, clicks Exit and expects the program to end with 0.
# Usage: run-program-test.sh <program>
set -u
program=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# A machine without the product: every collector still answers.
TANDREL_SYSCONF_DIR=$scratch/etc XDG_CONFIG_HOME=$scratch/config XDG_DATA_HOME=$scratch/data HOME=$scratch \
  "$program" &
pid=$!
window=""
i=0
while [ -z "$window" ] && [ $i -lt 200 ]; do
  sleep 0.1
  window=$(xdotool search --onlyvisible --name "^Tandrel Support Tool$" 2>/dev/null | head -n 1)
  i=$((i + 1))
done
if [ -z "$window" ]; then
  echo "the dialog did not appear" >&2
  kill "$pid" 2>/dev/null
  exit 1
fi
eval "$(xdotool getwindowgeometry --shell "$window")"
# The Exit button's middle, in the dialog's own pixels (dialog units 324,176).
xdotool mousemove $((X + 486)) $((Y + 286)) click 1
i=0
while kill -0 "$pid" 2>/dev/null && [ $i -lt 100 ]; do
  sleep 0.1
  i=$((i + 1))
done
if kill -0 "$pid" 2>/dev/null; then
  echo "Exit did not end the program" >&2
  kill "$pid"
  exit 1
fi
wait "$pid"
rc=$?
echo "program ended with $rc"
exit $rc
