#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fails when a GCC/Clang builtin, attribute or extension shows up in the
# library's, the stand-ins', the platform layer's, the tests' or the
# examples' sources, where Visual Studio would reject it. Allowed are:
#   - anything in src/OSPowerMgr/PowerMgrCompiler.h, the one per-compiler header;
#   - __attribute__ and __extension__ inside a preprocessor branch that tests
#     __GNUC__ or __clang__ (the public header's per-compiler spellings);
#   - __declspec inside a branch that tests _WIN32 or _MSC_VER.
#   check-builtins.sh SOURCE_DIR [FILE...]   (FILEs: scan only these)
set -euo pipefail
src=${1:?usage: check-builtins.sh SOURCE_DIR [FILE...]}
shift
cd "$src"
if (($#)); then
  files=("$@")
else
  mapfile -t files < <(find src include tests examples bench -type f \
    \( -name '*.h' -o -name '*.hpp' -o -name '*.c' -o -name '*.cc' -o -name '*.cpp' \) \
    ! -path src/OSPowerMgr/PowerMgrCompiler.h | sort)
fi
((${#files[@]})) || { echo "check-builtins: no sources found under $src" >&2; exit 2; }

awk '
  FNR == 1 { depth = 0; in_comment = 0; FILES++ }
  {
    line = $0
    # Comments say what the code does, not what it uses: drop them.
    if (in_comment) {
      if (index(line, "*/") == 0) next
      line = substr(line, index(line, "*/") + 2); in_comment = 0
    }
    while (match(line, /\/\*/)) {
      rest = substr(line, RSTART + 2)
      if (index(rest, "*/") == 0) { line = substr(line, 1, RSTART - 1); in_comment = 1; break }
      line = substr(line, 1, RSTART - 1) " " substr(rest, index(rest, "*/") + 2)
    }
    sub(/\/\/.*/, "", line)

    # The condition of the branch each line sits in (an #else tests nothing).
    if (line ~ /^[ \t]*#[ \t]*if/)        { cond[++depth] = line; next }
    if (line ~ /^[ \t]*#[ \t]*elif/)      { cond[depth] = line; next }
    if (line ~ /^[ \t]*#[ \t]*else/)      { cond[depth] = ""; next }
    if (line ~ /^[ \t]*#[ \t]*endif/)     { if (depth > 0) depth--; next }

    what = ""
    if (line ~ /__atomic_|__sync_|__builtin_|__has_builtin/)            what = "builtin"
    else if (line ~ /(^|[^A-Za-z0-9_])(typeof|__typeof__|__typeof)[ \t]*\(/) what = "typeof"
    else if (line ~ /__PRETTY_FUNCTION__|__int128|__label__|__alignof__/) what = "GNU extension"
    else if (line ~ /__extension__/ && !guarded("(defined[ \t]*\\(?[ \t]*)?(__GNUC__|__clang__)")) what = "__extension__ outside a __GNUC__/__clang__ branch"
    else if (line ~ /(^|[^A-Za-z0-9_])(asm|__asm__|__asm)[ \t]*(volatile[ \t]*)?\(/) what = "inline assembly"
    else if (line ~ /(^|[^A-Za-z0-9_])__thread([^A-Za-z0-9_]|$)|__restrict__/) what = "GNU keyword"
    else if (line ~ /#[ \t]*(pragma[ \t]+(GCC|clang)|include_next)/)     what = "GNU directive"
    else if (line ~ /\(\{[ \t]*$|\(\{[^})]*;/)                            what = "statement expression"
    else if (line ~ /__attribute__/ && !guarded("(defined[ \t]*\\(?[ \t]*)?(__GNUC__|__clang__)")) what = "__attribute__ outside a __GNUC__/__clang__ branch"
    else if (line ~ /__declspec/ && !guarded("(defined[ \t]*\\(?[ \t]*)?(_WIN32|_MSC_VER)"))       what = "__declspec outside a _WIN32/_MSC_VER branch"
    if (what != "") { printf "%s:%d: %s: %s\n", FILENAME, FNR, what, $0; bad++ }
  }
  # True when an enclosing branch tests the pattern, not negated.
  function guarded(pattern,    i, c) {
    for (i = 1; i <= depth; i++) {
      c = cond[i]
      if (c ~ /^[ \t]*#[ \t]*ifndef/) continue
      gsub("![ \t]*defined[ \t]*\\(?[ \t]*[A-Za-z0-9_]+", "", c)
      if (c ~ pattern) return 1
    }
    return 0
  }
  END {
    if (bad) { printf "check-builtins: %d compiler-specific construct(s) outside the compiler header\n", bad; exit 1 }
    printf "check-builtins: %d files clean\n", FILES
  }
' "${files[@]}"
