#!/usr/bin/env bash
# Runs HookPathCount under callgrind and fails when an ordinary message costs
# more than LIMIT instructions more through our hook than through a bare one.
# usage: CheckHookBudget.sh VALGRIND PROGRAM WORKDIR LIMIT
set -euo pipefail
valgrind=$1 program=$2 workdir=$3 limit=$4
rm -rf "$workdir" && mkdir -p "$workdir"
out="$workdir/callgrind.out"
"$valgrind" --tool=callgrind --collect-atstart=no --callgrind-out-file="$out" \
  "$program" >"$workdir/program.log" 2>&1 || { cat "$workdir/program.log"; exit 1; }
messages=$(sed -n 's/^messages per loop: //p' "$workdir/program.log")

# The instructions of the dump made under `name`.
count() {
  local file
  file=$(grep -l "^desc: Trigger: Client Request: $1\$" "$out".* | head -n 1)
  [[ -n "$file" ]] || { echo "no callgrind dump named $1" >&2; exit 1; }
  sed -n 's/^\(summary\|totals\): *\([0-9]*\).*/\2/p' "$file" | head -n 1
}
ours=$(count ours)
bare=$(count bare)
# The figure also goes to a file, for the CI log of a passing run.
awk -v ours="$ours" -v bare="$bare" -v n="$messages" -v limit="$limit" 'BEGIN {
  extra = (ours - bare) / n
  printf "ordinary message: %.2f instructions more through our hook than through a bare hook", extra
  printf " (%.2f against %.2f per message, %d messages; limit %d)\n", ours / n, bare / n, n, limit
  exit (extra > limit) ? 1 : 0
}' | tee "$workdir/figure.txt"
