#!/usr/bin/env bash
# tests/check_readme.sh SOURCE_DIR GRIDTALLY GRIDTALLY_SWEEP: runs every command that the README
# shows in its sh blocks, each in a quick form, in a throwaway directory: the scripts' builds are
# left out (bash -n checks them; the binaries they run are run), large matrices become small ones,
# sweeps become --quick ones up to 32 x 32, and a --cpu is one this test may run on.
# scripts/test.sh is not run from inside the suite it runs: that CI calls it is checked instead.
# A command of a form this test does not know fails, so that a new one gets its quick form here.
set -euo pipefail
src=$1
gridtally=$2
sweep=$3
tmp=$(mktemp -d "${TMPDIR:-/tmp}/gridtally-readme-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
ln -s "$src/docs" "$tmp/docs"
cpu=$(taskset -pc $$ | sed 's/.*: *//; s/[,-].*//')
failures=0
ran=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

in_block=0
while IFS= read -r line; do
  case $line in
  '```sh') in_block=1; continue ;;
  '```'*) in_block=0; continue ;;
  esac
  [ "$in_block" -eq 1 ] || continue
  command=$(printf '%s\n' "${line%%#*}" | sed 's/ *$//')
  [ -n "$command" ] || continue
  read -ra words <<<"$command"
  args=("${words[@]:1}")
  for i in "${!args[@]}"; do # a CPU this test may use
    if [ "${args[$i]}" = --cpu ] && [ $((i + 1)) -lt ${#args[@]} ]; then args[$((i + 1))]=$cpu; fi
  done
  quick_sweep=(--quick --max 32)
  for a in "${args[@]}"; do [ "$a" = --compare ] && quick_sweep=(); done
  case ${words[0]} in
  scripts/test.sh)
    [ -x "$src/scripts/test.sh" ] || fail "README: scripts/test.sh is not executable"
    grep -qx 'scripts/test.sh' "$src/.ci/run" || fail "README: .ci/run does not run scripts/test.sh"
    ran=$((ran + 1))
    continue
    ;;
  scripts/bench.sh)
    bash -n "$src/scripts/bench.sh" || fail "README: scripts/bench.sh does not parse"
    run=("$gridtally" 100 100)
    ;;
  scripts/sweep.sh)
    bash -n "$src/scripts/sweep.sh" || fail "README: scripts/sweep.sh does not parse"
    run=("$sweep" "${args[@]}" "${quick_sweep[@]}")
    ;;
  build/gridtally-sweep) run=("$sweep" "${args[@]}" "${quick_sweep[@]}") ;;
  build/gridtally | gridtally) run=("$gridtally" 100 100) ;;
  *)
    fail "README: no quick form for: $command"
    continue
    ;;
  esac
  if ! (cd "$tmp" && "${run[@]}" >"$tmp/out" 2>"$tmp/err"); then
    fail "README: '$command' (run as: ${run[*]}) failed: $(tail -n 5 "$tmp/err")"
  fi
  ran=$((ran + 1))
done <"$src/README.md"

[ "$ran" -ge 4 ] || fail "README: only $ran commands found in its sh blocks"
[ "$(wc -l <"$src/README.md")" -le 200 ] || fail "README: more than 200 lines"
[ "$failures" -eq 0 ] || exit 1
echo "README: all $ran commands ran"
