#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the npm package: the DLLs of the x64 and x86 builds (build/win64,
# build/win32), as their installed package ships them, into lib/win32-x64/
# and lib/win32-ia32/, the license beside package.json, then `npm pack` into
# build/node-pack/ospowermgr-VERSION.tgz (its path printed last).
# Reuses each build tree when it is configured, else configures and builds it.
# OSPM_JOBS: build jobs (default: the number of cores).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
root="$(cd "$here/../.." && pwd)"
cd "$root"

bundle() {  # bundle PRESET FOLDER
  local preset=$1 folder="$here/lib/$2" stage="$root/build/node-pack/stage-$1"
  if [[ ! -f "build/$preset/CMakeCache.txt" ]]; then
    cmake --preset "$preset" >/dev/null
  fi
  cmake --build --preset "$preset" -j "${OSPM_JOBS:-$(nproc)}" >/dev/null
  rm -rf "$stage" "$folder"
  # --strip: the debug information would name the build tree.
  cmake --install "build/$preset" --prefix "$stage" --strip >/dev/null
  mkdir -p "$folder"
  cp "$stage"/bin/*.dll "$folder/"
  [[ -f "$folder/OSPowerMgr.dll" ]] || { echo "pack.sh: no OSPowerMgr.dll in $preset's package" >&2; exit 1; }
}

mkdir -p build/node-pack
bundle win64 win32-x64
bundle win32 win32-ia32
cp LICENSE "$here/LICENSE"
rm -f build/node-pack/ospowermgr-*.tgz
tarball=$(cd "$here" && npm pack --silent --pack-destination "$root/build/node-pack" | tail -n 1)
echo "$root/build/node-pack/$tarball"
