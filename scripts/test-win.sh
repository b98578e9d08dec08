#!/usr/bin/env bash
# The Windows lane: cross-build (scripts/build-win.sh) and run the Windows test
# programs under wine. Run after the Linux build, whose programs some tests talk to.
set -euo pipefail
cd "$(dirname "$0")/.."
export WINEDEBUG=-all
export WINEPREFIX=${WINEPREFIX:-$HOME/.wine}
started=$SECONDS
bash scripts/build-win.sh
echo "Windows build: $((SECONDS - started)) s"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wine wineboot --init >/dev/null 2>&1
fi
started=$SECONDS
(cd "${WIN_BUILD_DIR:-build-win}" && ctest --output-on-failure -j"$(nproc)" --timeout 900)
wineserver -k 2>/dev/null || true
echo "Windows tests under wine: $((SECONDS - started)) s"
