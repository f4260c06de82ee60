#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds from scratch and runs every test: the host build, the same tests
# with AddressSanitizer and UndefinedBehaviorSanitizer and with
# ThreadSanitizer, a bounded fuzzing run, the host tests under valgrind, the
# Windows DLLs (x64 and x86) with their tests under Wine, the Rust crate's
# tests against the host and x64 builds (those under Wine), the x64 DLL built
# by clang with the same tests, and the installed package (host; x64 and
# x86 as their release archives) consumed from another folder, also by a
# Microsoft-ABI client, and the library built inside a consumer's build; and
# the Node.js package, packed and installed as a user installs it, tested
# with Linux Node.js on the host build and with Node.js for Windows (x64,
# x86) under Wine.
# OSPM_JOBS: build and test jobs of every leg (default: the number of cores).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh host windows proofs rust node
jobs=${OSPM_JOBS:-$(nproc)}

run_leg() {
  local preset=$1 start=$SECONDS
  echo "=== $preset ==="
  rm -rf "build/$preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
  echo "=== $preset passed in $((SECONDS - start)) s ==="
}

# Wine's servers outlive the test programs; stop them with the run.
stop_wine() {
  for prefix in build/win64/wineprefix build/win32/wineprefix build/win64-clang/wineprefix build/package-win64/wineprefix build/package-win32/wineprefix build/node-check/wineprefix; do
    [[ -d "$prefix" ]] && bash cmake/wine/wine-prepare.sh --stop "$prefix" 2>/dev/null || true
  done
}
trap stop_wine EXIT

run_leg host
# The subscriptions' benchmarks, each side by side with its plain
# counterpart in one run: figures for the log, no check (docs/performance.md).
echo "subscriptions: delivery, subscribe and withdraw, a withdrawal waiting for a 200 ms callback:"
build/host/bin/ospm_bench --benchmark_filter='Delivery|SubscribeUnsubscribe|Withdrawal' \
  --benchmark_min_time=0.05 --benchmark_counters_tabular=true
run_leg asan
run_leg tsan
run_leg fuzz
run_leg valgrind
echo "no subscription:"; cat build/valgrind/tests/budget/callgrind/figure.txt
echo "a subscription to every kind of event:"; cat build/valgrind/tests/budget/callgrind-subscribed/figure.txt
run_leg win64
# The Rust crate, against the host and win64 build trees of the legs above.
start=$SECONDS
echo "=== rust ==="
OSPM_JOBS=$jobs bash bindings/rust/test.sh host
OSPM_JOBS=$jobs bash bindings/rust/test.sh win64
echo "=== rust passed in $((SECONDS - start)) s ==="
run_leg win32
# A second compiler (clang) for the x64 DLL: a check of the sources.
run_leg win64-clang

# Reuses the host, win64 and win32 build trees of the legs above.
start=$SECONDS
echo "=== package ==="
OSPM_JOBS=$jobs bash tests/package/check-package.sh host
OSPM_JOBS=$jobs bash tests/package/check-package.sh win64
OSPM_JOBS=$jobs bash tests/package/check-package.sh win32
echo "=== package passed in $((SECONDS - start)) s ==="

# Reuses the host, win64 and win32 build trees too.
start=$SECONDS
echo "=== node ==="
OSPM_JOBS=$jobs bash bindings/node/scripts/check.sh host win64 win32
echo "=== node passed in $((SECONDS - start)) s ==="
echo "all test legs passed"
