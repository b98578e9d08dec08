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
"$BUILD_DIR/apps/supporttool/TandrelDocumentEditorSupportTool"
echo "== TandrelDocumentEditorService"
exec bash scripts/run-relay.sh
