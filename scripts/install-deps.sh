#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what the builds need on a fresh Debian 12 machine (as root), and
# does nothing when it is all there already.
#   install-deps.sh host      compiler, CMake, GoogleTest sources, binutils, pkg-config, python3,
#                             Mono (the C# client of the C interface)
#   install-deps.sh windows   host + MinGW-w64 cross compilers, Wine (x64, x86), Xvfb, and
#                             clang, lld and llvm (the clang build, the Microsoft-format
#                             import library and its client)
#   install-deps.sh proofs    host + clang with its sanitizer runtimes, valgrind, Google Benchmark
#   install-deps.sh rust      Debian's rustc and cargo with the standard library for
#                             x86_64-pc-windows-gnu (the Rust crate, bindings/rust; nothing
#                             comes from crates.io)
#   install-deps.sh node      windows + Node.js and npm (Debian's, when the machine has none),
#                             then Node.js for Windows, TypeScript and its types from npm into
#                             build/node-tools (bindings/node/scripts/install-tools.sh)
set -euo pipefail

want=()
for group in "$@"; do
  case "$group" in
    host) want+=(cmake g++ make googletest binutils pkg-config python3 mono-mcs mono-runtime) ;;
    windows) want+=(cmake g++ make googletest binutils) ;;  # and cmake/wine/install-deps.sh
    proofs) want+=(cmake g++ make googletest binutils clang libclang-rt-14-dev valgrind libbenchmark-dev) ;;
    rust) want+=(rustc cargo libstd-rust-dev-windows) ;;
    # A Node.js of another origin (with its own npm) is kept: Debian's npm would replace it.
    node) want+=(cmake g++ make googletest binutils)
          if ! command -v node >/dev/null || ! command -v npm >/dev/null; then want+=(nodejs npm); fi ;;
    *) echo "install-deps.sh: unknown group '$group'" >&2; exit 2 ;;
  esac
done

missing=()
for pkg in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done

if ((${#missing[@]})); then
  if [[ $(id -u) -ne 0 ]]; then
    echo "install-deps.sh: missing packages ${missing[*]}; run as root to install them" >&2
    exit 1
  fi
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

for group in "$@"; do
  if [[ "$group" == windows || "$group" == node ]]; then
    bash "$(dirname "$0")/../cmake/wine/install-deps.sh"
  fi
  if [[ "$group" == node ]]; then
    bash "$(dirname "$0")/../bindings/node/scripts/install-tools.sh"
  fi
done
