#!/usr/bin/env bash
# The identity helper's renewal decision and its clean-up when a signal stops it.
#
# Usage: identity-test.sh <tandrel-make-identity>
set -uo pipefail

helper=$1
host=local-editor.tandrel.example
day=86400
failures=0
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
# ok <text>: reports a check whose steps all passed since the last report.
reported=0
ok() {
  [ "$failures" -eq "$reported" ] && echo "ok: $*"
  reported=$failures
}

# An identity whose CA key we keep, so that its certificates can end when a case
# needs them to: identity <dir> <relay days> <CA days> [relay host] [issuer dir]
identity() {
  local dir=$1 relay_days=$2 ca_days=$3 name=${4:-$host} issuer=${5:-$1}
  mkdir -p "$dir"
  if [ "$issuer" = "$dir" ]; then
    openssl req -x509 -newkey rsa:2048 -nodes -days "$ca_days" -subj "/CN=test CA $RANDOM" \
      -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign" \
      -keyout "$dir/ca.key" -out "$dir/ca.pem" 2>/dev/null
  fi
  openssl req -newkey rsa:2048 -nodes -subj "/CN=$name" -keyout "$dir/relay.key" -out "$dir/relay.csr" 2>/dev/null
  printf 'subjectAltName=DNS:%s,DNS:localhost\n' "$name" > "$dir/relay.ext"
  openssl x509 -req -days "$relay_days" -in "$dir/relay.csr" -CA "$issuer/ca.pem" -CAkey "$issuer/ca.key" \
    -CAcreateserial -extfile "$dir/relay.ext" -out "$dir/relay-chain.pem" 2>/dev/null
  cat "$issuer/ca.pem" >> "$dir/relay-chain.pem"
  echo secret > "$dir/relay.pass"
  rm -f "$dir/relay.csr" "$dir/relay.ext" "$issuer/ca.srl"
}

# --- the renewal decision ---
# Each case: name, how to make the identity, whether a 60-day check renews it.
identity "$scratch/other" 300 825
identity "$scratch/unrelated" 300 825
while IFS='|' read -r name setup renews; do
  dir=$scratch/case-${name// /-}
  eval "$setup"
  before=$(cat "$dir"/*.pem 2>/dev/null | sha256sum)
  output=$(sh "$helper" --renew-if-expiring 60 --no-settings --restart tandrel-test.service "$dir" "$host" 2>&1)
  rc=$?
  after=$(cat "$dir"/*.pem 2>/dev/null | sha256sum)
  [ "$rc" -eq 0 ] || { fail "$name: exit status $rc: $output"; ok "$name"; continue; }
  if [ "$renews" = yes ]; then
    [ "$before" != "$after" ] || fail "$name: the identity was kept"
    openssl verify -CAfile "$dir/ca.pem" -verify_hostname "$host" "$dir/relay-chain.pem" >/dev/null 2>&1 ||
      fail "$name: the new relay certificate does not verify against the new CA"
    openssl x509 -in "$dir/relay-chain.pem" -noout -checkend $((390 * day)) >/dev/null ||
      fail "$name: the new relay certificate ends within 390 days"
    echo "$output" | grep -q "tandrel-test.service was not restarted" ||
      fail "$name: no restart of the relay was attempted: $output"
    [ "$(stat -c %a "$dir/relay.key")" = 600 ] || fail "$name: the new key is not owner-only"
  else
    [ "$before" = "$after" ] || fail "$name: the identity was replaced"
    echo "$output" | grep -q "restart" && fail "$name: a restart was attempted though nothing changed"
  fi
  ls -A "$dir" | grep -q '\.next$' && fail "$name: a temporary file is left: $(ls -A "$dir")"
  ok "$name"
done <<'CASES'
valid for 300 more days|identity "$dir" 300 825|no
relay certificate ends in 10 days|identity "$dir" 10 825|yes
relay certificate ends in 59 days|identity "$dir" 59 825|yes
CA ends in 30 days|identity "$dir" 300 30|yes
relay certificate for another host|identity "$dir" 300 825 other.tandrel.example|yes
relay certificate from another CA|identity "$dir" 300 825 "$host" "$scratch/other"; cp "$scratch/unrelated/ca.pem" "$dir/ca.pem"|yes
pass phrase missing|identity "$dir" 300 825; rm "$dir/relay.pass"|yes
no identity yet|:|yes
CASES

# The helper's own identity lasts past the renewal window: renewing it right away
# keeps it.
sh "$helper" --no-settings "$scratch/own" "$host" >/dev/null || fail "making an identity failed"
before=$(sha256sum "$scratch/own"/*)
sh "$helper" --renew-if-expiring 60 --no-settings "$scratch/own" "$host" >/dev/null || fail "the renewal check failed"
[ "$(sha256sum "$scratch/own"/*)" = "$before" ] || fail "a fresh identity was renewed"
for bad in "" x 12x 99999; do
  sh "$helper" --renew-if-expiring "$bad" "$scratch/own" >/dev/null 2>&1
  [ $? -eq 2 ] || fail "--renew-if-expiring '$bad' is not refused as a usage error"
done
ok "a fresh identity is kept; bad day counts are refused"

# --- a signal part way through ---
# An openssl that sends the signal to the helper once the CA key exists (when the
# relay's key is made), then does its work.
shim=$scratch/shim
mkdir -p "$shim"
real_openssl=$(command -v openssl)
cat > "$shim/openssl" <<SHIM
#!/bin/sh
[ "\$1" = genpkey ] && kill -"\$TEST_SIGNAL" "\$PPID"
exec "$real_openssl" "\$@"
SHIM
chmod +x "$shim/openssl"
for signal in HUP INT TERM; do
  tmp=$scratch/tmp-$signal
  out=$scratch/out-$signal
  mkdir -p "$tmp"
  TEST_SIGNAL=$signal TMPDIR=$tmp PATH="$shim:$PATH" sh "$helper" --no-settings "$out" "$host" >/dev/null 2>&1
  rc=$?
  [ "$rc" -ne 0 ] || fail "$signal: the helper went on and succeeded"
  left=$(find "$tmp" -mindepth 1)
  [ -z "$left" ] || fail "$signal: left behind: $left"
  [ ! -e "$out/ca.pem" ] && [ ! -e "$out/relay.key" ] || fail "$signal: a partial identity was written"
  ok "$signal stops the helper (status $rc) and takes the CA key with it"
done

[ "$failures" -eq 0 ] || { echo "$failures failure(s)" >&2; exit 1; }
echo "Identity helper checks passed."
