#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fails when a source file lacks the license line in its first two lines
# (the second for scripts that start with #!).
#   check-spdx.sh SOURCE_DIR [FILE...]   (FILEs: check only these)
set -euo pipefail
src=${1:?usage: check-spdx.sh SOURCE_DIR [FILE...]}
shift
cd "$src"
if (($#)); then
  files=("$@")
else
  mapfile -t files < <(find src include tests examples bench cmake scripts .ci bindings -type f \
    ! -path '*/target/*' \
    -not -path '*/node_modules/*' \
    \( -name '*.h' -o -name '*.hpp' -o -name '*.c' -o -name '*.cpp' -o -name '*.cs' -o -name '*.rs' \
       -o -name Cargo.toml -o -name config.toml -o -name '*.js' -o -name '*.ts' \
       -o -name '*.py' -o -name '*.sh' -o -name '*.cmake' -o -name 'CMakeLists.txt' \
       -o -name '*.in' -o -name '*.def' -o -name '*.map' -o -name run \) | sort)
  ((${#files[@]})) || { echo "check-spdx: no sources found under $src" >&2; exit 2; }
  files+=(CMakeLists.txt)
fi
missing=0
for file in "${files[@]}"; do
  if ! head -n 2 "$file" | grep -q 'SPDX-License-Identifier: MIT'; then
    echo "check-spdx: no SPDX-License-Identifier: MIT line at the top of $file" >&2
    missing=1
  fi
done
exit "$missing"
