#!/usr/bin/env bash
# The sweep's stages include only downward: each file under sweep/STAGE/ may include headers of
# its own stage and of the stages below it, and the shared code in common/ none of the sweep's.
# Usage: check_layers.sh SOURCE_DIR
set -euo pipefail
root=$1
stages=(base machine measure results output compare cli)
status=0
rank() {
  local i
  for i in "${!stages[@]}"; do
    [ "${stages[$i]}" = "$1" ] && { echo "$i"; return; }
  done
  echo -1
}
for dir in "$root"/sweep/*/; do
  stage=$(basename "$dir")
  own=$(rank "$stage")
  if [ "$own" -lt 0 ]; then
    echo "sweep/$stage/: not one of the stages (${stages[*]})"
    status=1
    continue
  fi
  while IFS=: read -r file line text; do
    included=${text#*\"}
    included=${included%%/*}
    [ "$included" = "${text#*\"}" ] && continue # a header of common/ or src/, named bare
    at=$(rank "$included")
    if [ "$at" -lt 0 ] || [ "$at" -gt "$own" ]; then
      echo "${file#"$root"/}:$line: $stage includes ${text#*#include } from a stage above it"
      status=1
    fi
  done < <(grep -Hn '^#include "' "$dir"*.[ch]pp || true)
done
if grep -Hn '^#include "\(base\|machine\|measure\|results\|output\|compare\|cli\)/' "$root"/common/*.[ch]pp; then
  echo "common/ includes the sweep's headers: it serves the sweep, the benchmarks and the tests alike"
  status=1
fi
[ "$status" -eq 0 ] && echo "every stage includes only its own headers and those of the stages below it"
exit "$status"
