#!/usr/bin/env bash
# Cross-builds the Windows programs and their tests in ./build-win (or
# $WIN_BUILD_DIR) with mingw-w64, against the prefix of scripts/win-deps.sh.
# Tests that need a Linux peer (the stand-in service, the Linux relay) take its
# programs from the Linux build in ./build (or $BUILD_DIR); build that first.
set -euo pipefail
cd "$(dirname "$0")/.."
WIN_BUILD_DIR=${WIN_BUILD_DIR:-build-win}
LINUX_BUILD_DIR=$(realpath -m "${BUILD_DIR:-build}")
# TANDREL_WIN_PREFIX names a prefix that is ready (made by win-deps.sh before), so
# that no package archive needs to be reached.
PREFIX=${TANDREL_WIN_PREFIX:-$(bash scripts/win-deps.sh | tail -n 1)}
cmake -S . -B "$WIN_BUILD_DIR" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64.cmake" -DTANDREL_WIN_PREFIX="$PREFIX" \
  -DCMAKE_BUILD_TYPE=Release -DTANDREL_LINUX_BUILD_DIR="$LINUX_BUILD_DIR" \
  -DTANDREL_BUILD_BENCH="${TANDREL_BUILD_BENCH:-ON}" "$@" >/dev/null
cmake --build "$WIN_BUILD_DIR" -j"$(nproc)"
