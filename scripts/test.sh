#!/usr/bin/env bash
# Set-up, build and every test. This is what CI runs. Each part reports its time.
set -euo pipefail
cd "$(dirname "$0")/.."
export BUILD_DIR=${BUILD_DIR:-build}
TIMES=()
part() { # part <name> <command...>: runs the command and records how long it took
  local name=$1 started=$SECONDS
  shift
  "$@"
  TIMES+=("$(printf '%-28s %5d s' "$name" $((SECONDS - started)))")
}
part "set-up" bash scripts/setup.sh
# CI builds what the tests need, with line tables for backtraces but without
# full debug information (a quarter of the compile time), and leaves the
# benchmarks out: they are run by hand.
if [ "${CI:-}" = true ]; then
  export TANDREL_BUILD_BENCH=OFF # the Windows build's as well
  part "Linux build" bash scripts/build.sh -DTANDREL_BUILD_BENCH=OFF \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
else
  part "Linux build" bash scripts/build.sh
fi
part "Linux tests" bash -c 'cd "$BUILD_DIR" && ctest --output-on-failure -j"$(nproc)" --timeout 900'
# Installs, checks and purges the Debian package: after the tests, which read
# the machine-wide settings the package installs.
part "package test" bash scripts/package-test.sh
# The Windows programs: their libraries cross-built from Debian's sources (cached
# outside the clone), the programs cross-built with mingw-w64 and their tests run
# under wine; some of those tests talk to the Linux programs built above.
# TANDREL_WINDOWS=0 leaves them out of a local run.
if [ "${TANDREL_WINDOWS:-1}" = 1 ]; then
  part "Windows dependencies" bash scripts/win-deps.sh
  part "Windows build and tests" bash scripts/test-win.sh
fi
# The fuzz targets run from their seed corpus; CI gives each a short run (set
# FUZZ_SECONDS for a longer one).
if [ -x scripts/fuzz.sh ]; then
  if [ "${CI:-}" = true ]; then
    export FUZZ_SECONDS=${FUZZ_SECONDS:-20}
  fi
  part "fuzz" bash scripts/fuzz.sh
fi
printf '%s\n' "${TIMES[@]}"
echo "All tests passed."
