#!/usr/bin/env bash
# Builds the library and runs the demo client on this host.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh host
cmake --preset host >/dev/null
cmake --build --preset host --target ospm_demo -j "$(nproc)" >/dev/null
exec build/host/bin/ospm_demo
