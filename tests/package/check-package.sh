#!/usr/bin/env bash
# Installs the build of PRESET (host or win64) into a scratch prefix, moves
# the prefix elsewhere, then builds the consumer project against the moved
# package and runs it (win64: under Wine, with the package's DLLs copied
# beside the program as a deployed client ships them). Also checks that
# nothing in the package names the build tree or the first prefix, and that
# a request for version 2 is refused.
#   check-package.sh PRESET
# Reuses build/PRESET when it is configured, else configures and builds it.
set -euo pipefail
preset=${1:?usage: check-package.sh host|win64}
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"

case "$preset" in
  host) consumer_args=() ;;
  win64) consumer_args=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-w64-x86_64.cmake") ;;
  *) echo "check-package.sh: unknown preset '$preset' (host or win64)" >&2; exit 2 ;;
esac

fail() { echo "check-package.sh ($preset): $*" >&2; exit 1; }

build="$root/build/$preset"
scratch="$root/build/package-$preset"
rm -rf "$scratch"
mkdir -p "$scratch"

if [[ ! -f "$build/CMakeCache.txt" ]]; then
  cmake --preset "$preset" >/dev/null
fi
cmake --build --preset "$preset" -j "${OSPM_JOBS:-8}" >/dev/null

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
            lib/cmake/OSPowerMgr/OSPowerMgrConfig.cmake \
            lib/cmake/OSPowerMgr/OSPowerMgrConfigVersion.cmake; do
  [[ -f "$package/$file" ]] || fail "the package lacks $file"
done

# Off Windows the libraries find each other beside themselves, wherever the
# folder is: their run path is $ORIGIN alone.
if [[ "$preset" == host ]]; then
  for library in "$package"/lib/*.so; do
    runpath=$(readelf -d "$library" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
    [[ "$runpath" == '$ORIGIN' ]] || fail "$(basename "$library") has run path '$runpath', not \$ORIGIN"
  done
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
cmake --build "$scratch/consumer" >/dev/null

if [[ "$preset" == host ]]; then
  out=$("$scratch/consumer/ospm_consumer" 2>&1) || fail "the consumer failed: $out"
else
  deployed="$scratch/deployed"
  mkdir -p "$deployed"
  exe=$(find "$scratch/consumer" -name ospm_consumer.exe -print -quit)
  [[ -n "$exe" ]] || fail "the consumer was not built"
  cp "$exe" "$package"/bin/*.dll "$deployed/"
  wineprefix="$scratch/wineprefix"
  trap 'bash "$root/cmake/wine/wine-prepare.sh" --stop "$wineprefix" >/dev/null 2>&1 || true' EXIT
  out=$(bash "$root/cmake/wine/wine-run.sh" --arch x64 --prefix "$wineprefix" \
        "$deployed/ospm_consumer.exe" 2>&1) || fail "the consumer failed: $out"
fi
grep -q "heard one sleep and one resume" <<<"$out" || fail "unexpected consumer output: $out"
echo "$out" | grep '^consumer:'

# A package of version 1 must refuse a request for version 2.
if refused=$(cmake -S "$consumer" -B "$scratch/consumer-v2" "${consumer_args[@]}" "${find_args[@]}" \
             -DOSPM_CONSUMER_VERSION=2.0 2>&1); then
  fail "a request for OSPowerMgr 2.0 was accepted"
fi
grep -q 'compatible with requested version "2.0"' <<<"$refused" \
  || fail "the 2.0 request failed for another reason: $refused"
echo "package ($preset): installed, moved, consumed; version 2.0 refused"
