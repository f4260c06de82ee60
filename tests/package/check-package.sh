#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build of PRESET (host, win64 or win32) into a scratch prefix,
# moves the prefix elsewhere, then builds the consumer project against the
# moved package, with CMake and with a plain compiler command from
# pkg-config, and runs both (Windows: under Wine, with the package's DLLs
# copied beside the programs as a deployed client ships them; host: with the
# package's lib on LD_LIBRARY_PATH for the pkg-config build). Windows
# packages also serve a Microsoft-ABI client: a C program built by clang for
# *-pc-windows-msvc, with no C runtime, linked by lld-link against the
# package's OSPowerMgr.lib. Also checks that nothing in the package names the
# build tree or the first prefix, and that requests for the package's major.0
# and its own version are accepted and those for the next major and 0.9
# refused (tests/package/CheckVersionRequests.cmake).
#   check-package.sh PRESET
# Reuses build/PRESET when it is configured, else configures and builds it.
# OSPM_JOBS: build jobs (default: the number of cores).
set -euo pipefail
preset=${1:?usage: check-package.sh host|win64|win32}
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"

# The pkg-config build: the compiler a user of that platform runs (MinGW's
# linking the runtime as the package does: all of it statically on x64, the
# shared libgcc the package ships on x86). The Microsoft-ABI client: clang's
# target, MinGW's import libraries of the system DLLs (lld reads them), and
# on x86 no SEH tables (MinGW's import libraries carry none).
case "$preset" in
  host) consumer_args=() ; pc_compile=(g++ -std=c++11) ;;
  win64) consumer_args=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-w64-x86_64.cmake")
         pc_compile=(x86_64-w64-mingw32-g++-posix -std=c++11 -static)
         wine_arch=x64 msvc_target=x86_64-pc-windows-msvc msvc_link=()
         system_libs=/usr/x86_64-w64-mingw32/lib ;;
  win32) consumer_args=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-w64-i686.cmake")
         pc_compile=(i686-w64-mingw32-g++-posix -std=c++11 -static-libstdc++ -shared-libgcc)
         wine_arch=x86 msvc_target=i686-pc-windows-msvc msvc_link=(/safeseh:no)
         system_libs=/usr/i686-w64-mingw32/lib ;;
  *) echo "check-package.sh: unknown preset '$preset' (host, win64 or win32)" >&2; exit 2 ;;
esac

fail() { echo "check-package.sh ($preset): $*" >&2; exit 1; }

build="$root/build/$preset"
scratch="$root/build/package-$preset"
rm -rf "$scratch"
mkdir -p "$scratch"

if [[ ! -f "$build/CMakeCache.txt" ]]; then
  cmake --preset "$preset" >/dev/null
fi
cmake --build --preset "$preset" -j "${OSPM_JOBS:-$(nproc)}" >/dev/null

# --strip: the debug information would name the build tree.
cmake --install "$build" --prefix "$scratch/first" --strip >/dev/null
mv "$scratch/first" "$scratch/moved"
package="$scratch/moved"

for name in "$build" "$scratch/first" "$root"; do
  if found=$(grep -rlF -- "$name" "$package"); then
    fail "the package names $name in: $found"
  fi
done
for file in include/OSPowerMgr.h include/PowerMgr.h include/JMutex.h \
            include/OSPowerMgrC.h include/OSPowerMgrC.hpp \
            lib/cmake/OSPowerMgr/OSPowerMgrConfig.cmake \
            lib/cmake/OSPowerMgr/OSPowerMgrConfigVersion.cmake \
            lib/pkgconfig/OSPowerMgr.pc \
            share/doc/OSPowerMgr/LICENSE share/doc/OSPowerMgr/CHANGELOG.md; do
  [[ -f "$package/$file" ]] || fail "the package lacks $file"
done
# The license, named where tools look for it.
grep -q '^MIT License$' "$package/share/doc/OSPowerMgr/LICENSE" || fail "LICENSE is not the MIT license"
grep -qx 'License: MIT' "$package/lib/pkgconfig/OSPowerMgr.pc" || fail "the pkg-config file names no license"
grep -q 'set(OSPowerMgr_LICENSE "MIT")' "$package/lib/cmake/OSPowerMgr/OSPowerMgrConfig.cmake" \
  || fail "the CMake package names no license"
# MinGW packages also serve Microsoft's linker, through the C interface.
if [[ "$preset" != host ]]; then
  for file in lib/OSPowerMgr.def lib/OSPowerMgr.lib lib/libOSPowerMgr.dll.a; do
    [[ -f "$package/$file" ]] || fail "the package lacks $file"
  done
fi

# Off Windows the libraries find each other beside themselves, wherever the
# folder is: their run path is $ORIGIN alone.
if [[ "$preset" == host ]]; then
  for library in "$package"/lib/*.so*; do
    [[ -L "$library" ]] && continue
    runpath=$(readelf -d "$library" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
    [[ "$runpath" == '$ORIGIN' ]] || fail "$(basename "$library") has run path '$runpath', not \$ORIGIN"
  done
  # The module carries its major version in its name, as Linux libraries do.
  soname=$(readelf -d "$package/lib/libOSPowerMgr.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  [[ "$soname" == libOSPowerMgr.so.1 ]] || fail "libOSPowerMgr.so has soname '$soname', not libOSPowerMgr.so.1"
  [[ -e "$package/lib/$soname" ]] || fail "the package lacks $soname"
fi

# The package is found through its own folder only. (The cross toolchain
# re-roots CMAKE_PREFIX_PATH under the MinGW sysroot: name the folder.)
if [[ "$preset" == host ]]; then
  find_args=(-DCMAKE_PREFIX_PATH="$package")
else
  find_args=(-DOSPowerMgr_DIR="$package/lib/cmake/OSPowerMgr")
fi
consumer="$root/tests/package/consumer"
cmake -S "$consumer" -B "$scratch/consumer" "${consumer_args[@]}" "${find_args[@]}" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$scratch/consumer" -j "${OSPM_JOBS:-$(nproc)}" >/dev/null

# The same client, built from what pkg-config says of the moved package
# alone.
pc_flags=$(PKG_CONFIG_LIBDIR="$package/lib/pkgconfig" PKG_CONFIG_PATH='' \
           pkg-config --cflags --libs OSPowerMgr) || fail "pkg-config does not know the package"
pc_version=$(PKG_CONFIG_LIBDIR="$package/lib/pkgconfig" pkg-config --modversion OSPowerMgr)
exe_suffix=''
[[ "$preset" != host ]] && exe_suffix=.exe
# shellcheck disable=SC2086  # the flags are words
"${pc_compile[@]}" "$consumer/Consumer.cpp" $pc_flags -o "$scratch/ospm_consumer_pc$exe_suffix" \
  || fail "the consumer does not build from pkg-config's flags: $pc_flags"

# Runs PROGRAM as a user of the package does and checks that its output
# has EXPECTED (default: the consumer's line); the output goes to $out.
run_consumer() {
  local program=$1 expected=${2:-"consumer: heard one sleep and one resume"}
  if [[ "$preset" == host ]]; then
    out=$(LD_LIBRARY_PATH="$package/lib" "$program" 2>&1) || fail "$(basename "$program") failed: $out"
  else
    local deployed="$scratch/deployed"
    mkdir -p "$deployed"
    cp "$program" "$package"/bin/*.dll "$deployed/"
    out=$(bash "$root/cmake/wine/wine-run.sh" --arch "$wine_arch" --prefix "$scratch/wineprefix" \
          "$deployed/$(basename "$program")" 2>&1) || fail "$(basename "$program") failed: $out"
  fi
  grep -qF "$expected" <<<"$out" || fail "unexpected output of $(basename "$program"): $out"
  grep -F "$expected" <<<"$out"
}
if [[ "$preset" != host ]]; then
  trap 'bash "$root/cmake/wine/wine-prepare.sh" --stop "$scratch/wineprefix" >/dev/null 2>&1 || true' EXIT
fi

exe=$(find "$scratch/consumer" -name "ospm_consumer$exe_suffix" -type f -print -quit)
[[ -n "$exe" ]] || fail "the consumer was not built"
# The CMake build finds the libraries through its run path: no
# LD_LIBRARY_PATH for it.
if [[ "$preset" == host ]]; then
  out=$("$exe" 2>&1) || fail "the consumer failed: $out"
  grep -q "heard one sleep and one resume" <<<"$out" || fail "unexpected consumer output: $out"
  echo "$out" | grep '^consumer:'
else
  run_consumer "$exe"
fi
run_consumer "$scratch/ospm_consumer_pc$exe_suffix"
# Python's ctypes loads the module by its soname and reads its version.
if [[ "$preset" == host ]] && command -v python3 >/dev/null; then
  py_version=$(python3 -c 'import ctypes, sys
v = ctypes.CDLL(sys.argv[1]).OSPM_GetVersion()
print("%d.%d.%d" % (v >> 16, (v >> 8) & 255, v & 255))' "$package/lib/libOSPowerMgr.so.1") \
    || fail "ctypes cannot load libOSPowerMgr.so.1"
  [[ "$py_version" == "$pc_version" ]] || fail "OSPM_GetVersion gives $py_version, pkg-config $pc_version"
  echo "package ($preset): ctypes loads libOSPowerMgr.so.1, version $py_version"
fi
echo "package ($preset): pkg-config gives version $pc_version and builds the consumer with: $pc_flags"

# The Microsoft-ABI client, against OSPowerMgr.lib and the C header alone.
if [[ "$preset" != host ]]; then
  client="$root/tests/package/msvc-client/MsvcClient.c"
  clang --target="$msvc_target" -ffreestanding -std=c89 -Wall -Wextra -Wpedantic -Werror -O1 \
    -I "$package/include" -c "$client" -o "$scratch/ospm_msvc_client.obj" \
    || fail "the Microsoft-ABI client does not compile"
  lld-link /nologo /entry:ClientMain /subsystem:console /nodefaultlib "${msvc_link[@]}" \
    /out:"$scratch/ospm_msvc_client.exe" "$scratch/ospm_msvc_client.obj" \
    "$package/lib/OSPowerMgr.lib" "$system_libs/libkernel32.a" "$system_libs/libuser32.a" \
    || fail "the Microsoft-ABI client does not link against OSPowerMgr.lib"
  run_consumer "$scratch/ospm_msvc_client.exe" "msvc client: heard one suspend and one resume"
fi

# The moved package's version file, judged by the version check that has
# twins: its own major.minor and its major's .0 accepted, the next major's .0
# and 0.9 refused, each for the version's reason. A consumer asking for the
# package's own version still configures against the real package.
own_version=$(sed -n 's/^\([0-9]*\.[0-9]*\).*/\1/p' <<<"$pc_version")
[[ -n "$own_version" ]] || fail "pkg-config gives no major.minor: $pc_version"
cmake -DVERSION_FILE="$package/lib/cmake/OSPowerMgr/OSPowerMgrConfigVersion.cmake" -DOWN="$own_version" \
  -DSCRATCH="$scratch/version-requests" -P "$root/tests/package/CheckVersionRequests.cmake" \
  || fail "the package's version file answers requests wrongly"
cmake -S "$consumer" -B "$scratch/consumer-v$own_version" "${consumer_args[@]}" "${find_args[@]}" \
  -DOSPM_CONSUMER_VERSION="$own_version" >/dev/null || fail "a request for OSPowerMgr $own_version was refused"
if [[ "$preset" == host ]]; then
  echo "package ($preset): installed, moved, consumed with CMake and pkg-config; versions ${own_version%%.*}.0 and $own_version accepted, $((${own_version%%.*} + 1)).0 and 0.9 refused"
else
  echo "package ($preset): installed, moved, consumed with CMake, pkg-config and by a Microsoft-ABI client; versions ${own_version%%.*}.0 and $own_version accepted, $((${own_version%%.*} + 1)).0 and 0.9 refused"
fi
