#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds and tests the Rust crate against the library's build trees, with
# Debian's rustc and cargo (/usr/bin) and nothing from crates.io:
#   test.sh host    cargo test (unit, integration and doc tests, the example
#                   built) against build/host, and the docs without a warning
#   test.sh win64   the same tests cross-built for x86_64-pc-windows-gnu
#                   against build/win64 and run under Wine, the DLLs beside
#                   each test program, and the docs for Windows; then the
#                   example, which must print a suspend and a resume that
#                   another process broadcasts
# Warnings are errors. OSPM_JOBS: build jobs (default: the number of cores).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
crate="$root/bindings/rust"
cd "$crate"
leg=${1:?usage: test.sh host|win64}

# The rustc and rustdoc first on PATH may be another toolchain's, without the
# Windows target.
export RUSTC=/usr/bin/rustc RUSTDOC=/usr/bin/rustdoc
cargo=/usr/bin/cargo
export CARGO_TARGET_DIR="$root/build/rust"
export RUSTFLAGS="-D warnings" RUSTDOCFLAGS="-D warnings"
export CARGO_NET_OFFLINE=true
jobs=${OSPM_JOBS:-$(nproc)}
flags=(--locked --offline -j "$jobs")

case "$leg" in
  host)
    export OSPOWERMGR_LIB_DIR="$root/build/host/bin"
    export LD_LIBRARY_PATH="$OSPOWERMGR_LIB_DIR${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
    timeout 600 "$cargo" test "${flags[@]}"
    timeout 300 "$cargo" doc "${flags[@]}" --no-deps
    ;;
  win64)
    target=x86_64-pc-windows-gnu
    export OSPOWERMGR_LIB_DIR="$root/build/win64/src/OSPowerMgr"
    export OSPM_RUST_DLL_DIR="$root/build/win64/bin"
    export OSPM_RUST_WINE_PREFIX="$root/build/win64/wineprefix"
    export CARGO_TARGET_X86_64_PC_WINDOWS_GNU_RUNNER="$crate/wine-runner.sh"
    # Under Wine 8 the backtrace of a panic on the library's thread never
    # finishes (the stack walk blocks); the tests panic there on purpose.
    export RUST_BACKTRACE=0
    # Doc tests are not cross-built: the host leg runs them.
    timeout 900 "$cargo" test "${flags[@]}" --target "$target" --lib --bins --tests --examples
    timeout 300 "$cargo" doc "${flags[@]}" --target "$target" --no-deps

    # The example hears what another process broadcasts, as from the system.
    timeout 300 "$cargo" build "${flags[@]}" --target "$target" --example events
    example="$CARGO_TARGET_DIR/$target/debug/examples/events.exe"
    broadcaster="$root/build/win64/bin/ospm_library_thread_client.exe"
    [[ -f "$broadcaster" ]] || { echo "test.sh: no $broadcaster: build the win64 preset first" >&2; exit 1; }
    out="$CARGO_TARGET_DIR/events-under-wine.txt"
    rm -f "$out"
    timeout 120 "$crate/wine-runner.sh" "$example" --count 2 --seconds 60 >"$out" 2>&1 &
    listener=$!
    for _ in $(seq 1 600); do
      grep -q '^listening' "$out" 2>/dev/null && break
      kill -0 "$listener" 2>/dev/null || break
      sleep 0.1
    done
    timeout 60 bash "$root/cmake/wine/wine-run.sh" --prefix "$OSPM_RUST_WINE_PREFIX" -- "$broadcaster" broadcast
    status=0
    wait "$listener" || status=$?
    cat "$out"
    if [[ $status -ne 0 ]] || ! grep -q '^suspend$' "$out" || ! grep -q '^resume$' "$out"; then
      echo "the example did not print the broadcast suspend and resume (exit $status)" >&2
      exit 1
    fi
    ;;
  *)
    echo "test.sh: unknown leg '$leg' (host or win64)" >&2
    exit 2
    ;;
esac
