#!/usr/bin/env bash
# Makes a per-installation TLS identity for the relay (and the stand-in service) in
# <out-dir>: ca.pem, relay-chain.pem, relay.key, relay.pass and registry.ini. The
# package ships the same helper; see packaging/tandrel-make-identity for the files.
#
# Usage: make-identity.sh <out-dir> [host-name...]
# The first host name is the relay's; the certificate is valid for every name given,
# for localhost and for 127.0.0.1, for example:
#   make-identity.sh DIR www.tandrel.example us2.tandrel.example eu.tandrel.example
# Run the relay with TANDREL_SYSCONF_DIR=<out-dir> to use the identity.
set -euo pipefail

if [ $# -lt 1 ] || [ -z "$1" ]; then
  echo "usage: $0 <out-dir> [host-name...]" >&2
  exit 2
fi
case "$1" in
  -*) echo "usage: $0 <out-dir> [host-name...]" >&2; exit 2 ;;
esac
exec sh "$(dirname "$0")/../packaging/tandrel-make-identity" "$@"
