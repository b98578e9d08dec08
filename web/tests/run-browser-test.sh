#!/usr/bin/env bash
# Runs the demo page's browser test against the given relay and stand-in service
# programs; installs the test's npm packages into web/node_modules first when they
# are missing.
# Exit code 77 (skipped) only when Chromium is not installed.
set -euo pipefail
relay=${1:?usage: run-browser-test.sh <relay-program> <standin-program>}
standin=${2:?usage: run-browser-test.sh <relay-program> <standin-program>}
web=$(cd "$(dirname "$0")/.." && pwd)
if [ ! -x /usr/bin/chromium ]; then
  echo "SKIP: /usr/bin/chromium is not installed"
  exit 77
fi
bash "$web/install-test-deps.sh"
exec node "$web/tests/browser-test.js" "$relay" "$standin"
