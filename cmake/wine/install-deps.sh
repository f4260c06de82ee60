#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what the Windows (mingw-w64 + Wine) build/test legs need on Debian 12.
# Non-interactive, idempotent: returns quickly when everything is already there.
# Usage: sudo cmake/wine/install-deps.sh        (run as root; no stdin needed)
#   WINE_DEPS_X86=0  skip the 32-bit pieces (wine32:i386, i686 compilers)
set -euo pipefail

want_x86="${WINE_DEPS_X86:-1}"

pkgs=(
  cmake make ninja-build googletest
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  wine wine64
  xvfb
  # the clang build of the DLL; llvm-dlltool for the Microsoft-format import
  # library; clang-cl (clang-tools) and lld-link for its client; pkg-config
  # for the package check
  clang clang-tools lld llvm pkg-config
)
if [ "$want_x86" = 1 ]; then
  pkgs+=(g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686 wine32:i386)
fi

missing=()
for p in "${pkgs[@]}"; do
  st="$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)"
  [ "$st" = installed ] || missing+=("$p")
done
if [ "${#missing[@]}" -eq 0 ]; then
  echo "install-deps: all Windows-leg packages already installed"
  exit 0
fi
echo "install-deps: installing: ${missing[*]}"

if [ "$(id -u)" -ne 0 ]; then
  SUDO=sudo
else
  SUDO=
fi
export DEBIAN_FRONTEND=noninteractive

if [ "$want_x86" = 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
$SUDO apt-get update -qq </dev/null
# --no-install-recommends: wine's recommends (fonts, mesa, gstreamer plugins, ...) are
# not needed to run console/gtest programs and hidden/Xvfb windows.
$SUDO apt-get install -y -qq --no-install-recommends \
  -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold \
  "${missing[@]}" </dev/null >/dev/null
echo "install-deps: done"
