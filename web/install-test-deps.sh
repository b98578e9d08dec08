#!/usr/bin/env bash
# Installs the browser test's npm packages (playwright-core, ws) into web/node_modules,
# at the versions locked in web/package-lock.json. Does nothing when they are present.
set -euo pipefail
cd "$(dirname "$0")"
if [ -d node_modules/playwright-core ] && [ -d node_modules/ws ]; then
  exit 0
fi
npm ci --no-audit --no-fund --ignore-scripts
