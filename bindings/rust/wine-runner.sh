#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Cargo's runner for x86_64-pc-windows-gnu (CARGO_TARGET_X86_64_PC_WINDOWS_GNU_RUNNER):
# puts the library's DLLs beside the program, as a Windows program ships
# them, and runs it under Wine in the given prefix.
#   OSPM_RUST_DLL_DIR      the folder of OSPowerMgr.dll, Trace.dll and Common.dll
#   OSPM_RUST_WINE_PREFIX  the Wine prefix (prepared on first use)
#   wine-runner.sh PROGRAM.exe [ARGS...]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
program=$1
shift
for dll in OSPowerMgr.dll Trace.dll Common.dll; do
  cp -p "${OSPM_RUST_DLL_DIR:?}/$dll" "$(dirname "$program")/"
done
exec bash "$here/../../cmake/wine/wine-run.sh" --prefix "${OSPM_RUST_WINE_PREFIX:?}" -- "$program" "$@"
