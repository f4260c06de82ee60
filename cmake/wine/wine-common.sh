# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Helpers shared by wine-prepare.sh and wine-run.sh (sourced, not executed).
# Debian 12 layout: /usr/lib/wine/wine64 (64-bit loader, package wine64),
# /usr/lib/wine/wine (32-bit loader, package wine32:i386), /usr/lib/wine/wineserver64;
# /usr/bin/wine is a wrapper that prefers the 32-bit loader. Other distributions: PATH.

wr_abspath() { realpath -m -- "$1"; }

wr_norm_arch() {
  case "$1" in
    x64|win64|x86_64|amd64|AMD64) echo x64 ;;
    x86|win32|i686|i386|X86) echo x86 ;;
    *) return 1 ;;
  esac
}

# wr_loader ARCH: the Wine loader for 64-bit or 32-bit programs (WINE64 / WINE32 override).
wr_loader() {
  local c
  if [ "$1" = x64 ]; then
    for c in "${WINE64:-}" /usr/lib/wine/wine64 "$(command -v wine64 2>/dev/null)"; do
      [ -n "$c" ] && [ -x "$c" ] && { echo "$c"; return 0; }
    done
  else
    for c in "${WINE32:-}" /usr/lib/wine/wine "$(command -v wine 2>/dev/null)"; do
      [ -n "$c" ] && [ -x "$c" ] && { echo "$c"; return 0; }
    done
  fi
  return 1
}

# The real server binary (Debian's /usr/bin/wineserver wrapper forces -p0).
wr_wineserver() {
  local c
  for c in "${WINESERVER:-}" /usr/lib/wine/wineserver64 /usr/lib/wine/wineserver32 \
           "$(command -v wineserver 2>/dev/null)"; do
    [ -n "$c" ] && [ -x "$c" ] && { echo "$c"; return 0; }
  done
  echo wineserver
}

wr_wine_version() { "$(wr_loader x64 || wr_loader x86)" --version 2>/dev/null || echo unknown; }

# wr_pid_alive PID: running and not a zombie (zombies stay around where PID 1 does not reap).
wr_pid_alive() {
  local st
  [ -r "/proc/$1/stat" ] || return 1
  st="$(sed -e 's/^.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1)"
  [ -n "$st" ] && [ "$st" != Z ] && [ "$st" != X ]
}

# wr_alive_pid PIDFILE NAME: print the PID from PIDFILE if that process lives and its
# command name starts with NAME.
wr_alive_pid() {
  local pid comm
  [ -f "$1" ] || return 1
  pid="$(cat "$1" 2>/dev/null)"
  [ -n "$pid" ] && wr_pid_alive "$pid" || return 1
  comm="$(cat "/proc/$pid/comm" 2>/dev/null)"
  case "$comm" in "$2"*) echo "$pid" ;; *) return 1 ;; esac
}

wr_export_wine_env() {
  export WINEPREFIX="$1"
  export WINEDEBUG="${WINE_RUN_DEBUG:--all}"
  # No Mono / Gecko install dialogs; no menu/desktop-file generation.
  export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"
}
