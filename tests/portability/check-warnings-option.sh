#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Warnings become errors only where asked: a plain configure puts no -Werror
# on the project's compile lines, OSPM_WARNINGS_AS_ERRORS=ON does, every
# preset scripts/test.sh runs turns the option on and the Visual Studio
# presets leave it off.
#   check-warnings-option.sh SOURCE_DIR SCRATCH_DIR [PRESETS]
# PRESETS: the presets file to judge (default: SOURCE_DIR's CMakePresets.json).
set -euo pipefail
source_dir=${1:?usage: check-warnings-option.sh SOURCE_DIR SCRATCH_DIR [PRESETS]}
scratch=${2:?usage: check-warnings-option.sh SOURCE_DIR SCRATCH_DIR [PRESETS]}
presets=${3:-$source_dir/CMakePresets.json}
fail() { echo "check-warnings-option.sh: $*" >&2; exit 1; }

# The library's own compile lines, from a configure without tests or extras.
flags_of() {
  local build=$1; shift
  rm -rf "$build"
  cmake -S "$source_dir" -B "$build" -DOSPOWERMGR_BUILD_TESTS=OFF -DOSPOWERMGR_BUILD_EXAMPLES=OFF \
    -DOSPOWERMGR_BUILD_BENCHMARKS=OFF "$@" >/dev/null
  cat "$build/src/OSPowerMgr/CMakeFiles/OSPowerMgr_objects.dir/flags.make"
}
plain=$(flags_of "$scratch/plain")
grep -q -- '-Wall' <<<"$plain" || fail "a plain configure lost the warning level: $plain"
if grep -q -- '-Werror' <<<"$plain"; then fail "a plain configure makes warnings errors: $plain"; fi
strict=$(flags_of "$scratch/strict" -DOSPM_WARNINGS_AS_ERRORS=ON)
grep -q -- '-Werror' <<<"$strict" || fail "OSPM_WARNINGS_AS_ERRORS=ON gives no -Werror: $strict"

# The presets: those the test script runs, and the Visual Studio ones.
legs=$(sed -n 's/^run_leg \([a-z0-9-]*\).*/\1/p' "$source_dir/scripts/test.sh")
[[ -n "$legs" ]] || fail "no legs found in scripts/test.sh"
python3 - "$presets" $legs <<'PYTHON' || fail "the presets' option is wrong"
import json, sys
presets = {p["name"]: p for p in json.load(open(sys.argv[1]))["configurePresets"]}

def option(name):
    preset = presets[name]
    value = preset.get("cacheVariables", {}).get("OSPM_WARNINGS_AS_ERRORS")
    if value is not None:
        return value
    inherits = preset.get("inherits", [])
    for parent in [inherits] if isinstance(inherits, str) else inherits:
        value = option(parent)
        if value is not None:
            return value
    return None

wrong = [name for name in sys.argv[2:] if option(name) != "ON"]
wrong += [name for name in presets
          if name.startswith("msvc-") and not presets[name].get("hidden") and option(name) != "OFF"]
for name in wrong:
    print("preset %s: OSPM_WARNINGS_AS_ERRORS is %s" % (name, option(name)), file=sys.stderr)
sys.exit(1 if wrong else 0)
PYTHON
echo "warnings: errors in the presets of scripts/test.sh ($(echo $legs)), not in a plain configure or the msvc presets"
