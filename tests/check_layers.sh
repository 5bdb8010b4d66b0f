#!/usr/bin/env bash
# The sweep's stages include only downward: each file under sweep/STAGE/ may include headers of
# its own stage and of the stages below it, and the shared code in common/ none of the sweep's.
# The same of the tests in tests/sweep/STAGE/: a test includes its stage's headers and those below.
# Every header's include guard names the header itself: GRIDTALLY_ and its path, folders and all
# (the installed src/matvec.hpp by its installed name), so that a guard never outlives a rename.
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
# The tests mirror the stages: a test under tests/sweep/STAGE/ includes the sweep's headers of
# its stage and of the stages below it only, as the code it tests does.
for dir in "$root"/tests/sweep/*/; do
  [ -d "$dir" ] || continue
  stage=$(basename "$dir")
  own=$(rank "$stage")
  if [ "$own" -lt 0 ]; then
    echo "tests/sweep/$stage/: not one of the stages (${stages[*]})"
    status=1
    continue
  fi
  while IFS=: read -r file line text; do
    included=${text#*\"}
    included=${included%%/*}
    [ "$included" = "${text#*\"}" ] && continue # a test helper or a header of common/, named bare
    at=$(rank "$included")
    if [ "$at" -ge 0 ] && [ "$at" -gt "$own" ]; then
      echo "${file#"$root"/}:$line: a test of $stage includes ${text#*#include } from a stage above it"
      status=1
    fi
  done < <(grep -Hn '^#include "' "$dir"*.[ch]pp 2>/dev/null || true)
done
if grep -Hn '^#include "\(base\|machine\|measure\|results\|output\|compare\|cli\)/' "$root"/common/*.[ch]pp; then
  echo "common/ includes the sweep's headers: it serves the sweep, the benchmarks and the tests alike"
  status=1
fi
for header in "$root"/{src,common,sweep/*,bench,tests,tests/sweep,tests/sweep/*}/*.hpp; do
  [ -e "$header" ] || continue
  path=${header#"$root"/}
  expected=GRIDTALLY_$(printf '%s' "${path#src/}" | tr 'a-z/.' 'A-Z__')
  guard=$(sed -n 's/^#ifndef \([A-Za-z0-9_]*\)$/\1/p' "$header" | head -n 1)
  if [ "$guard" != "$expected" ]; then
    echo "$path: include guard ${guard:-missing}, not $expected"
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "every stage, and every stage's tests, include only its own headers and those of the stages below it; every include guard names its own header"
exit "$status"
