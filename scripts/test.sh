#!/usr/bin/env bash
# Builds from scratch and runs every test: the host build, then the same
# tests with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh host
jobs=$(nproc)

run_leg() {
  local preset=$1
  echo "=== $preset ==="
  rm -rf "build/$preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
}

run_leg host
run_leg asan
echo "all test legs passed"
