#!/usr/bin/env bash
# Set-up, build, and run the product's main job on its built-in defaults: the
# relay service in the foreground with a freshly made local identity.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
export BUILD_DIR=${BUILD_DIR:-build}
bash scripts/build.sh
for program in client/TandrelDocumentEditorClient service/TandrelDocumentEditorService supporttool/TandrelDocumentEditorSupportTool; do
  echo "== $(basename "$program")"
  case "$program" in
    client/*) "$BUILD_DIR/apps/$program" --help || true ;;
    *) ;;
  esac
done
exec bash scripts/run-relay.sh
