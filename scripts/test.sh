#!/usr/bin/env bash
# Set-up, build and every test. This is what CI runs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
export BUILD_DIR=${BUILD_DIR:-build}
bash scripts/build.sh
(cd "$BUILD_DIR" && ctest --output-on-failure -j"$(nproc)" --timeout 900)
if [ -x scripts/fuzz.sh ]; then
  bash scripts/fuzz.sh
fi
echo "All tests passed."
