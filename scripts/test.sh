#!/usr/bin/env bash
# Set-up, build and every test. This is what CI runs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
export BUILD_DIR=${BUILD_DIR:-build}
bash scripts/build.sh
(cd "$BUILD_DIR" && ctest --output-on-failure -j"$(nproc)" --timeout 900)
# Installs, checks and purges the Debian package: after the tests, which read
# the machine-wide settings the package installs.
bash scripts/package-test.sh
if [ -x scripts/fuzz.sh ]; then
  bash scripts/fuzz.sh
fi
echo "All tests passed."
