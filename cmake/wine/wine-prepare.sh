#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Prepare a Wine prefix so that ctest can run Windows test programs without hanging.
#
#   wine-prepare.sh PREFIX ARCH        ARCH: x64 | x86 (also win64/win32/x86_64/i686)
#   wine-prepare.sh --stop PREFIX      stop the wineserver (and the Xvfb) started for PREFIX
#
# Idempotent (a second call on a ready prefix takes a few ms), non-interactive (no stdin
# needed), safe to run concurrently for one PREFIX (flock). It
#  1. picks the X display: $DISPLAY if set (unless WINE_PREPARE_XVFB=1), else starts Xvfb
#     on a free display :99.. -- top-level windows and HWND_BROADCAST need an X display
#     before Wine's desktop process (explorer.exe /desktop) starts;
#  2. starts a persistent wineserver (`wineserver -f -p`) for PREFIX, detached;
#  3. boots the prefix (creating it when new): the first Wine process of a fresh server
#     runs `wineboot --init` itself, which starts services.exe & co. (an extra explicit
#     `wineboot -i` would start a second services.exe; RpcSs then fails to start and
#     every desktop start waits 10 s for it);
#  4. starts a "desktop keeper" (an idle cmd.exe) and the desktop process: Wine closes the
#     desktop 1 s after its last user exits, and each test program would start a new one
#     that inherits the test's stderr, i.e. ctest's pipe;
#  5. writes PREFIX/.wine-run/env (`export DISPLAY=...`) and prints that line on stdout,
#     so `eval "$(wine-prepare.sh PREFIX x64)"` sets DISPLAY in the caller.
# Every daemon gets stdin </dev/null and stdout/stderr >> PREFIX/.wine-run/wine.log:
# a Wine service or wineserver holding the caller's (ctest's) output pipe makes ctest
# wait forever. Messages go to stderr.
# A win64 prefix serves both ARCHs: x86 programs run in it through WoW64.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=wine-common.sh
. "$here/wine-common.sh"

log() { printf 'wine-prepare: %s\n' "$*" >&2; }
die() { log "error: $*"; exit 1; }
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN{printf "%.1f", b-a}'; }

# Stop what runs for the prefix: Wine processes and wineserver; Xvfb if we started it.
stop_prefix() {
  local pid
  "$(wr_wineserver)" -k </dev/null >>"$logf" 2>&1 9>&- || true
  if pid="$(wr_alive_pid "$state/wineserver.pid" wineserver)"; then
    for _ in $(seq 1 50); do wr_pid_alive "$pid" || break; sleep 0.1; done
    if wr_pid_alive "$pid"; then kill -9 "$pid" 2>/dev/null || true; fi
  fi
  rm -f "$state/wineserver.pid" "$state/keeper.pid" "$state/booted"
}

if [ "${1:-}" = --stop ]; then
  [ $# -eq 2 ] || die "usage: $0 --stop PREFIX"
  prefix="$(wr_abspath "$2")"
  state="$prefix/.wine-run"
  logf="$state/wine.log"
  [ -d "$state" ] || exit 0
  exec 9>>"$state/lock"
  flock 9
  export WINEPREFIX="$prefix"
  stop_prefix
  if pid="$(wr_alive_pid "$state/xvfb.pid" Xvfb)"; then
    kill "$pid" 2>/dev/null || true
    log "stopped Xvfb $(cat "$state/xvfb.display" 2>/dev/null) (pid $pid)"
  fi
  rm -f "$state/xvfb.pid" "$state/xvfb.display" "$state/env"
  log "stopped $prefix"
  exit 0
fi

[ $# -eq 2 ] || die "usage: $0 PREFIX ARCH | $0 --stop PREFIX"
prefix="$(wr_abspath "$1")"
arch="$(wr_norm_arch "$2")" || die "unknown ARCH '$2' (x64|x86)"
state="$prefix/.wine-run"
mkdir -p "$state"
logf="$state/wine.log"

# Lock against concurrent prepares (ctest -j). Every child gets 9>&-: a daemon that
# inherited fd 9 would hold the flock forever.
exec 9>>"$state/lock"
flock 9

wr_export_wine_env "$prefix"
export WINEARCH=win64
loader64="$(wr_loader x64)" || die "wine64 not found (apt-get install wine64)"
if [ "$arch" = x86 ]; then
  wr_loader x86 >/dev/null || die "32-bit wine loader not found (apt-get install wine32:i386)"
fi

# ---- 1. X display -------------------------------------------------------------------
display_ok() { [ -S "/tmp/.X11-unix/X${1#:}" ]; }
if [ -n "${DISPLAY:-}" ] && [ "${WINE_PREPARE_XVFB:-0}" != 1 ]; then
  disp="$DISPLAY"
elif wr_alive_pid "$state/xvfb.pid" Xvfb >/dev/null && [ -f "$state/xvfb.display" ] \
     && display_ok "$(cat "$state/xvfb.display")"; then
  disp="$(cat "$state/xvfb.display")"
else
  command -v Xvfb >/dev/null || die "Xvfb not found (apt-get install xvfb)"
  disp=
  for n in $(seq 99 199); do
    { [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; } && continue
    rm -f "$state/xvfb.ready"
    # -displayfd: Xvfb writes the display number once it accepts connections.
    setsid Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp -displayfd 3 \
      </dev/null >>"$logf" 2>&1 3>"$state/xvfb.ready" 9>&- &
    xpid=$!
    for _ in $(seq 1 100); do
      [ -s "$state/xvfb.ready" ] && break
      wr_pid_alive "$xpid" || break
      sleep 0.1
    done
    if [ -s "$state/xvfb.ready" ] && wr_pid_alive "$xpid"; then
      disp=":$n"
      echo "$xpid" >"$state/xvfb.pid"
      echo "$disp" >"$state/xvfb.display"
      log "started Xvfb $disp (pid $xpid)"
      break
    fi
    kill "$xpid" 2>/dev/null || true   # lost a race for :$n, or failed: try the next one
  done
  [ -n "$disp" ] || die "could not start Xvfb (see $logf)"
fi
export DISPLAY="$disp"

# ---- 2.-4. wineserver, boot, desktop ------------------------------------------------
want_stamp="$(wr_wine_version) display=$disp"
ready() {
  wr_alive_pid "$state/wineserver.pid" wineserver >/dev/null &&
  [ -f "$state/booted" ] && [ "$(cat "$state/booted")" = "$want_stamp" ] &&
  [ -f "$state/keeper.pid" ] && wr_pid_alive "$(cat "$state/keeper.pid")"
}
if ! ready; then
  t0="$(now)"
  new_prefix=yes
  [ -f "$prefix/system.reg" ] && new_prefix=no
  # Replace whatever runs for this prefix (also a server some bare `wine` call started,
  # which may hold someone else's pipes) by our own detached one.
  stop_prefix
  setsid "$(wr_wineserver)" -f -p </dev/null >>"$logf" 2>&1 9>&- &
  spid=$!
  for _ in $(seq 1 200); do
    [ -S "/proc/$spid/cwd/socket" ] && break   # the server chdirs to its socket dir
    wr_pid_alive "$spid" || die "wineserver exited (see $logf)"
    sleep 0.05
  done
  [ -S "/proc/$spid/cwd/socket" ] || die "wineserver did not come up (see $logf)"
  echo "$spid" >"$state/wineserver.pid"
  log "started wineserver (pid $spid) for $prefix"

  # The first process of the new server runs wineboot --init (creating/updating the
  # prefix) and waits for it; plain `wineboot` then only processes RunOnce keys.
  "$loader64" wineboot </dev/null >>"$logf" 2>&1 9>&- || die "wineboot failed (see $logf)"
  log "booted prefix (new: $new_prefix) in $(since "$t0") s"

  # Desktop keeper: cmd.exe blocked reading a FIFO that it holds open itself.
  rm -f "$state/keeper.fifo"
  mkfifo "$state/keeper.fifo"
  setsid "$loader64" cmd.exe /c "set /p x=" <>"$state/keeper.fifo" >>"$logf" 2>&1 9>&- &
  echo $! >"$state/keeper.pid"
  # Start the desktop process now, with DISPLAY set and our redirected output
  # (rundll32 creates a window, which needs the desktop).
  "$loader64" rundll32.exe user32.dll,GetDesktopWindow </dev/null >>"$logf" 2>&1 9>&- || true
  echo "$want_stamp" >"$state/booted"
  log "prefix $prefix ready for $arch in $(since "$t0") s (DISPLAY=$disp)"
fi

printf 'export DISPLAY=%s\n' "$disp" >"$state/env.tmp"
mv -f "$state/env.tmp" "$state/env"
cat "$state/env"
