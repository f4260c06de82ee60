#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the library and runs the demo client: the Windows build under Wine
# (a hidden window on its thread), or with --host the host build on the host
# Win32 layer. `--play` sends two sleep and resume cycles to the demo's own
# hidden top-level window only, as the system's broadcast would reach it,
# never to HWND_BROADCAST: other programs in the Wine prefix (or on a real
# desktop) would take them for a real suspend. On the host they go to the
# demo's thread through the host layer.
# OSPM_JOBS: build jobs (default: the number of cores).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${OSPM_JOBS:-$(nproc)}

if [[ "${1:-}" == --host ]]; then
  bash scripts/install-deps.sh host
  cmake --preset host >/dev/null
  cmake --build --preset host --target ospm_demo -j "$jobs" >/dev/null
  exec build/host/bin/ospm_demo
fi

bash scripts/install-deps.sh windows
cmake --preset win64 >/dev/null
cmake --build --preset win64 --target ospm_demo -j "$jobs" >/dev/null
prefix=build/win64/wineprefix
trap 'bash cmake/wine/wine-prepare.sh --stop "$prefix" 2>/dev/null || true' EXIT
bash cmake/wine/wine-run.sh --arch x64 --prefix "$prefix" build/win64/bin/ospm_demo.exe --play
