#!/usr/bin/env bash
# The Windows installer under wine: built by scripts/package-windows.sh (which
# checks its tables), installed with msiexec /i /qn, the installation looked at
# (programs, registry values, the running relay service, the Run key, the relay
# identity and its authority among the machine's roots), the agent started as
# the Run key says and the support tool run on the installation, the helper's
# renewal, an upgrade to a later version, and msiexec /x /qn leaving nothing.
#
# Usage: msi_wine_test.sh <package-windows.sh> <Windows build dir> <supporttool_driver.exe>
set -uo pipefail
# shellcheck source=src/win/tests/winetest.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../../src/win/tests/winetest.sh"

package_script=$1
build_dir=$2
driver=$3

export WINEDEBUG=-all
name=TandrelDocumentEditorService
client_key='HKLM\SOFTWARE\Tandrel\TandrelDocumentEditor\TandrelDocumentEditorClient'
settings='HKLM\SOFTWARE\Tandrel\TandrelDocumentEditor\Deployment'
run_key='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Run'
roots='HKLM\Software\Microsoft\SystemCertificates\ROOT\Certificates'
unix_path() { winepath -u "$1" 2>/dev/null | tr -d '\r'; }
# A value of the registry's 64-bit view, or nothing.
value() { w reg query "$1" /v "$2" /reg:64 | sed -n "s/^ *$2 *REG_[A-Z_]* *//p"; }
key_exists() { wine reg query "$1" /reg:64 >/dev/null 2>&1; }
# The authority's thumbprint as the root store names it.
thumbprint() { openssl x509 -in "$1" -noout -fingerprint -sha1 | sed 's/.*=//; s/://g'; }
mode_of() { stat -c %a "$1"; }

work=$(mktemp -d)
keep_services_up "$work/keeper"

cleanup() {
  w taskkill /f /im TandrelDocumentEditorClient.exe > /dev/null
  for msi in "$work"/*.msi; do
    [ -f "$msi" ] && w msiexec /x "$msi" /qn > /dev/null
  done
  let_services_go
  rm -rf "$work"
}
trap cleanup EXIT

# The installer, and a later version of it for the upgrade.
msi=$(WIN_BUILD_DIR=$build_dir bash "$package_script" --no-build --out "$work/first" | tail -n 1)
check "the installer is built and its tables are as they should be" [ -f "$msi" ]
next_msi=$(WIN_BUILD_DIR=$build_dir bash "$package_script" --no-build --out "$work/next" --version 9.9.99 | tail -n 1)
[ -f "$msi" ] && [ -f "$next_msi" ] || { echo "no installer to test"; exit 1; }
cp "$msi" "$next_msi" "$work/"
version=$(msiinfo export "$msi" Property | tr -d '\r' | sed -n 's/^ProductVersion\t//p')

output=$(w msiexec /i "$msi" /qn; echo "exit $?")
check "msiexec /i /qn succeeds" grep -qx "exit 0" <<< "$output"

# The programs and the installation as the support tool reads it.
program_dir='C:\Program Files\Tandrel\TandrelDocumentEditor'
for program in TandrelDocumentEditorClient TandrelDocumentEditorService TandrelDocumentEditorSupportTool \
               TandrelDocumentEditorInstallHelper; do
  check "$program.exe is installed" [ -f "$(unix_path "$program_dir\\$program.exe")" ]
done
check "Version is $version" [ "$(value "$client_key" Version)" = "$version" ]
check "Path is the agent program" [ "$(value "$client_key" Path)" = "$program_dir\\TandrelDocumentEditorClient.exe" ]
check "Uninstall removes the product" grep -Eq '^MsiExec.exe /X\{[0-9A-F-]{36}\}$' <<< "$(value "$client_key" Uninstall)"
check "the agent starts at every user's logon" \
  [ "$(value "$run_key" TandrelDocumentEditorClient)" = "\"$program_dir\\TandrelDocumentEditorClient.exe\"" ]

# The relay: started with the system, running now, and serving with the identity.
service_key="HKLM\\System\\CurrentControlSet\\Services\\$name"
check "the relay is a service started with the system" \
  bash -c "wine reg query '$service_key' 2>/dev/null | tr -d '\r' | grep -Eq 'Start +REG_DWORD +0x2'"
check "the relay service runs" wait_for 30 service_in_state "$name" RUNNING
check "the browsers' endpoint listens on 22112" wait_for 30 listening 22112
check "the agents' endpoint listens on 23112" wait_for 30 listening 23112

# The identity, where the settings say, its secrets closed to others.
for setting in RelayCertificateChainFile RelayPrivateKeyFile RelayPassPhraseFile RelayCaFile; do
  check "$setting names an existing file" [ -s "$(unix_path "$(value "$settings" "$setting")")" ]
done
ca=$(unix_path "$(value "$settings" RelayCaFile)")
key=$(unix_path "$(value "$settings" RelayPrivateKeyFile)")
pass=$(unix_path "$(value "$settings" RelayPassPhraseFile)")
chain=$(unix_path "$(value "$settings" RelayCertificateChainFile)")
check "the key is encrypted" grep -q 'BEGIN ENCRYPTED PRIVATE KEY' "$key"
check "the key opens with the pass phrase" openssl pkey -in "$key" -passin "file:$pass" -noout
check "the certificate is for the relay's name" \
  openssl verify -CAfile "$ca" -verify_hostname "$(value "$settings" RelayHostName)" "$chain"
# Wine stands for the owner-only access list with mode bits: nothing for others.
check "key and pass phrase are closed to others ($(mode_of "$key"), $(mode_of "$pass"))" \
  bash -c "[ \$(( 0$(mode_of "$key") & 07 )) = 0 ] && [ \$(( 0$(mode_of "$pass") & 07 )) = 0 ]"
authority=$(thumbprint "$ca")
check "the authority is among the machine's trusted roots" key_exists "$roots\\$authority"
cp "$ca" "$work/ca-installed.pem"

# The agent as the Run key starts it, then the support tool on the installation.
appdata=$(unix_path "$(w cmd /c echo %APPDATA%)")
agent_log=$appdata/TandrelDocumentEditor/logs/kiv_client.log
wine "$(unix_path "$program_dir\\TandrelDocumentEditorClient.exe")" > /dev/null 2>&1 &
check "the agent writes its log" wait_for 60 test -s "$agent_log"
archive_dos='C:\users\Public\tandrel-support.zip'
archive=$(unix_path "$archive_dos")
rm -f "$archive"
report=$(timeout 240 wine "$driver" "$(unix_path "$program_dir\\TandrelDocumentEditorSupportTool.exe")" "$archive_dos" 2>&1 | tr -d '\r')
echo "$report" | sed 's/^/  support tool: /'
check "the support tool finds the installation per machine" grep -Eq "^version:$version \(PerMachine\) \((not )?launched\)$" <<< "$report"
check "its archive is saved" [ -f "$archive" ]
listing=$(unzip -Z1 "$archive" 2>/dev/null)
check "the archive holds the product report" grep -Fqx 'support_tool\Document Editor\Document Editor.txt' <<< "$listing"
check "the archive holds the agent's log" grep -Fqx 'support_tool\Document Editor\kiv_client.log' <<< "$listing"
rm -f "$archive"
w taskkill /f /im TandrelDocumentEditorClient.exe > /dev/null

# The helper's upgrade mode, as the installer runs it: an identity that lasts is
# kept; one that ends within the days asked is made anew, its new authority
# trusted in place of the old one.
helper=$(unix_path "$program_dir\\TandrelDocumentEditorInstallHelper.exe")
identity_dir="$(value "$settings" RelayCaFile | sed 's/\\ca\.pem$//')"
host=$(value "$settings" RelayHostName)
wine "$helper" make-identity --renew-if-expiring 60 "$identity_dir" "$host" > /dev/null 2>&1
check "an identity that lasts more than 60 days is kept" cmp -s "$ca" "$work/ca-installed.pem"
wine "$helper" make-identity --renew-if-expiring 400 "$identity_dir" "$host" > /dev/null 2>&1
renewed=$(thumbprint "$ca")
check "one that ends within 400 days is made anew" [ "$renewed" != "$authority" ]
check "the new authority is trusted" key_exists "$roots\\$renewed"
check "the old one no longer" bash -c "! wine reg query '$roots\\$authority' > /dev/null 2>&1"
check "the renewed key opens with its pass phrase" openssl pkey -in "$key" -passin "file:$pass" -noout
authority=$renewed
cp "$ca" "$work/ca-installed.pem"

# An upgrade to a later version. Windows Installer removes the older version
# with UPGRADINGPRODUCTCODE set, so its identity stays for the new version to
# keep. Wine's RemoveExistingProducts runs the older version's removal as a
# plain one (REMOVE=ALL, without UPGRADINGPRODUCTCODE): there the identity goes
# with it and the new version makes another. Either way one identity is left,
# trusted, and no authority of before stays trusted beside a new one.
output=$(w msiexec /i "$next_msi" /qn; echo "exit $?")
check "the upgrade succeeds" grep -qx "exit 0" <<< "$output"
check "the installation is the later version" [ "$(value "$client_key" Version)" = 9.9.99 ]
check "the relay runs after the upgrade" wait_for 30 listening 23112
check "an identity for the relay's name is there" \
  openssl verify -CAfile "$ca" -verify_hostname "$host" "$chain"
upgraded=$(thumbprint "$ca")
check "its authority is trusted" key_exists "$roots\\$upgraded"
if [ "$upgraded" = "$authority" ]; then
  echo "  the upgrade kept the identity"
else
  echo "  the upgrade made a new identity (wine's RemoveExistingProducts)"
  check "the authority of before is no longer trusted" bash -c "! wine reg query '$roots\\$authority' > /dev/null 2>&1"
fi
authority=$upgraded

# Removal leaves nothing of the product behind.
output=$(w msiexec /x "$next_msi" /qn; echo "exit $?")
check "msiexec /x /qn succeeds" grep -qx "exit 0" <<< "$output"
check "the programs are gone" [ ! -e "$(unix_path 'C:\Program Files\Tandrel')" ]
check "the identity is gone" [ ! -e "$(unix_path 'C:\ProgramData\Tandrel')" ]
check "the product's registry keys are gone" bash -c "! wine reg query 'HKLM\\SOFTWARE\\Tandrel' /reg:64 > /dev/null 2>&1"
check "the Run value is gone" [ -z "$(value "$run_key" TandrelDocumentEditorClient)" ]
check "the service is gone" bash -c "! wine reg query '$service_key' > /dev/null 2>&1"
check "nothing listens on 23112 any more" wait_for 30 bash -c "! (exec 3<>/dev/tcp/127.0.0.1/23112) 2>/dev/null"
check "the authority is no longer trusted" bash -c "! wine reg query '$roots\\$authority' > /dev/null 2>&1"
menu=$(find "$(unix_path 'C:\')" -path '*Start Menu/Programs/Tandrel Document Editor' 2>/dev/null)
check "the Start menu entry is gone" [ -z "$menu" ]

finish_checks
