# shellcheck shell=bash
# Shared by the shell tests that run the Windows programs under wine; sourced,
# not run. The checks with their count of failures and the summary at the end,
# wine's answers without its noise, waiting for a condition, and a command
# interpreter that keeps wine's services up.

failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

check() { # <description> <command...>
  local description=$1
  shift
  if "$@"; then echo "ok: $description"; else fail "$description"; fi
}

# Prints "all checks passed", or the number of failed ones and exits with 1.
finish_checks() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
  fi
  echo "all checks passed"
}

# A wine command's output with Unix line ends; wine's own messages dropped.
w() { wine "$@" 2>/dev/null | tr -d '\r'; }

wait_for() { # <seconds> <command...>
  local i limit=$(($1 * 5))
  shift
  for ((i = 0; i < limit; i++)); do
    "$@" && return 0
    sleep 0.2
  done
  return 1
}

# Whether something accepts connections on a port of 127.0.0.1.
listening() { (exec 3<>/dev/tcp/127.0.0.1/"$1") 2>/dev/null; }

# A service's state word from the manager (RUNNING, STOPPED, ...), or nothing.
service_state() { w sc query "$1" | sed -n 's/.*STATE *: *[0-9]* *\([A-Z_]*\).*/\1/p'; }
service_in_state() { [ "$(service_state "$1")" = "$2" ]; } # <service> <state>

# Wine's services live only while a program of the prefix runs: a command
# interpreter waiting for input on a named pipe keeps them up for the test.
# Only the writer holds the pipe open, so that the interpreter ends with it.
keep_services_up() { # <pipe to make>
  mkfifo "$1"
  sleep 3600 > "$1" &
  keeper_writer=$!
  wine cmd.exe < "$1" > /dev/null 2>&1 &
  keeper=$!
}

# Ends the interpreter of keep_services_up and waits up to 10 s for it; the
# pipe is the caller's to remove.
let_services_go() {
  local i
  kill "$keeper_writer" 2> /dev/null
  for ((i = 0; i < 50; i++)); do
    kill -0 "$keeper" 2> /dev/null || break
    sleep 0.2
  done
}
