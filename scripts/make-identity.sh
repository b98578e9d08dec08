#!/usr/bin/env bash
# Makes a per-installation TLS identity for the relay (and the stand-in service):
#   ca.pem           a local certificate authority (its key is destroyed once the
#                    relay certificate is signed, so it can issue nothing else)
#   relay-chain.pem  the relay certificate followed by ca.pem
#   relay.key        the relay's private key, encrypted with AES-256
#   relay.pass       the random pass phrase of relay.key
#   registry.ini     a machine-wide settings file pointing the relay and the agents at them
#                    (ServiceCaFile too: agents then trust a stand-in service using this identity)
#
# Usage: make-identity.sh <out-dir> [host-name...]
# The first host name is the relay's (the certificate's subject and RelayHostName); it
# defaults to $TANDREL_RELAY_HOST_NAME, then local-editor.tandrel.example. The
# certificate is valid for every name given, for localhost and for 127.0.0.1, so one
# identity can also serve the stand-in service's hosts, for example:
#   make-identity.sh DIR www.tandrel.example us2.tandrel.example eu.tandrel.example
# Run the relay with TANDREL_SYSCONF_DIR=<out-dir> to use the identity.
set -euo pipefail

if [ $# -lt 1 ] || [ -z "$1" ]; then
  echo "usage: $0 <out-dir> [host-name...]" >&2
  exit 2
fi

out=$1
shift
if [ $# -eq 0 ]; then
  set -- "${TANDREL_RELAY_HOST_NAME:-local-editor.tandrel.example}"
fi
host=$1
san=""
for name in "$@"; do
  case "$name" in
    *[!A-Za-z0-9.-]* | "" | .* | *.) echo "invalid host name: $name" >&2; exit 2 ;;
  esac
  [ "$name" = localhost ] || san="${san}DNS:$name,"
done

umask 077
[ -d "$out" ] || mkdir -p -m 755 "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Pass phrase: 32 random bytes, base64 without line breaks.
openssl rand -base64 32 | tr -d '\n' > "$work/relay.pass"

# Local CA (its key never leaves the scratch folder).
openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 825 \
  -keyout "$work/ca.key" -out "$work/ca.pem" \
  -subj "/O=Tandrel Document Editor/CN=Tandrel Document Editor local CA ($host)" \
  -addext "basicConstraints=critical,CA:TRUE,pathlen:0" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -addext "subjectKeyIdentifier=hash" >/dev/null 2>&1

# Relay key, encrypted under the pass phrase.
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -aes-256-cbc \
  -pass "file:$work/relay.pass" -out "$work/relay.key" 2>/dev/null

openssl req -new -key "$work/relay.key" -passin "file:$work/relay.pass" \
  -subj "/CN=$host" -out "$work/relay.csr" >/dev/null 2>&1

cat > "$work/relay.ext" <<EOF
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=${san}DNS:localhost,IP:127.0.0.1
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
EOF

openssl x509 -req -sha256 -days 397 -in "$work/relay.csr" \
  -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial -CAserial "$work/ca.srl" \
  -extfile "$work/relay.ext" -out "$work/relay.pem" >/dev/null 2>&1

cat "$work/relay.pem" "$work/ca.pem" > "$work/relay-chain.pem"

# Secrets stay owner-only; certificates are public and readable by all users
# (agents of every user verify the relay against ca.pem).
install -m 600 "$work/relay.key" "$out/relay.key"
install -m 600 "$work/relay.pass" "$out/relay.pass"
install -m 644 "$work/relay-chain.pem" "$out/relay-chain.pem"
install -m 644 "$work/ca.pem" "$out/ca.pem"

cat > "$work/registry.ini" <<EOF
[SOFTWARE\\Tandrel\\TandrelDocumentEditor\\Deployment]
RelayHostName=$host
RelayCertificateChainFile=$out/relay-chain.pem
RelayPrivateKeyFile=$out/relay.key
RelayPassPhraseFile=$out/relay.pass
RelayCaFile=$out/ca.pem
ServiceCaFile=$out/ca.pem
EOF
install -m 644 "$work/registry.ini" "$out/registry.ini"

echo "Relay identity for $host written to $out"
