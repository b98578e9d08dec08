#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address and undefined-behaviour
# sanitizers) and runs each for a bounded time from its seed corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
FUZZ_BUILD_DIR=${FUZZ_BUILD_DIR:-build-fuzz}
FUZZ_SECONDS=${FUZZ_SECONDS:-60}
# Long enough for inputs nested far deeper than the readers allow.
FUZZ_MAX_LEN=${FUZZ_MAX_LEN:-262144}
CC=clang CXX=clang++ cmake -S . -B "$FUZZ_BUILD_DIR" -DTANDREL_BUILD_FUZZERS=ON -DTANDREL_BUILD_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=(fuzz_frontendproto fuzz_relayenvelope fuzz_wirejson)
cmake --build "$FUZZ_BUILD_DIR" --target "${targets[@]}" -j"$(nproc)"
for target in "${targets[@]}"; do
  corpus=$(mktemp -d)
  cp fuzz/corpus/"${target#fuzz_}"/* "$corpus"/
  echo "== $target for ${FUZZ_SECONDS}s"
  "$FUZZ_BUILD_DIR/fuzz/$target" -max_total_time="$FUZZ_SECONDS" -max_len="$FUZZ_MAX_LEN" -print_final_stats=1 "$corpus" 2>&1 | tail -n 12
  rc=${PIPESTATUS[0]}
  rm -rf "$corpus"
  if [ "$rc" -ne 0 ]; then
    echo "$target failed with $rc" >&2
    exit "$rc"
  fi
done
