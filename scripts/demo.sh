#!/usr/bin/env bash
# Builds the library and runs the demo client: the Windows build under Wine
# (a hidden window on its thread, a sleep and resume cycle broadcast as the
# system does), or with --host the host build on the host Win32 layer.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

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
