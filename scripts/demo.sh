#!/usr/bin/env bash
# Set-up, build and run the product on this machine: the stand-in service plays
# Tandrel with two attachments, the relay and the agent run for real.
#  - On a desktop (DISPLAY or WAYLAND_DISPLAY set) the page opens in Chromium;
#    click "Edit" there, then Ctrl-C here to stop.
#  - Without a display (or with TANDREL_DEMO_HEADLESS=1) a headless walkthrough
#    runs on a private X server: Notes.txt edited in L3afpad (every save becomes a
#    new version), Report.odt in LibreOffice Writer (save, close: the version
#    arrives and the lock is given back), the support tool's archive; screenshots
#    in demo-output/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)" --target TandrelDocumentEditorClient TandrelDocumentEditorService \
  tandrel-standin TandrelDocumentEditorSupportTool
bash web/install-test-deps.sh >/dev/null
export TANDREL_RELAY_PROGRAM=$PWD/$BUILD_DIR/apps/service/TandrelDocumentEditorService
export TANDREL_STANDIN_PROGRAM=$PWD/$BUILD_DIR/apps/standin/tandrel-standin
export TANDREL_CLIENT_PROGRAM=$PWD/$BUILD_DIR/apps/client/TandrelDocumentEditorClient
export TANDREL_SUPPORTTOOL_PROGRAM=$PWD/$BUILD_DIR/apps/supporttool/TandrelDocumentEditorSupportTool
export TANDREL_DEMO_OUTPUT=${TANDREL_DEMO_OUTPUT:-$PWD/demo-output}
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${TANDREL_DEMO_HEADLESS:-}" ]; then
  exec node scripts/demo-walkthrough.js --desktop
fi
echo "No display: running the headless walkthrough on a private X server."
exec sh src/win/ui/tests/run-headless.sh node scripts/demo-walkthrough.js
