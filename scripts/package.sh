#!/usr/bin/env bash
# Builds the Debian package tandrel-document-editor_<version>_<arch>.deb with CPack
# in $BUILD_DIR (default build) and prints its path on the last line.
# Only the packaged programs and files are built, not the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)" --target TandrelDocumentEditorClient TandrelDocumentEditorService \
  TandrelDocumentEditorSupportTool tandrel-relay-unit tandrel-package-changelog
rm -f "$BUILD_DIR"/tandrel-document-editor_*.deb
(cd "$BUILD_DIR" && cpack -G DEB >/dev/null)
deb=$(ls "$BUILD_DIR"/tandrel-document-editor_*.deb)
echo "$(cd "$(dirname "$deb")" && pwd)/$(basename "$deb")"
