#!/usr/bin/env bash
# Set-up, build, and run the product's main job on its built-in defaults: the
# relay service in the foreground with a freshly made local identity.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
export BUILD_DIR=${BUILD_DIR:-build}
bash scripts/build.sh
echo "== TandrelDocumentEditorClient"
"$BUILD_DIR/apps/client/TandrelDocumentEditorClient" --help
echo "== TandrelDocumentEditorSupportTool"
# The support tool is a dialog: on a desktop it opens beside the relay.
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  "$BUILD_DIR/apps/supporttool/TandrelDocumentEditorSupportTool" &
  echo "The diagnostics dialog is open in its own window."
else
  echo "No display: run $BUILD_DIR/apps/supporttool/TandrelDocumentEditorSupportTool on a desktop to see the diagnostics dialog."
fi
echo "== TandrelDocumentEditorService"
exec bash scripts/run-relay.sh
