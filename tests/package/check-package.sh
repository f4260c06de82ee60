#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build of PRESET (host, win64 or win32) into a scratch prefix
# and moves the prefix elsewhere (Windows: makes the release archive
# OSPowerMgr-<version>-PRESET.zip with cpack and unpacks it elsewhere), then
# builds the consumer project against that package, with CMake and with a plain compiler command from
# pkg-config, and runs both (Windows: under Wine, with the package's DLLs
# copied beside the programs as a deployed client ships them; host: with the
# package's lib on LD_LIBRARY_PATH for the pkg-config build). Windows
# packages also serve a Microsoft-ABI client: a C program built by clang for
# *-pc-windows-msvc, with no C runtime, linked by lld-link against the
# package's OSPowerMgr.lib. Windows also: the consumer found with
# CMAKE_PREFIX_PATH under a plain MinGW toolchain file (not the project's),
# and OSPowerMgr built inside a consumer's own build (add_subdirectory) by
# that toolchain file, whose DLLs need nothing but the system's. Also checks
# that nothing in the package names the build tree or the first prefix, and
# that requests for the package's major.0 and its own version are accepted
# and those for the next major and 0.9 refused
# (tests/package/CheckVersionRequests.cmake).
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
         triple=x86_64-w64-mingw32 system_libs=/usr/x86_64-w64-mingw32/lib ;;
  win32) consumer_args=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-w64-i686.cmake")
         pc_compile=(i686-w64-mingw32-g++-posix -std=c++11 -static-libstdc++ -shared-libgcc)
         wine_arch=x86 msvc_target=i686-pc-windows-msvc msvc_link=(/safeseh:no)
         triple=i686-w64-mingw32 system_libs=/usr/i686-w64-mingw32/lib ;;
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

if [[ "$preset" == host ]]; then
  # --strip: the debug information would name the build tree.
  cmake --install "$build" --prefix "$scratch/first" --strip >/dev/null
  mv "$scratch/first" "$scratch/moved"
  package="$scratch/moved"
else
  # The release archive, as a user downloads and unpacks it: its name
  # carries the build's version and the platform, and it holds one folder
  # of the same name.
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
  [[ -n "$version" ]] || fail "no project version in $build/CMakeCache.txt"
  archive_name="OSPowerMgr-$version-$preset"
  cpack --config "$build/CPackConfig.cmake" -G ZIP -B "$scratch/first" >/dev/null \
    || fail "cpack failed"
  [[ -f "$scratch/first/$archive_name.zip" ]] \
    || fail "cpack made no $archive_name.zip: $(ls "$scratch/first")"
  mkdir -p "$scratch/unpacked"
  (cd "$scratch/unpacked" && cmake -E tar xf "$scratch/first/$archive_name.zip")
  [[ "$(ls "$scratch/unpacked")" == "$archive_name" ]] \
    || fail "$archive_name.zip does not hold the one folder $archive_name: $(ls "$scratch/unpacked")"
  package="$scratch/unpacked/$archive_name"
  for file in bin/OSPowerMgr.dll bin/Trace.dll bin/Common.dll; do
    [[ -f "$package/$file" ]] || fail "the archive lacks $file"
  done
  echo "package ($preset): $archive_name.zip made by cpack, $(find "$package" -type f | wc -l) files"
fi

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

# The package is found through its own folder only, named as the README
# says (the consumer adds its prefixes to the find roots, as cross toolchain
# files confine package searches to the MinGW sysroot).
find_args=(-DCMAKE_PREFIX_PATH="$package")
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

# The Microsoft-ABI client, against OSPowerMgr.lib and the C header alone,
# built with clang-cl and lld-link as the README says (no Windows SDK here:
# no C runtime, /GS- and /Zl, and MinGW's import libraries of the system;
# `--` before the source, whose absolute path would read as options).
if [[ "$preset" != host ]]; then
  clang_cl=$(command -v clang-cl || command -v clang-cl-14) || fail "no clang-cl"
  client="$root/tests/package/msvc-client/MsvcClient.c"
  "$clang_cl" --target="$msvc_target" /nologo /W4 /WX /O1 /GS- /Zl \
    /I "$package/include" /c /Fo"$scratch/ospm_msvc_client.obj" -- "$client" \
    || fail "the Microsoft-ABI client does not compile with clang-cl"
  lld-link /nologo /entry:ClientMain /subsystem:console /nodefaultlib "${msvc_link[@]}" \
    /out:"$scratch/ospm_msvc_client.exe" "$scratch/ospm_msvc_client.obj" \
    "$package/lib/OSPowerMgr.lib" "$system_libs/libkernel32.a" "$system_libs/libuser32.a" \
    || fail "the Microsoft-ABI client does not link against OSPowerMgr.lib"
  run_consumer "$scratch/ospm_msvc_client.exe" "msvc client: heard one suspend and one resume"
fi

# A toolchain file as users write them (the compilers and the find roots,
# nothing else): the package is found with CMAKE_PREFIX_PATH, and also with
# OSPowerMgr_DIR.
if [[ "$preset" != host ]]; then
  plain_toolchain="$root/tests/package/toolchains/plain-$triple.cmake"
  cmake -S "$consumer" -B "$scratch/consumer-plain" -DCMAKE_TOOLCHAIN_FILE="$plain_toolchain" \
    -DCMAKE_PREFIX_PATH="$package" -DCMAKE_EXE_LINKER_FLAGS=-static >/dev/null \
    || fail "a plain toolchain file does not find the package with CMAKE_PREFIX_PATH"
  cmake --build "$scratch/consumer-plain" -j "${OSPM_JOBS:-$(nproc)}" >/dev/null \
    || fail "the consumer does not build with a plain toolchain file"
  run_consumer "$scratch/consumer-plain/ospm_consumer.exe"
  cmake -S "$consumer" -B "$scratch/consumer-plain-dir" -DCMAKE_TOOLCHAIN_FILE="$plain_toolchain" \
    -DOSPowerMgr_DIR="$package/lib/cmake/OSPowerMgr" >/dev/null \
    || fail "a plain toolchain file does not find the package with OSPowerMgr_DIR"
  echo "package ($preset): found with CMAKE_PREFIX_PATH and with OSPowerMgr_DIR under a plain toolchain file"

  # OSPowerMgr inside a consumer's build, by that toolchain file: the target
  # has the package's name, and the DLLs need only the system and each other.
  cmake -S "$root/tests/package/subproject" -B "$scratch/subproject" \
    -DCMAKE_TOOLCHAIN_FILE="$plain_toolchain" -DOSPM_SOURCE_DIR="$root" >/dev/null \
    || fail "the subproject consumer does not configure"
  cmake --build "$scratch/subproject" -j "${OSPM_JOBS:-$(nproc)}" >/dev/null \
    || fail "the subproject consumer does not build"
  sub_bin="$scratch/subproject/ospowermgr/bin"
  for dll in OSPowerMgr Trace Common; do
    cmake -DDLL="$sub_bin/$dll.dll" -DOBJDUMP="$triple-objdump" \
      "-DDLLS=KERNEL32.dll;USER32.dll;msvcrt.dll;Trace.dll;Common.dll" \
      -P "$root/tests/exports/CheckDllImports.cmake" >/dev/null \
      || fail "$dll.dll built as a subproject needs more than the system's DLLs"
  done
  sub_deployed="$scratch/subproject-deployed"
  mkdir -p "$sub_deployed"
  cp "$scratch/subproject/ospm_consumer.exe" "$sub_bin"/*.dll "$sub_deployed/"
  out=$(bash "$root/cmake/wine/wine-run.sh" --arch "$wine_arch" --prefix "$scratch/wineprefix" \
        "$sub_deployed/ospm_consumer.exe" 2>&1) || fail "the subproject consumer failed: $out"
  grep -qF "consumer: heard one sleep and one resume" <<<"$out" \
    || fail "unexpected output of the subproject consumer: $out"
  echo "package ($preset): built as a subproject by a plain toolchain file, its DLLs need only the system's; $(grep -F 'consumer:' <<<"$out")"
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
