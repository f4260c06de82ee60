#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs HookPathCount under callgrind and fails when an ordinary message costs
# more than LIMIT instructions more through our hook than through a bare one,
# or less than one more: our hook does more than hand over, so a smaller
# figure means the two counts are not of the two hooks (the same loop twice,
# a figure divided twice).
# usage: CheckHookBudget.sh VALGRIND PROGRAM WORKDIR LIMIT [PROGRAM-ARGS...]
set -euo pipefail
valgrind=$1 program=$2 workdir=$3 limit=$4
shift 4
rm -rf "$workdir" && mkdir -p "$workdir"
out="$workdir/callgrind.out"
"$valgrind" --tool=callgrind --collect-atstart=no --callgrind-out-file="$out" \
  "$program" "$@" >"$workdir/program.log" 2>&1 || { cat "$workdir/program.log"; exit 1; }
messages=$(sed -n 's/^messages per loop: //p' "$workdir/program.log")
[[ "$messages" =~ ^[1-9][0-9]*$ ]] || { echo "no message count in the program's output" >&2; exit 1; }

# The instructions of the dump made under `name`.
count() {
  local file
  file=$(grep -l "^desc: Trigger: Client Request: $1\$" "$out".* | head -n 1)
  [[ -n "$file" ]] || { echo "no callgrind dump named $1" >&2; exit 1; }
  sed -n 's/^\(summary\|totals\): *\([0-9]*\).*/\2/p' "$file" | head -n 1
}
ours=$(count ours)
bare=$(count bare)
[[ "$ours" =~ ^[0-9]+$ && "$bare" =~ ^[0-9]+$ ]] || { echo "no instruction totals in the dumps" >&2; exit 1; }
# The verdict is awk's exit status itself, taken without a pipeline, so that
# no shell option decides whether a failure shows. The figure also goes to a
# file, for the CI log of a passing run.
verdict=0
awk -v ours="$ours" -v bare="$bare" -v n="$messages" -v limit="$limit" 'BEGIN {
  extra = (ours - bare) / n
  printf "ordinary message: %.2f instructions more through our hook than through a bare hook", extra
  printf " (%.2f against %.2f per message, %d messages; limit %d)\n", ours / n, bare / n, n, limit
  if (extra < 1) { print "fewer than 1 more: the counts are not of our hook and a bare one"; exit 1 }
  exit (extra > limit) ? 1 : 0
}' >"$workdir/figure.txt" || verdict=$?
cat "$workdir/figure.txt"
exit "$verdict"
