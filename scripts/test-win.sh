#!/usr/bin/env bash
# The Windows lane: cross-build (scripts/build-win.sh) and run the Windows test
# programs under wine. Run after the Linux build, whose programs some tests talk to.
set -euo pipefail
cd "$(dirname "$0")/.."
# Windows dialogs and message boxes under wine need an X display: a private one
# for the whole run, so the wine programs of the run share one desktop.
if [ -z "${TANDREL_WIN_DISPLAY_READY:-}" ]; then
  exec env TANDREL_WIN_DISPLAY_READY=1 xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" "$@"
fi
export WINEDEBUG=-all
export WINEPREFIX=${WINEPREFIX:-$HOME/.wine}
started=$SECONDS
bash scripts/build-win.sh
echo "Windows build: $((SECONDS - started)) s"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wine wineboot --init >/dev/null 2>&1
  wineserver -w
fi
# One wine server for the whole run, with wine's own services started here: a test
# program then starts in a fraction of a second, and no service that a test wakes
# keeps that test's output open after it ends. A server that already runs for this
# prefix (a run before left it) serves as well.
wineserver -p 2>/dev/null || true
# A crashing program ends at once with its exception code, as on a machine
# without a debugger. Without a debugger command wine starts its own debugger,
# which can outlive the crash and keep the test's output open; an empty command
# starts nothing.
wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /t REG_SZ /d "" /f >/dev/null
trap 'wineserver -k 2>/dev/null || true' EXIT
wine cmd /c exit </dev/null >/dev/null 2>&1
started=$SECONDS
# Test programs that move the user's shell folders (shared by every program of the
# wine prefix) hold a resource lock, so they never run side by side.
# Now and then a wine test process dies by a signal while it exits, after its test
# passed, or dies before it prints anything: a test that fails is run once more, and
# the run fails only when the second attempt fails too. Every failed attempt is
# listed at the end.
log=$(mktemp)
status=0
(cd "${WIN_BUILD_DIR:-build-win}" && ctest --output-on-failure -j"$(nproc)" --timeout 900 --repeat until-pass:2) |
  tee "$log" || status=$?
echo "Windows tests under wine: $((SECONDS - started)) s"
attempts=$(grep -E 'Test +#[0-9]+: .*\*\*\*' "$log" | grep -vE '\*\*\*(Skipped|Not Run)' || true)
if [ -n "$attempts" ]; then
  echo "Failed attempts under wine (each test was run a second time):"
  echo "$attempts"
fi
rm -f "$log"
exit "$status"
