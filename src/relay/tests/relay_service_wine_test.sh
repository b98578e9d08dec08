#!/usr/bin/env bash
# The Windows relay as a service of wine's service manager: installed by the
# program's -install, started and stopped by the manager (net start / net stop),
# reached by a Windows agent, a Windows page and a Linux page, removed by
# -remove, once while it runs.
#
# Usage: relay_service_wine_test.sh <service .exe> <Windows relay_test_agent.exe>
#                                   <Linux relay_test_agent> <identity folder>
# The identity folder holds relay-chain.pem, relay.key and relay.pass, the
# secret ones readable by their owner only.
set -uo pipefail
# shellcheck source=src/win/tests/winetest.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../win/tests/winetest.sh"

service_exe=$1
windows_agent=$2
linux_client=$3
identity=$4

export WINEDEBUG=-all
name=TandrelDocumentEditorService
settings='HKLM\SOFTWARE\Tandrel\TandrelDocumentEditor\Deployment'
service_key="HKLM\\System\\CurrentControlSet\\Services\\$name"

dos_path() { winepath -w "$1" 2>/dev/null | tr -d '\r'; }

keeper_pipe=$(mktemp -u)
keep_services_up "$keeper_pipe"

# The settings as they were, put back at the end.
declare -A saved
for value in RelayCertificateChainFile RelayPrivateKeyFile RelayPassPhraseFile; do
  saved[$value]=$(w reg query "$settings" /v "$value" | sed -n "s/^ *$value *REG_SZ *//p")
done

cleanup() {
  w "$service_exe" -remove > /dev/null
  for value in "${!saved[@]}"; do
    if [ -n "${saved[$value]}" ]; then
      w reg add "$settings" /v "$value" /d "${saved[$value]}" /f > /dev/null
    else
      w reg delete "$settings" /v "$value" /f > /dev/null
    fi
  done
  let_services_go
  rm -f "$keeper_pipe"
}
trap cleanup EXIT

# Left over from an interrupted run.
w "$service_exe" -remove > /dev/null

w reg add "$settings" /v RelayCertificateChainFile /d "$(dos_path "$identity/relay-chain.pem")" /f > /dev/null
w reg add "$settings" /v RelayPrivateKeyFile /d "$(dos_path "$identity/relay.key")" /f > /dev/null
w reg add "$settings" /v RelayPassPhraseFile /d "$(dos_path "$identity/relay.pass")" /f > /dev/null

# -install: nothing printed, the service registered as the program itself,
# own process, started on demand.
output=$(w "$service_exe" -install; echo "exit $?")
check "-install prints nothing and exits 0" [ "$output" = "exit 0" ]
image=$(w reg query "$service_key" /v ImagePath | sed -n 's/^ *ImagePath *REG_[A-Z_]* *//p')
check "the service runs the program ($image)" [ "${image//\"/}" = "$(dos_path "$service_exe")" ]
check "own process, on demand" \
  bash -c "wine reg query '$service_key' 2>/dev/null | tr -d '\r' | grep -Eq 'Type +REG_DWORD +0x10' &&
           wine reg query '$service_key' 2>/dev/null | tr -d '\r' | grep -Eq 'Start +REG_DWORD +0x3'"
output=$(w "$service_exe" /INSTALL; echo "exit $?")
check "a second installation changes nothing and exits 0" [ "$output" = "exit 0" ]
check "installed, not running" service_in_state "$name" STOPPED

# Started by the manager, the relay listens on the browsers' and the agents' ports.
w net start "$name" > /dev/null
check "net start: the service runs" wait_for 30 service_in_state "$name" RUNNING
check "the browsers' endpoint listens on 22112" wait_for 30 listening 22112
check "the agents' endpoint listens on 23112" wait_for 30 listening 23112

# An agent in wine registers the session it runs in, which the relay finds
# for its connection through the TCP table and the session of its process; a
# page in wine, in the same session, reaches it. A page of the Linux desktop
# (the Linux test client) gets through TLS and the WebSocket handshake, but
# wine's TCP table names no Windows process for a Linux program's connection,
# so its session is unknown and its message, finding no agent, closes it.
agent_log=$(mktemp)
RELAY_TEST_AGENT_SECONDS=30 wine "$windows_agent" 23112 own > "$agent_log" 2> /dev/null &
agent=$!
for ((i = 0; i < 100; i++)); do
  grep -q open "$agent_log" && break
  sleep 0.2
done
sleep 1 # its registration is on its way
page_output=$(timeout 30 wine "$windows_agent" browser 22112 hello-from-wine 2>/dev/null | tr -d '\r')
echo "$page_output" | sed 's/^/  windows page: /'
check "the Windows page is answered by the agent of its session" grep -qx "message agent:hello-from-wine" <<< "$page_output"

linux_output=$(timeout 30 "$linux_client" browser 22112 hello-from-linux 2>&1)
echo "$linux_output" | sed 's/^/  linux page: /'
check "the Linux page is connected" grep -qx open <<< "$linux_output"
check "its message finds no agent and closes it" grep -qx "closed 1000" <<< "$linux_output"

kill "$agent" 2> /dev/null
wait "$agent" 2> /dev/null
tr -d '\r' < "$agent_log" | sed 's/^/  windows agent: /'
check "the Windows agent stayed registered" bash -c "! grep -q closed '$agent_log'"
check "it got the Windows page's message" grep -q '"payload":"hello-from-wine"' "$agent_log"
check "and not the Linux page's" bash -c "! grep -q hello-from-linux '$agent_log'"
rm -f "$agent_log"

check "the service still runs" service_in_state "$name" RUNNING

# Stopped by the manager: the ports are free again.
w net stop "$name" > /dev/null
check "net stop: the service is stopped" wait_for 30 service_in_state "$name" STOPPED
check "nothing listens on 22112 any more" bash -c "! (exec 3<>/dev/tcp/127.0.0.1/22112) 2>/dev/null"
check "nothing listens on 23112 any more" bash -c "! (exec 3<>/dev/tcp/127.0.0.1/23112) 2>/dev/null"

# -remove while it runs: stopped first, then deleted.
w net start "$name" > /dev/null
check "started again" wait_for 30 service_in_state "$name" RUNNING
output=$(w "$service_exe" -remove; echo "exit $?")
echo "$output" | sed 's/^/  -remove: /'
check "-remove stops the running service first" grep -q "^Stopping $name\.\.*$" <<< "$output"
check "and reports it stopped" grep -qx "$name is stopped." <<< "$output"
check "-remove exits 0" grep -qx "exit 0" <<< "$output"
check "the service is gone" bash -c "! wine reg query '$service_key' > /dev/null 2>&1"
output=$(w "$service_exe" -remove; echo "exit $?")
check "removing it again prints nothing and exits 0" [ "$output" = "exit 0" ]

finish_checks
