#!/bin/sh
# The agent program's roles on the display the headless runner gives it: the
# command line chooses the role exactly, one watchdog and one agent run per
# user however often the program is started, and the session's end (SIGTERM)
# ends the agent in order and the watchdog with it. An agent that cannot start
# for want of threads is restarted by its watchdog once threads can be had.
# Usage: run-program-test.sh <program>
set -u
program=$1
scratch=$(mktemp -d)
limited=$(mktemp -d)
failures=0
pids=""
cleanup() {
  for pid in $pids; do kill -9 "$pid" 2>/dev/null; done
  rm -rf "$scratch" "$limited"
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
# The threads a process of the program has before it does anything (the
# logging library's pool among them), for the thread limit below.
idle_threads=$(awk '/^Threads:/ { print $2 }' "/proc/$watchdog/status")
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

# A start that fails for want of threads is a crash: the watchdog starts the
# agent again after its back-off, and once threads can be had again the agent
# runs. The limit counts every thread of a user, so as root this part runs as
# a user of its own (nobody), with a copy of the program that user can run.
if [ "$(id -u)" -eq 0 ]; then
  user=65534
  as_user="setpriv --reuid=$user --regid=$user --clear-groups"
else
  user=$(id -u)
  as_user=""
fi
copy=$limited/TandrelDocumentEditorLimited
cp "$program" "$copy" && chmod 755 "$copy" "$limited"
mkdir -p "$limited/home/run" && chmod 700 "$limited/home/run" && chown -R "$user" "$limited/home"
limited_log=$limited/home/data/TandrelDocumentEditor/logs/kiv_client.log
# Room for the watchdog, the agent's process as it starts and GLib's worker:
# the agent's own first thread cannot be made.
threads=$(( $(ps -L -u "$user" --no-headers | wc -l) + 2 * idle_threads + 1 ))
env -u DISPLAY -u DBUS_SESSION_BUS_ADDRESS HOME="$limited/home" XDG_CONFIG_HOME="$limited/home/config" \
  XDG_DATA_HOME="$limited/home/data" XDG_RUNTIME_DIR="$limited/home/run" XDG_CACHE_HOME="$limited/home/cache" \
  TANDREL_SYSCONF_DIR="$limited/home/etc" prlimit --nproc=$threads: $as_user "$copy" &
limited_watchdog=$!; pids="$pids $limited_watchdog"
i=0
while ! grep -q "FATAL root - The agent stopped" "$limited_log" 2>/dev/null && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
check "$(grep -q "FATAL root - The agent stopped: .*Resource temporarily unavailable" "$limited_log" 2>/dev/null && echo 0 || echo 1)" \
  "without threads the agent's start fails and says why"
# Threads can be had again: the watchdog's next start succeeds.
$as_user prlimit --pid "$limited_watchdog" \
  --nproc="$($as_user prlimit --pid "$limited_watchdog" --nproc --noheadings --output HARD)":
i=0
while ! grep -q "Starting IPC monitor" "$limited_log" 2>/dev/null && [ $i -lt 150 ]; do sleep 0.1; i=$((i + 1)); done
check "$(kill -0 "$limited_watchdog" 2>/dev/null && echo 0 || echo 1)" "the watchdog still supervises after the failed start"
check "$(grep -q "INFO  root - Restarted because of crash" "$limited_log" 2>/dev/null && echo 0 || echo 1)" \
  "the watchdog restarted the agent as after a crash"
check "$(grep -q "Starting IPC monitor" "$limited_log" 2>/dev/null && echo 0 || echo 1)" "the restarted agent runs"
# The back-off: the first restart came a second or more after the failure.
check "$(awk '/FATAL root - The agent stopped/ && !failed { split($2, t, ":"); failed = t[1] * 3600 + t[2] * 60 + t[3] }
  /Restarted because of crash/ && !restarted { split($2, t, ":"); restarted = t[1] * 3600 + t[2] * 60 + t[3] }
  END { exit !(failed && restarted && restarted - failed >= 0.9) }' "$limited_log" && echo 0 || echo 1)" \
  "the restart waited for the watchdog's back-off"
limited_agent=$(pgrep -u "$user" -f "^$copy --instance --restarted" | head -n 1)
[ -n "$limited_agent" ] && kill -TERM "$limited_agent"
endsWithZero 100 $limited_watchdog
check "$( [ -n "$limited_agent" ] && [ "$ended" -eq 0 ] && echo 0 || echo 1)" \
  "the restarted agent ends normally and its watchdog with it"

[ "$failures" -eq 0 ]
