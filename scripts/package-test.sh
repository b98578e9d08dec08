#!/usr/bin/env bash
# The package check: builds the Debian package, runs lintian on it, installs it with
# apt-get, checks the installed files, their owners and modes, the relay's user,
# identity, unit and hosts line, runs the installed relay as its own user on the
# installed identity and connects a test agent and a test page to it, then purges
# the package and checks that nothing of it is left. It also renews the installed
# identity as the daily renewal timer and an upgrade would.
#
# Needs root, and changes /etc while it runs (a system user, /etc/tandrel, a line
# in /etc/hosts): it refuses to start when any of them is already there, and purges
# the package on every way out. Without systemd running, the package skips starting
# the service; the relay is then started here by hand in a private network
# namespace, so the relay's fixed ports never meet another test's.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$(pwd)

PACKAGE=tandrel-document-editor
RELAY_USER=tandrel-relay
UNIT=TandrelDocumentEditorService.service
RENEW_UNIT=tandrel-relay-renew-identity
SYSCONF=/etc/tandrel

if [ "$(id -u)" -ne 0 ]; then
  echo "package-test: needs root (it installs the package)" >&2
  exit 1
fi

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
pass() { echo "ok: $*"; }

# Anything of ours on this machine before the check is not ours to remove.
# dpkg's state of the package: empty or "not-installed" when dpkg knows nothing of it.
package_state() { dpkg-query -W -f='${Status}' "$PACKAGE" 2>/dev/null | awk '{print $3}'; }
case "$(package_state)" in
  "" | not-installed) ;;
  *) fail "$PACKAGE is installed already (or its configuration is left); purge it first" ;;
esac
if getent passwd "$RELAY_USER" >/dev/null || getent group "$RELAY_USER" >/dev/null; then
  fail "a $RELAY_USER user or group exists already"
fi
[ ! -e "$SYSCONF" ] || fail "$SYSCONF exists already"
grep -q "# $PACKAGE" /etc/hosts && fail "/etc/hosts already holds a line of $PACKAGE"

# What of ours could be left anywhere the package writes.
leftovers() {
  find /etc /usr /lib /var/lib/systemd /var/lib/dpkg/info -xdev -iname '*tandrel*' 2>/dev/null | sort
}
hosts_before=$(sha256sum < /etc/hosts)
leftovers_before=$(leftovers)

scratch=$(mktemp -d)
relay_log=$scratch/relay.log
installed=no
cleanup() {
  if [ "$installed" = yes ]; then
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "$PACKAGE" >/dev/null 2>&1 ||
      dpkg --purge "$PACKAGE" >/dev/null 2>&1 || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

# --- build and lint ---
# PACKAGE_DEB names a package built already; otherwise scripts/package.sh builds it.
if [ -n "${PACKAGE_DEB:-}" ]; then
  deb=$PACKAGE_DEB
else
  deb=$(bash scripts/package.sh | tail -n 1)
fi
[ -f "$deb" ] || fail "no package was built"
case "$(basename "$deb")" in
  "${PACKAGE}_3.9.87_"*.deb) pass "built $(basename "$deb")" ;;
  *) fail "unexpected package name $(basename "$deb")" ;;
esac
depends=$(dpkg-deb -f "$deb" Depends)
for needed in libc6 libssl3 libcurl4 liblog4cplus libgtk-3-0 libnotify4 libminizip1 libproxy1v5 \
              libboost-filesystem adduser openssl libnss3-tools; do
  echo "$depends" | grep -q "$needed" || fail "Depends lacks $needed: $depends"
done
pass "Depends computed from the libraries: $depends"
lintian --fail-on error --tag-display-limit 0 "$deb" || fail "lintian reports errors"
pass "lintian: no errors"

# --- install ---
installed=yes
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$deb" > "$scratch/install.log" 2>&1 ||
  { cat "$scratch/install.log"; fail "apt-get install failed"; }
pass "installed with apt-get"

files=$(dpkg -L "$PACKAGE")
for f in /usr/bin/TandrelDocumentEditorClient /usr/bin/TandrelDocumentEditorService \
         /usr/bin/TandrelDocumentEditorSupportTool /lib/systemd/system/$UNIT \
         /etc/xdg/autostart/TandrelDocumentEditorClient.desktop \
         /usr/share/applications/TandrelDocumentEditorSupportTool.desktop \
         /usr/share/icons/hicolor/64x64/apps/tandrel-document-editor.png $SYSCONF/registry.ini; do
  echo "$files" | grep -qx "$f" || fail "dpkg -L does not list $f"
done
echo "$files" | grep -q standin && fail "the stand-in service is packaged"
pass "dpkg -L lists the programs, unit, entries, icon and settings, and no stand-in"

# Owner, group and mode of everything that matters.
while read -r path expected; do
  actual=$(stat -c '%U:%G %a' "$path" 2>/dev/null) || fail "$path is missing"
  [ "$actual" = "$expected" ] || fail "$path is $actual, expected $expected"
done <<EOT
/usr/bin/TandrelDocumentEditorClient root:root 755
/usr/bin/TandrelDocumentEditorService root:root 755
/usr/bin/TandrelDocumentEditorSupportTool root:root 755
/usr/libexec/tandrel-document-editor/tandrel-make-identity root:root 755
/lib/systemd/system/$UNIT root:root 644
/lib/systemd/system/$RENEW_UNIT.service root:root 644
/lib/systemd/system/$RENEW_UNIT.timer root:root 644
/etc/xdg/autostart/TandrelDocumentEditorClient.desktop root:root 644
/usr/share/applications/TandrelDocumentEditorSupportTool.desktop root:root 644
$SYSCONF root:root 755
$SYSCONF/registry.ini root:root 644
$SYSCONF/ca.pem root:root 644
$SYSCONF/relay-chain.pem root:root 644
$SYSCONF/relay.key $RELAY_USER:$RELAY_USER 600
$SYSCONF/relay.pass $RELAY_USER:$RELAY_USER 600
EOT
pass "owners and modes: key and pass phrase only for $RELAY_USER, certificates for all"

getent passwd "$RELAY_USER" | grep -q ':/usr/sbin/nologin$' || fail "$RELAY_USER is not a system user without login"
[ "$(id -u "$RELAY_USER")" -lt 1000 ] || fail "$RELAY_USER is not a system user"
pass "system user $RELAY_USER"

unit=/lib/systemd/system/$UNIT
for line in 'Type=notify' 'ExecStart="/usr/bin/TandrelDocumentEditorService"' "User=$RELAY_USER" \
            'Description=Tandrel Document Editor Service' 'WantedBy=multi-user.target'; do
  grep -qxF "$line" "$unit" || fail "the unit lacks $line"
done
[ -L "/etc/systemd/system/multi-user.target.wants/$UNIT" ] || fail "the relay's unit is not enabled"
if command -v systemd-analyze >/dev/null 2>&1; then
  systemd-analyze verify "$unit" || fail "systemd-analyze finds fault with the unit"
fi
pass "the relay's unit is the one -install writes, and enabled"

# The identity's renewal: a daily timer, enabled, whose service renews the identity
# ahead of its end and restarts the relay. systemd need not run here, so the
# enablement is checked by its link.
renew_service=/lib/systemd/system/$RENEW_UNIT.service
renew_timer=/lib/systemd/system/$RENEW_UNIT.timer
grep -qxF 'OnCalendar=daily' "$renew_timer" && grep -qxF 'WantedBy=timers.target' "$renew_timer" ||
  fail "the renewal timer does not run daily from timers.target"
[ -L "/etc/systemd/system/timers.target.wants/$RENEW_UNIT.timer" ] || fail "the renewal timer is not enabled"
renew_command=$(sed -n 's/^ExecStart=//p' "$renew_service")
case "$renew_command" in
  /usr/libexec/tandrel-document-editor/tandrel-make-identity\ --renew-if-expiring\ 60\ --restart\ $UNIT\ *) ;;
  *) fail "the renewal service runs: $renew_command" ;;
esac
if command -v systemd-analyze >/dev/null 2>&1; then
  systemd-analyze verify "$renew_service" "$renew_timer" || fail "systemd-analyze finds fault with the renewal units"
fi
pass "the renewal timer is installed and enabled; its service renews within 60 days and restarts the relay"

grep -qxF 'Version=3.9.87' $SYSCONF/registry.ini && grep -qxF 'Path=/usr/bin/TandrelDocumentEditorClient' $SYSCONF/registry.ini ||
  fail "registry.ini lacks the client's Version and Path"
relay_host=$(sed -n 's/^RelayHostName=//p' $SYSCONF/registry.ini)
[ -n "$relay_host" ] || fail "registry.ini names no relay host"
grep -q "^Exec=/usr/bin/TandrelDocumentEditorClient$" /etc/xdg/autostart/TandrelDocumentEditorClient.desktop ||
  fail "the autostart entry does not start the watchdog without arguments"
desktop-file-validate /etc/xdg/autostart/TandrelDocumentEditorClient.desktop \
  /usr/share/applications/TandrelDocumentEditorSupportTool.desktop || fail "a desktop entry is not valid"
pass "settings, autostart and desktop entries"

# getent hosts, not ahostsv4: where loopback is the only address (a network
# namespace, an offline machine) address-configuration lookups find nothing.
getent hosts "$relay_host" | grep -q '^127\.0\.0\.1[[:space:]]' || fail "$relay_host does not resolve to 127.0.0.1"
pass "$relay_host resolves to 127.0.0.1"

ca_text=$(openssl x509 -in $SYSCONF/ca.pem -noout -text)
for constraint in "X509v3 Name Constraints: critical" "DNS:$relay_host" "DNS:localhost" "IP:127.0.0.1/255.255.255.255"; do
  echo "$ca_text" | grep -qF "$constraint" || fail "the CA lacks the name constraint $constraint"
done
openssl verify -CAfile $SYSCONF/ca.pem $SYSCONF/relay-chain.pem >/dev/null || fail "the relay certificate does not verify"
pass "the CA is name-constrained to $relay_host, localhost and 127.0.0.1"

# --- renewal of the installed identity ---
identity_sum() { sha256sum $SYSCONF/ca.pem $SYSCONF/relay-chain.pem $SYSCONF/relay.key $SYSCONF/relay.pass; }
# Puts in place a relay certificate for the relay's name that ends in 10 days, from
# a CA of ours (the identity's own CA key is gone), so that only its end calls for
# a new identity.
expire_soon() {
  local ca=$scratch/soon
  mkdir -p "$ca"
  openssl req -x509 -newkey rsa:2048 -nodes -days 825 -subj "/CN=test CA" -keyout "$ca/ca.key" -out "$ca/ca.pem" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign" 2>/dev/null &&
    openssl req -newkey rsa:2048 -nodes -subj "/CN=$relay_host" -keyout "$ca/relay.key" -out "$ca/relay.csr" 2>/dev/null &&
    printf 'subjectAltName=DNS:%s\n' "$relay_host" > "$ca/relay.ext" &&
    openssl x509 -req -days 10 -in "$ca/relay.csr" -CA "$ca/ca.pem" -CAkey "$ca/ca.key" -CAcreateserial \
      -extfile "$ca/relay.ext" -out "$ca/relay.pem" 2>/dev/null || fail "cannot make a certificate that ends soon"
  cat "$ca/relay.pem" "$ca/ca.pem" > $SYSCONF/relay-chain.pem
  cat "$ca/ca.pem" > $SYSCONF/ca.pem
  openssl verify -CAfile $SYSCONF/ca.pem -verify_hostname "$relay_host" $SYSCONF/relay-chain.pem >/dev/null ||
    fail "the certificate that ends soon does not verify"
}
check_renewed() { # what renewed it
  [ "$(identity_sum)" != "$1" ] || fail "$2 kept an identity that ends in 10 days"
  openssl verify -CAfile $SYSCONF/ca.pem -verify_hostname "$relay_host" $SYSCONF/relay-chain.pem >/dev/null ||
    fail "the renewed relay certificate does not verify for $relay_host"
  openssl x509 -in $SYSCONF/relay-chain.pem -noout -checkend $((390 * 86400)) >/dev/null ||
    fail "the renewed relay certificate ends within 390 days"
  for f in relay.key relay.pass; do
    [ "$(stat -c '%U:%G %a' $SYSCONF/$f)" = "$RELAY_USER:$RELAY_USER 600" ] || fail "$2 left $f as $(stat -c '%U:%G %a' $SYSCONF/$f)"
  done
  [ "$(stat -c '%U:%G %a' $SYSCONF/ca.pem)" = "root:root 644" ] || fail "$2 left ca.pem as $(stat -c '%U:%G %a' $SYSCONF/ca.pem)"
  [ -z "$(ls -A $SYSCONF | grep '^\.')" ] || fail "$2 left temporary files: $(ls -A $SYSCONF)"
}
# The renewal service's own command: a valid identity is kept, one that ends soon
# is replaced.
identity_before=$(identity_sum)
sh -c "$renew_command" > "$scratch/renew.log" 2>&1 || { cat "$scratch/renew.log"; fail "the renewal command failed"; }
[ "$(identity_sum)" = "$identity_before" ] || fail "the renewal command replaced an identity valid for a year"
expire_soon
identity_before=$(identity_sum)
sh -c "$renew_command" > "$scratch/renew.log" 2>&1 || { cat "$scratch/renew.log"; fail "the renewal command failed"; }
check_renewed "$identity_before" "the renewal command"
pass "the renewal command keeps a valid identity and replaces one that ends in 10 days"

# --- the installed relay, as its user, on the installed (renewed) identity ---
bash web/install-test-deps.sh >/dev/null
unshare -n bash -c '
  set -u
  ip link set lo up
  env -u TANDREL_SYSCONF_DIR setpriv --reuid="$1" --regid="$1" --init-groups -- /usr/bin/TandrelDocumentEditorService \
    > "$2" 2>&1 &
  relay=$!
  for _ in $(seq 1 100); do
    ss -ltn | grep -q "127.0.0.1:23112 " && break
    sleep 0.1
  done
  owner=$(ps -o user= -p "$relay")
  node "$3/packaging/tests/installed-relay-check.js" /etc/tandrel/ca.pem "$4" "https://www.tandrel.example"
  rc=$?
  kill -TERM "$relay"
  wait "$relay"
  [ "$owner" = "$1" ] || { echo "the relay ran as $owner" >&2; exit 1; }
  exit $rc
' relay-check "$RELAY_USER" "$relay_log" "$source_dir" "$relay_host" || { cat "$relay_log"; fail "the installed relay did not serve"; }
pass "the installed relay ran as $RELAY_USER and carried a page's handshake to a test agent"

# --- reinstall and remove ---
# Installing again keeps the identity browsers already trust, and its owners.
identity_before=$(sha256sum $SYSCONF/ca.pem $SYSCONF/relay.key $SYSCONF/relay.pass)
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --reinstall "$deb" > "$scratch/reinstall.log" 2>&1 ||
  { cat "$scratch/reinstall.log"; fail "apt-get install --reinstall failed"; }
[ "$(sha256sum $SYSCONF/ca.pem $SYSCONF/relay.key $SYSCONF/relay.pass)" = "$identity_before" ] ||
  fail "reinstalling made a new identity"
[ "$(stat -c %U $SYSCONF/relay.key)" = "$RELAY_USER" ] || fail "reinstalling changed the key's owner"
[ "$(grep -c "# $PACKAGE" /etc/hosts)" = 1 ] || fail "reinstalling added a second hosts line"
pass "reinstalled: same identity, one hosts line"

# An upgrade renews an identity that is about to end.
expire_soon
identity_before=$(identity_sum)
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --reinstall "$deb" > "$scratch/reinstall.log" 2>&1 ||
  { cat "$scratch/reinstall.log"; fail "apt-get install --reinstall failed"; }
check_renewed "$identity_before" "reinstalling"
pass "reinstalled with a certificate that ends in 10 days: a new identity"

# Removing takes the programs and the service's enablement; the identity stays
# for a later install until the package is purged.
DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq "$PACKAGE" > "$scratch/remove.log" 2>&1 ||
  { cat "$scratch/remove.log"; fail "apt-get remove failed"; }
for f in /usr/bin/TandrelDocumentEditorClient /usr/bin/TandrelDocumentEditorService "$unit" \
         "/etc/systemd/system/multi-user.target.wants/$UNIT" "$renew_service" "$renew_timer" \
         "/etc/systemd/system/timers.target.wants/$RENEW_UNIT.timer"; do
  [ ! -e "$f" ] && [ ! -L "$f" ] || fail "$f is left after remove"
done
[ -f $SYSCONF/relay.key ] && [ -f $SYSCONF/registry.ini ] || fail "remove took the identity or the settings"
pass "removed: programs, units and enablements gone, identity and settings kept"

# --- purge ---
DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "$PACKAGE" > "$scratch/purge.log" 2>&1 ||
  { cat "$scratch/purge.log"; fail "apt-get purge failed"; }
installed=no
case "$(package_state)" in
  "" | not-installed) ;;
  *) fail "dpkg still knows the package: $(package_state)" ;;
esac
while read -r f; do
  [ -d "$f" ] && continue
  [ ! -e "$f" ] && [ ! -L "$f" ] || fail "$f is left after purge"
done <<< "$files"
[ ! -e "$SYSCONF" ] || fail "$SYSCONF is left after purge: $(ls -A $SYSCONF)"
getent passwd "$RELAY_USER" >/dev/null && fail "the user $RELAY_USER is left after purge"
getent group "$RELAY_USER" >/dev/null && fail "the group $RELAY_USER is left after purge"
[ "$(sha256sum < /etc/hosts)" = "$hosts_before" ] || fail "/etc/hosts differs after purge"
left=$(comm -13 <(echo "$leftovers_before") <(leftovers))
[ -z "$left" ] || fail "left after purge: $left"
pass "purged: no files, identity, unit state, user, group or hosts line left"
echo "Package check passed."
