#!/bin/sh
# Runs a command on a private X server (Xvfb) inside a private D-Bus session,
# the way a desktop test needs it. Xvfb picks a free display number itself
# (-displayfd), so any number of these may run side by side.
set -u
dir=$(mktemp -d)
xvfb=
child=
cleanup() {
  [ -n "$child" ] && kill "$child" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$dir"
}
trap 'cleanup; exit 143' TERM INT HUP

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.log" &
xvfb=$!
i=0
while [ ! -s "$dir/display" ] && [ $i -lt 200 ] && kill -0 "$xvfb" 2>/dev/null; do
  sleep 0.05
  i=$((i + 1))
done
if [ ! -s "$dir/display" ]; then
  echo "Xvfb did not start:" >&2
  cat "$dir/xvfb.log" >&2
  cleanup
  exit 1
fi
DISPLAY=:$(head -n 1 "$dir/display")
export DISPLAY
unset WAYLAND_DISPLAY
export GDK_BACKEND=x11 NO_AT_BRIDGE=1

# In the background, so that a signal reaches the trap at once.
dbus-run-session -- "$@" &
child=$!
wait "$child"
rc=$?
child=
cleanup
exit $rc
