#!/bin/sh
# The agent program's roles on the display the headless runner gives it: the
# command line chooses the role exactly, one watchdog and one agent run per
# user however often the program is started, and the session's end (SIGTERM)
# ends the agent in order and the watchdog with it.
# Usage: run-program-test.sh <program>
set -u
program=$1
scratch=$(mktemp -d)
failures=0
pids=""
cleanup() {
  for pid in $pids; do kill -9 "$pid" 2>/dev/null; done
  rm -rf "$scratch"
}
trap cleanup EXIT
check() { # <condition result> <what>
  if [ "$1" -eq 0 ]; then echo "ok - $2"; else echo "not ok - $2"; failures=$((failures + 1)); fi
}
mkdir -p "$scratch/run" && chmod 700 "$scratch/run"
export HOME=$scratch XDG_CONFIG_HOME=$scratch/config XDG_DATA_HOME=$scratch/data XDG_RUNTIME_DIR=$scratch/run \
  XDG_CACHE_HOME=$scratch/cache TANDREL_SYSCONF_DIR=$scratch/etc
log=$scratch/data/TandrelDocumentEditor/logs/kiv_client.log

# Sets `ended` to 0 when a child of this shell ends with 0 within the given
# tenths of a second (run in this shell, not in a subshell, so that it can wait).
endsWithZero() { # <tenths> <pid>
  i=0
  while kill -0 "$2" 2>/dev/null && [ $i -lt "$1" ]; do sleep 0.1; i=$((i + 1)); done
  ended=1
  if ! kill -0 "$2" 2>/dev/null; then
    wait "$2" && ended=0
  fi
}
# The pids of this test's processes of the program started with exactly these
# arguments (other tests may run the same program beside it).
instances() { # <arguments...>
  for p in $(pgrep -f -x "$program$*"); do
    tr '\0' '\n' < "/proc/$p/environ" 2>/dev/null | grep -qx "XDG_RUNTIME_DIR=$scratch/run" && echo "$p"
  done
}

# Arguments that only look like the instance's do nothing.
for args in "--Instance" "-instance" "instance" "--instancex" "/instance"; do
  "$program" "$args" & pid=$!
  endsWithZero 50 $pid; check $ended "'$args' returns 0 at once"
done
check "$( [ ! -e "$log" ] && echo 0 || echo 1)" "none of them started an agent"

# The first watchdog starts the agent; a second start ends at once.
"$program" & watchdog=$!; pids="$pids $watchdog"
i=0
while ! grep -q "Starting IPC monitor" "$log" 2>/dev/null && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done
check "$(grep -q "DocumentEditor agent is started" "$log" 2>/dev/null && echo 0 || echo 1)" "the watchdog started an agent"
agent=$(instances " --instance" | head -n 1)
pids="$pids $agent"
"$program" & second=$!
endsWithZero 50 $second; check $ended "a second watchdog returns 0 at once"
"$program" --instance & third=$!
endsWithZero 50 $third; check $ended "a second agent returns 0 at once"
check "$( [ "$(instances "" | wc -l)" -eq 1 ] && [ "$(instances " --instance" | wc -l)" -eq 1 ] && echo 0 || echo 1)" \
  "one watchdog and one agent run"
check "$( [ "$(grep -c "DocumentEditor agent is started" "$log")" -eq 1 ] && echo 0 || echo 1)" "one agent start was logged"

# The session ends: the agent stops in order and the watchdog does not restart it.
kill -TERM "$agent"
endsWithZero 100 $watchdog; check $ended "after SIGTERM of the agent the watchdog ends with 0"
check "$(grep -q "Stop IPC monitor" "$log" && echo 0 || echo 1)" "the agent stopped its controller"
check "$( [ -z "$(instances " --instance")" ] && echo 0 || echo 1)" "no agent is left"
check "$( ! grep -q "Restarted because of crash" "$log" && echo 0 || echo 1)" "nothing was restarted"

[ "$failures" -eq 0 ]
