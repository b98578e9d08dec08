#!/usr/bin/env bash
# Runs the relay in the foreground with a fresh local TLS identity and prints how to
# reach it. Stop it with Ctrl-C (SIGINT) or SIGTERM.
#
# Usage: run-relay.sh [identity-dir]
#   identity-dir  where the identity is made (default: a new temporary folder)
# Environment:
#   BUILD_DIR                 build folder of the relay program (default: build)
#   TANDREL_RELAY_PROGRAM     the relay program itself (overrides BUILD_DIR)
#   TANDREL_RELAY_HOST_NAME   host name of the relay certificate (default local-editor.tandrel.example)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
relay=${TANDREL_RELAY_PROGRAM:-$root/${BUILD_DIR:-build}/apps/service/TandrelDocumentEditorService}
if [ ! -x "$relay" ]; then
  echo "The relay program $relay is missing; build it first (bash scripts/build.sh)." >&2
  exit 1
fi

if [ $# -ge 1 ] && [ -n "$1" ]; then
  dir=$1
else
  dir=$(mktemp -d "${TMPDIR:-/tmp}/tandrel-relay.XXXXXX")
fi
host=${TANDREL_RELAY_HOST_NAME:-local-editor.tandrel.example}
bash "$root/scripts/make-identity.sh" "$dir" "$host"
dir=$(cd "$dir" && pwd)
domain=${host#*.}
spki=$(openssl x509 -in "$dir/relay-chain.pem" -pubkey -noout |
       openssl pkey -pubin -outform der | openssl dgst -sha256 -binary | base64)

cat <<INFO

Tandrel Document Editor relay
  Browser endpoint  wss://$host:22112 (22113 or 22114 when that port is taken), subprotocol "yul-protocol"
  Agent endpoint    wss://localhost:23112, for agents started with TANDREL_SYSCONF_DIR=$dir
  Trusted origins   pages served from https://<name>.tandrel.example without a port
                    (the build default; OriginSuffix in the settings file changes it)

  The name $host must lead to 127.0.0.1 on this computer:
    add "127.0.0.1 $host" to /etc/hosts, or start Chromium with
    --host-resolver-rules="MAP *.$domain 127.0.0.1"
  Browsers must trust the relay's certificate authority $dir/ca.pem:
    import it as an authority (chrome://settings/certificates), or
    certutil -d sql:\$HOME/.pki/nssdb -A -n "Tandrel relay CA" -t C,, -i $dir/ca.pem
    (a throw-away test browser may use --ignore-certificate-errors-spki-list=$spki)
  Demo page and attachments: the stand-in service (build target tandrel-standin), with an
  identity for its hosts:
    bash $root/scripts/make-identity.sh <dir> www.$domain us2.$domain eu.$domain
    tandrel-standin --identity <dir> --port 8443
    chromium --host-resolver-rules="MAP www.$domain:443 127.0.0.1:8443, MAP *.$domain 127.0.0.1" https://www.$domain/
  The relay logs to the system log (journalctl -t TandrelDocumentEditorService, or /var/log/syslog).

Starting the relay; Ctrl-C stops it.
INFO

TANDREL_SYSCONF_DIR="$dir" exec "$relay"
