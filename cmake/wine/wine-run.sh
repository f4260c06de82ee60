#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Run a Windows program under Wine; used as CMAKE_CROSSCOMPILING_EMULATOR by
# cmake/toolchains/mingw-w64-*.cmake, so ctest, gtest_discover_tests and try_run use it.
#
#   wine-run.sh [--arch x64|x86] [--prefix DIR] [--path DIR[:DIR...]] [--] PROGRAM.exe [ARGS...]
#
#   --arch    x64 runs PROGRAM with wine64, x86 with the 32-bit loader (default x64).
#   --prefix  Wine prefix (default: $WINEPREFIX, else <dir of CMakeCache.txt above PROGRAM>/wineprefix).
#   --path    Unix directories added to WINEPATH (DLL search path), e.g. mingw runtime DLLs.
#
# The prefix is prepared on first use by wine-prepare.sh (Xvfb if DISPLAY is unset,
# persistent wineserver, wineboot) with all output redirected, so Wine's background
# services never hold ctest's pipes. Running wine-prepare.sh before ctest does the same
# ahead of time. The program's exit code is passed through (Wine reports it modulo 256,
# 1 for a multiple of 256).
# Environment: WINE_RUN_DEBUG (WINEDEBUG value, default -all), WINE64/WINE32/WINESERVER.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=wine-common.sh
. "$here/wine-common.sh"

arch=x64 prefix='' extra_path=''
while [ $# -gt 0 ]; do
  case "$1" in
    --arch) arch="$2"; shift 2 ;;
    --prefix) prefix="$2"; shift 2 ;;
    --path) extra_path="$2"; shift 2 ;;
    --) shift; break ;;
    *) break ;;
  esac
done
[ $# -ge 1 ] || { echo "usage: $0 [--arch x64|x86] [--prefix DIR] [--path DIRS] PROGRAM [ARGS...]" >&2; exit 2; }
arch="$(wr_norm_arch "$arch")" || { echo "wine-run: unknown arch" >&2; exit 2; }
prog="$1"; shift

if [ -z "$prefix" ]; then
  prefix="${WINEPREFIX:-}"
fi
if [ -z "$prefix" ]; then
  d="$(dirname "$(wr_abspath "$prog")")"
  while [ "$d" != / ] && [ ! -f "$d/CMakeCache.txt" ]; do d="$(dirname "$d")"; done
  [ -f "$d/CMakeCache.txt" ] || { echo "wine-run: no --prefix/WINEPREFIX and no build tree above $prog" >&2; exit 2; }
  prefix="$d/wineprefix"
fi
prefix="$(wr_abspath "$prefix")"
state="$prefix/.wine-run"

loader="$(wr_loader "$arch")" || {
  [ "$arch" = x86 ] && echo "wine-run: 32-bit wine missing (apt-get install wine32:i386)" >&2 \
                    || echo "wine-run: wine64 missing (apt-get install wine64)" >&2
  exit 127
}

# Fast path: server alive and prefix booted -> no prepare. Otherwise prepare with every
# descriptor redirected away from our caller (it may be ctest or ninja waiting on pipes).
if ! wr_alive_pid "$state/wineserver.pid" wineserver >/dev/null || [ ! -f "$state/booted" ] \
   || [ ! -f "$state/env" ] || ! wr_pid_alive "$(cat "$state/keeper.pid" 2>/dev/null || echo 0)"; then
  mkdir -p "$state"
  # Detached (double fork + setsid): when our caller kills us on a timeout (e.g.
  # gtest_discover_tests' 5 s DISCOVERY_TIMEOUT, while a new prefix needs ~8 s), the
  # prepare still completes instead of leaving a half-booted prefix and orphaned Wine
  # processes behind; the next run then finds the prefix ready.
  rcfile="$state/prepare.$$.rc"
  rm -f "$rcfile"
  # shellcheck disable=SC2016  # expanded by the inner bash
  ( setsid bash -c '"$0" "$1" "$2"; echo $? >"$3.tmp"; mv -f "$3.tmp" "$3"' \
      "$here/wine-prepare.sh" "$prefix" "$arch" "$rcfile" \
      </dev/null >/dev/null 2>>"$state/prepare.log" & )
  for _ in $(seq 1 3000); do [ -f "$rcfile" ] && break; sleep 0.1; done   # <= 300 s
  prc="$(cat "$rcfile" 2>/dev/null || echo timeout)"
  rm -f "$rcfile"
  if [ "$prc" != 0 ]; then
    echo "wine-run: preparing $prefix failed ($prc); see $state/prepare.log and $state/wine.log" >&2
    tail -n 20 "$state/prepare.log" >&2 || true
    exit 125
  fi
fi
# Use the display that Wine's desktop process was started with.
# shellcheck disable=SC1091
. "$state/env"

wr_export_wine_env "$prefix"
export WINEARCH=win64
if [ -n "$extra_path" ]; then
  wp=
  IFS=: read -r -a dirs <<<"$extra_path"
  for dd in "${dirs[@]}"; do
    [ -n "$dd" ] || continue
    dd="$(wr_abspath "$dd")"
    wp="${wp:+$wp;}Z:${dd//\//\\}"
  done
  export WINEPATH="${wp}${WINEPATH:+;$WINEPATH}"
fi

# Not exec: on a failed start Wine says nothing under WINEDEBUG=-all, so explain the codes.
child=
trap '[ -n "$child" ] && kill -TERM "$child" 2>/dev/null' TERM INT HUP
set +e
"$loader" "$prog" "$@" <&0 &   # <&0: a background job would get /dev/null as stdin
child=$!
wait "$child"
rc=$?
# wait returns early (>128) when a trapped signal arrives: then wait for the real end.
while wr_pid_alive "$child"; do wait "$child"; rc=$?; done
set -e
case "$rc" in
  53) echo "wine-run: exit 53 = STATUS_DLL_NOT_FOUND (0xC0000135) for $prog: a DLL is" \
           "missing; rerun with WINE_RUN_DEBUG=err+module to see which" >&2 ;;
  5)  echo "wine-run: exit 5: maybe an access violation (0xC0000005) in $prog;" \
           "rerun with WINE_RUN_DEBUG=err+seh" >&2 ;;
esac
exit "$rc"
